#include "plugin/archive/entries/archive_sniff.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "plugin/archive/work/memory_budget.h"
#include "plugin/archive/testing/memory_io.h"
#include "plugin/archive/testing/test_data.h"
#include "plugin/archive/testing/test_tar.h"
#include "plugin/archive/testing/zstd_test_frames.h"
#include "plugin/archive/zstd/stream_prefix.h"

namespace qarvtc {
namespace {

using testtar::OneFileTar;
using testframes::Compress;

// Counts the bytes read through it.
class CountingInput : public MemoryInput {
 public:
  using MemoryInput::MemoryInput;
  bool ReadSome(void* buf, size_t n, size_t* got) override {
    bool ok = MemoryInput::ReadSome(buf, n, got);
    read_ += *got;
    return ok;
  }
  size_t read() const { return read_; }

 private:
  size_t read_ = 0;
};

// A frame declaring a 128 MiB window and no content size, holding `content`
// in one raw block, without a checksum.
std::string WideWindowFrame(const std::string& content) {
  std::string f = {'\x28', '\xB5', '\x2F', '\xFD', '\x00', static_cast<char>((27 - 10) << 3)};
  const uint32_t header = static_cast<uint32_t>(content.size()) << 3 | 1;  // raw, last
  for (int i = 0; i < 3; ++i) f += static_cast<char>(header >> (8 * i));
  return f + content;
}

TEST(ArchiveSniffTest, JudgesFromTheFirstFewKiB) {
  const std::string small_tar = OneFileTar("a.txt", "hello");
  // A tar whose first compressed block lies well past the part looked at.
  const std::string big_tar = OneFileTar("r.bin", testdata::RandomBytes(300000, 5));
  const std::string text = testdata::WordBytes(3000, 6);
  // A v7 header: no magic, a right checksum.
  std::string v7_tar = small_tar;
  std::memset(&v7_tar[257], 0, 8);
  std::memset(&v7_tar[148], ' ', 8);
  unsigned sum = 0;
  for (size_t i = 0; i < kTarBlock; ++i) sum += static_cast<unsigned char>(v7_tar[i]);
  snprintf(&v7_tar[148], 8, "%06o", sum);
  std::string v7_bad_sum = v7_tar;
  v7_bad_sum[0] ^= 1;
  const struct {
    const char* name;
    std::string bytes;
    bool archive;
  } cases[] = {
      {"tar in a frame", Compress({{small_tar}}), true},
      {"tar in frames, header first", Compress({{small_tar.substr(0, 512)}, {small_tar.substr(512)}}),
       true},
      {"only the end blocks", Compress({{std::string(1024, '\0')}}), true},
      {"a v7 header first", Compress({{v7_tar}}), true},
      {"no magic and a wrong checksum", Compress({{v7_bad_sum}}), false},
      {"first block beyond the part looked at", Compress({{big_tar}}), true},
      {"compressed text", Compress({{text}}), false},
      {"compressed text, cut short", Compress({{text}}).substr(0, 40), false},
      {"a tar, not compressed", small_tar, false},
      {"the magic alone", Compress({{small_tar}}).substr(0, 4), false},
      {"empty", "", false},
      {"tar in a frame declaring a 128 MiB window", WideWindowFrame(small_tar), true},
      {"a 128 MiB window, then a raw block's header alone",
       WideWindowFrame(std::string(1000, 'x')).substr(0, 9), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingInput in(c.bytes);
    ResetPeakCharged();
    const size_t charged = Charged();
    EXPECT_EQ(LooksLikeArchive(in), c.archive);
    // One byte past the part looked at tells whether the file goes on.
    EXPECT_LE(in.read(), kSniffBytes + 1);
    // The decoder lives on the stack, in a few KiB: nothing is charged,
    // whatever the frames declare.
    EXPECT_EQ(PeakCharged(), charged);
    EXPECT_LE(sizeof(StreamPrefix), size_t{8} << 10);
    EXPECT_EQ(Charged(), charged);
  }
  MemoryInput failing(Compress({{small_tar}}));
  failing.FailReadsFrom(0);
  EXPECT_FALSE(LooksLikeArchive(failing));
}

}  // namespace
}  // namespace qarvtc
