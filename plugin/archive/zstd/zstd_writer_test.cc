#include "plugin/archive/zstd/zstd_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/archive/testing/memory_io.h"
#include "plugin/archive/testing/zstd_test_frames.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

using namespace testframes;

// Each write to the sink in turn fails: the call that made it reports
// E_EWRITE, so does every call after it, and nothing more is written.
TEST(ZstdWriterTest, FailingSinkGivesEWriteAtEveryWritePosition) {
  const struct {
    const char* name;
    std::vector<Frame> frames;
    int threads;
  } cases[] = {
      {"small frames, one write each", {{Text(5000, 81)}, {""}, {Random(3000, 82), false}}, 1},
      // Larger than the 2 MiB output buffer: written while the frame goes on.
      {"frames larger than the output buffer", {{Random(5 << 20, 83), false}, {Text(9000, 84)}},
       1},
      {"frames on worker threads", {{Random(3 << 20, 85)}, {Text(5 << 20, 86), false}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySink healthy;
    ASSERT_EQ(WriteFrames(healthy, c.frames, c.threads), 0);
    const int writes = healthy.writes();
    ASSERT_GE(writes, static_cast<int>(c.frames.size()));
    for (int n = 1; n <= writes; ++n) {
      SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes));
      MemorySink sink;
      sink.FailWrite(n);
      EXPECT_EQ(WriteFrames(sink, c.frames, c.threads), E_EWRITE);
      EXPECT_EQ(sink.writes(), n);
    }
  }
}

}  // namespace
}  // namespace qarvtc
