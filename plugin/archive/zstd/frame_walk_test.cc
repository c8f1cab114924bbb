#include "plugin/archive/zstd/frame_walk.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_frameHeaderSize
#include <gtest/gtest.h>
#include <zstd.h>

#include <string>

#include "plugin/archive/testing/memory_io.h"
#include "plugin/archive/testing/zstd_test_frames.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

using namespace testframes;

// Frames are measured by their headers alone: where a run of them cut to
// given sizes ends, or why it does not.
TEST(FrameWalkTest, WalkFrames) {
  const uint64_t kWhole = ~uint64_t{0};
  const std::string a = Text(1000, 401), b = Random(200000, 402), c = Text(3000, 403);
  const std::string z = Compress({{a}, {b}, {c}});
  const uint64_t at_b = FrameOffset(z, 1), at_c = FrameOffset(z, 2);
  std::string cut = z.substr(0, at_c - 100);
  std::string bad_block = z;
  bad_block[at_b + ZSTD_frameHeaderSize(z.data() + at_b, z.size() - at_b)] |= 0x06;  // type 3
  const std::string unknown = Compress({{a, false}, {b}});
  // b is incompressible: its blocks are raw, and say exactly what they hold.
  std::string b_less = z, b_more = z;
  SetDeclaredSize(&b_less, at_b, b.size() - 1);
  SetDeclaredSize(&b_more, at_b, b.size() + 1);
  // Compressed blocks hold at most a block each: a text frame can claim
  // somewhat more than it holds, not a block more.
  const std::string t = Text(300000, 404);
  std::string t_more = Compress({{t}});
  SetDeclaredSize(&t_more, 0, t.size() + (1 << 17) * 3);
  // Three frames cut as the archive writer cuts data, and the same sizes in
  // another order.
  const std::string p = Text(4000, 405), q = Text(4000, 406), r = Text(1500, 407);
  const std::string cut_right = Compress({{p}, {q}, {r}});
  const std::string cut_wrong = Compress({{p}, {r}, {q}});
  struct Case {
    const char* what;
    std::string bytes;
    uint64_t offset;
    uint64_t content;
    uint64_t frame_size;
    int rc;
    uint64_t end;
  } cases[] = {
      {"one frame", z, 0, a.size(), kWhole, 0, at_b},
      {"from the second", z, at_b, b.size(), kWhole, 0, at_c},
      {"cut as the writer cuts", cut_right, 0, 9500, 4000, 0, cut_right.size()},
      {"cut otherwise", cut_wrong, 0, 9500, 4000, E_BAD_DATA, 0},
      {"sizes only add up", z, 0, a.size() + b.size(), kWhole, E_BAD_DATA, 0},
      {"declares more", z, 0, a.size() + 10, kWhole, E_BAD_DATA, 0},
      {"no frame left", z, at_c, c.size() + 1, kWhole, E_BAD_DATA, 0},
      {"cut short", cut, at_b, b.size(), kWhole, E_BAD_DATA, 0},
      {"damaged block header", bad_block, at_b, b.size(), kWhole, E_BAD_DATA, 0},
      {"size not declared", unknown, 0, a.size(), kWhole, E_BAD_DATA, 0},
      {"raw blocks hold more", b_less, at_b, b.size() - 1, kWhole, E_BAD_DATA, 0},
      {"raw blocks hold less", b_more, at_b, b.size() + 1, kWhole, E_BAD_DATA, 0},
      {"blocks cannot hold the size", t_more, 0, t.size() + (1 << 17) * 3, kWhole, E_BAD_DATA,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryInput in(c.bytes);
    uint64_t end = 0;
    EXPECT_EQ(WalkFrames(in, c.offset, c.content, c.frame_size, &end), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(end, c.end);
    }
  }
}

}  // namespace
}  // namespace qarvtc
