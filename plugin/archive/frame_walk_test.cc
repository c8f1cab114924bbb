#include "plugin/archive/frame_walk.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_frameHeaderSize
#include <gtest/gtest.h>
#include <zstd.h>

#include <string>

#include "plugin/archive/memory_io.h"
#include "plugin/archive/zstd_test_frames.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

using namespace testframes;

// Frames are measured by their headers alone: where a run of them that
// decodes to a given size ends, or why it does not.
TEST(FrameWalkTest, WalkFrames) {
  const std::string a = Text(1000, 401), b = Random(200000, 402), c = Text(3000, 403);
  const std::string z = Compress({{a}, {b}, {c}});
  const uint64_t at_b = FrameOffset(z, 1), at_c = FrameOffset(z, 2);
  std::string cut = z.substr(0, at_c - 100);
  std::string bad_block = z;
  bad_block[at_b + ZSTD_frameHeaderSize(z.data() + at_b, z.size() - at_b)] |= 0x06;  // type 3
  const std::string unknown = Compress({{a, false}, {b}});
  struct Case {
    const char* what;
    std::string bytes;
    uint64_t offset;
    uint64_t content;
    int rc;
    uint64_t end;
  } cases[] = {
      {"one frame", z, 0, a.size(), 0, at_b},
      {"two frames", z, 0, a.size() + b.size(), 0, at_c},
      {"from the second", z, at_b, b.size() + c.size(), 0, z.size()},
      {"sizes go past", z, 0, a.size() + 10, E_BAD_DATA, 0},
      {"no frame left", z, at_c, c.size() + 1, E_BAD_DATA, 0},
      {"cut short", cut, at_b, b.size(), E_BAD_DATA, 0},
      {"damaged block header", bad_block, at_b, b.size(), E_BAD_DATA, 0},
      {"size not declared", unknown, 0, a.size(), E_BAD_DATA, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryInput in(c.bytes);
    uint64_t end = 0;
    EXPECT_EQ(WalkFrames(in, c.offset, c.content, &end), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(end, c.end);
    }
  }
}

}  // namespace
}  // namespace qarvtc
