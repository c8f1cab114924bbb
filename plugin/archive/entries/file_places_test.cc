#include "plugin/archive/entries/file_places.h"

#include <gtest/gtest.h>

#include <string>

#include "plugin/archive/testing/memory_io.h"
#include "plugin/archive/testing/zstd_test_frames.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

// A frame is held whole once it decoded to its end: with its checksum, which
// proved it, or without one, as peers write it; a frame over the most it
// holds, declared or found out on the way, is not held, and neither is a
// damaged one. What it held before goes either way.
TEST(HeldFrameTest, HoldsAWholeFrameOrNothing) {
  const std::string content = testframes::Text(300000, 1);
  const std::string lead = testframes::Compress({{"lead"}});
  std::string damaged = testframes::Compress({{content}});
  damaged[damaged.size() - 1] ^= 0x01;  // its checksum
  const struct {
    const char* what;
    std::string frame;
    size_t max;
    int rc;
    bool checked;
  } cases[] = {
      {"with its checksum and size", testframes::Compress({{content}}), kHeldFrameMax, 0, true},
      {"as peers write it", testframes::PeerFrame(content), kHeldFrameMax, 0, false},
      {"with its checksum, no size", testframes::PeerFrame(content, true), kHeldFrameMax, 0, true},
      {"declared over the most", testframes::Compress({{content}}), 1000, E_NO_MEMORY, false},
      {"found over the most", testframes::PeerFrame(content), 1000, E_NO_MEMORY, false},
      {"exactly the most", testframes::PeerFrame(content), content.size(), 0, false},
      {"damaged", damaged, kHeldFrameMax, E_BAD_DATA, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryInput in(lead + c.frame);
    HeldFrame held;
    ASSERT_EQ(held.Load(in, 0), 0);
    EXPECT_TRUE(held.Holds(0));
    ASSERT_EQ(held.Load(in, lead.size(), c.max), c.rc);
    EXPECT_FALSE(held.Holds(0));
    EXPECT_EQ(held.Holds(lead.size()), c.rc == 0);
    if (c.rc != 0) continue;
    EXPECT_EQ(held.checked(), c.checked);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(held.data()), held.size()), content);
  }
}

// The held bytes read as a stream from a point on, ending as a decoder at
// the end of its data ends: a read that starts at the end is the end, one
// that runs past it is cut short.
TEST(HeldFrameTest, HeldBytesEndAsADecoderEnds) {
  MemoryInput in(testframes::Compress({{"0123456789"}}));
  HeldFrame held;
  ASSERT_EQ(held.Load(in, 0), 0);
  HeldBytes bytes(held, 4);
  char buf[16] = {};
  ASSERT_EQ(bytes.Read(buf, 2), 0);
  EXPECT_EQ(std::string(buf, 2), "45");
  EXPECT_EQ(bytes.Skip(1), 0);
  size_t got = 0;
  ASSERT_EQ(bytes.ReadSome(buf, sizeof buf, &got), 0);
  EXPECT_EQ(std::string(buf, got), "789");
  EXPECT_EQ(bytes.position(), 10u);
  EXPECT_EQ(bytes.ReadSome(buf, sizeof buf, &got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(bytes.Read(buf, 1), E_END_ARCHIVE);
  HeldBytes short_read(held, 8);
  EXPECT_EQ(short_read.Read(buf, 3), E_BAD_DATA);
  HeldBytes short_skip(held, 8);
  EXPECT_EQ(short_skip.Skip(3), E_BAD_DATA);
}

}  // namespace
}  // namespace qarvtc
