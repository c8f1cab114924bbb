/*
 * Runs VerifyFrame over one in-memory stream of five frames, the first and last of them skippable.
 * Each table row picks an intact, damaged or cut copy, a start offset and a point where reads
 * begin to fail, then names the expected result code. Cancelling comes last, first with the flag
 * set before the call, then during a read.
 */
#include "plugin/archive/zstd/verify_frame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "plugin/archive/testing/memory_io.h"
#include "plugin/archive/testing/zstd_test_frames.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

using namespace testframes;

// An input that sets a flag once it was read from, to cancel the work that
// reads it.
class CancellingInput : public MemoryInput {
 public:
  CancellingInput(const std::string& bytes, std::atomic<bool>* cancel)
      : MemoryInput(bytes), cancel_(cancel) {}
  int ReadSome(void* buf, size_t n, size_t* got) override {
    *cancel_ = true;
    return MemoryInput::ReadSome(buf, n, got);
  }

 private:
  std::atomic<bool>* cancel_;
};

TEST(VerifyFrameTest, Cases) {
  const std::vector<Frame> frames = {{Text(3000, 121)}, {Random(3 << 20, 122), false}, {""}};
  const std::string z = Skippable("lead") + Compress(frames) + Skippable("", 5);
  const uint64_t at_a = FrameOffset(z, 1), at_b = FrameOffset(z, 2), at_empty = FrameOffset(z, 3),
                 at_tail = FrameOffset(z, 4);
  std::string bad_checksum = z;
  // The byte before at_b is the last of the first data frame's checksum, so the blocks themselves
  // stay intact.
  bad_checksum[at_b - 1] ^= 0x10;
  std::string bad_block = z;
  bad_block[at_a + 12] ^= 0x5A;
  const struct {
    const char* name;
    std::string bytes;
    uint64_t offset;
    // UINT64_MAX lets every read through. With at_b + 10 the frame at at_a must still pass, as it
    // ends at at_b.
    uint64_t fail_reads_from;
    int rc;
  } cases[] = {
      {"skippable frame", z, 0, UINT64_MAX, 0},
      {"small frame", z, at_a, UINT64_MAX, 0},
      {"frame of several MiB, unknown size", z, at_b, UINT64_MAX, 0},
      {"empty frame", z, at_empty, UINT64_MAX, 0},
      {"empty skippable frame at the end", z, at_tail, UINT64_MAX, 0},
      {"checksum does not match", bad_checksum, at_a, UINT64_MAX, E_BAD_DATA},
      {"damaged block", bad_block, at_a, UINT64_MAX, E_BAD_DATA},
      {"frame cut short", z.substr(0, at_b + 5000), at_b, UINT64_MAX, E_BAD_DATA},
      {"frame header cut short", z.substr(0, at_b + 3), at_b, UINT64_MAX, E_BAD_DATA},
      {"at the end of the input", z, z.size(), UINT64_MAX, E_BAD_DATA},
      {"no frame starts there", z, at_a + 1, UINT64_MAX, E_BAD_DATA},
      {"read error inside the frame", z, at_b, at_b + (2 << 20), E_EREAD},
      {"read error after the frame", z, at_a, at_b + 10, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryInput in(c.bytes);
    in.FailReadsFrom(c.fail_reads_from);
    EXPECT_EQ(VerifyFrame(in, c.offset), c.rc);
  }

  std::atomic<bool> cancel{true};
  MemoryInput in(z);
  EXPECT_EQ(VerifyFrame(in, at_a, &cancel), E_EABORTED);
  // The same input serves again, so an aborted call must not upset the next one.
  cancel = false;
  EXPECT_EQ(VerifyFrame(in, at_a, &cancel), 0);
  // The flag is false on entry, so E_EABORTED can only come from a check made after the first
  // read.
  CancellingInput cancelling(z, &cancel);
  EXPECT_EQ(VerifyFrame(cancelling, at_b, &cancel), E_EABORTED);
}

}  // namespace
}  // namespace qarvtc
