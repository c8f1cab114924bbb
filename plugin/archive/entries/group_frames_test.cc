#include "plugin/archive/entries/group_frames.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstring>
#include <string>

#include "plugin/archive/testing/memory_io.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

// An entry's data that gives `good` bytes, then fails with `rc` (or ends,
// for rc == 0).
class FailingRead : public ByteReader {
 public:
  FailingRead(size_t good, int rc) : good_(good), rc_(rc) {}
  int ReadSome(void* buf, size_t n, size_t* got) override {
    *got = std::min(n, good_);
    if (*got == 0) return rc_;
    std::memset(buf, 'd', *got);
    good_ -= *got;
    return 0;
  }

 private:
  size_t good_;
  const int rc_;
};

std::string Decoded(const std::string& frame) {
  std::string content(ZSTD_getFrameContentSize(frame.data(), frame.size()), '\0');
  EXPECT_EQ(content.size(), ZSTD_decompress(content.data(), content.size(), frame.data(), frame.size()));
  return content;
}

// An entry whose data read fails, or ends short, leaves none of its bytes,
// header included, in the open group; its code is kept, so that the group
// before it is not written after it either, whatever the caller does next.
TEST(GroupFramesTest, AFailedReadLeavesNoPartOfTheEntry) {
  struct Case {
    const char* name;
    size_t good;  // bytes read before the failure
    int rc;
    int want;
  };
  for (const Case& c : {Case{"read error at once", 0, E_EREAD, E_EREAD},
                        Case{"read error midway", 300, E_EREAD, E_EREAD},
                        Case{"stopped midway", 300, E_EABORTED, E_EABORTED},
                        Case{"data ends early", 300, 0, E_EREAD}}) {
    SCOPED_TRACE(c.name);
    MemorySink out;
    GroupFrames groups(out, CompressionSettings{});
    FailingRead kept(3, 0);
    ASSERT_EQ(0, groups.Fill("kept", 3, kept));
    FailingRead failing(c.good, c.rc);
    EXPECT_EQ(c.want, groups.Fill(std::string(512, 'h'), 1000, failing));
    EXPECT_EQ(7u, groups.size());
    EXPECT_EQ(c.want, groups.Append("x", 1));
    EXPECT_EQ(c.want, groups.Close(/*more=*/false));
    EXPECT_EQ("", out.bytes());
  }
}

TEST(GroupFramesTest, WholeEntriesMakeOneFrame) {
  MemorySink out;
  GroupFrames groups(out, CompressionSettings{});
  FailingRead data(5, 0);
  ASSERT_EQ(0, groups.Fill("head", 5, data));
  ASSERT_EQ(0, groups.Append("tail", 4));
  ASSERT_EQ(0, groups.Close(/*more=*/false));
  EXPECT_EQ("head" "ddddd" "tail", Decoded(out.bytes()));
}

}  // namespace
}  // namespace qarvtc
