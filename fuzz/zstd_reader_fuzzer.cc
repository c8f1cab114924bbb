// The zstd reader over hostile bytes: reads, partial reads, skips and frame
// end checks in an order the input chooses, moves to frame starts it
// reported, then every frame start checked on its own by VerifyFrame and the
// frames walked by their headers by WalkFrames.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "plugin/archive/memory_io.h"
#include "plugin/archive/frame_walk.h"
#include "plugin/archive/verify_frame.h"
#include "plugin/archive/zstd_reader.h"

namespace {

constexpr int kMaxSteps = 256;
constexpr size_t kMaxRead = size_t{1} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const qarvfuzz::Input input = qarvfuzz::Split(data, size);
  qarvfuzz::Choices choose(input.control);
  std::vector<char> buf(kMaxRead);

  qarvtc::MemoryInput in(input.bytes);
  qarvtc::ZstdReader reader(in);
  reader.LooksLikeZstd();
  std::set<uint64_t> starts{0};
  uint64_t decoded = 0;
  bool ended = false;  // the input was read to its clean end
  for (int step = 0; step < kMaxSteps && decoded < qarvfuzz::kDecodeBudget; ++step) {
    int rc = 0;
    const size_t n = choose.Size(kMaxRead);
    switch (choose.Below(6)) {
      case 0:
        rc = reader.Read(buf.data(), n);
        if (rc == 0) decoded += n;
        break;
      case 1: {
        size_t got = 0;
        rc = reader.ReadSome(buf.data(), n, &got);
        if (rc == 0) FUZZ_CHECK(got >= 1 && got <= n);
        decoded += got;
        break;
      }
      case 2: {
        const uint64_t skip = choose.Below(4) == 0 ? choose.Next() % (uint64_t{1} << 24) : n;
        rc = reader.Skip(skip);
        if (rc == 0) decoded += skip;
        break;
      }
      case 3:
        rc = reader.VerifyFrameEnd();
        break;
      case 4:
        // Going on from the start of the frame being read, or of the next one
        // at a boundary: what was read of it comes again.
        rc = reader.JumpTo(reader.FrameStart());
        break;
      default: {
        const std::optional<uint64_t> left = reader.FrameBytesLeft();
        if (reader.AtFrameBoundary()) FUZZ_CHECK(!left || *left == 0);
        FUZZ_CHECK(reader.InputPosition() <= input.bytes.size());
        break;
      }
    }
    starts.insert(reader.FrameStart());
    if (rc != 0) {
      ended = rc == E_END_ARCHIVE;
      break;
    }
  }

  // Every frame start the reader named checks on its own, over an input of
  // its own; the walk by headers stays inside the input.
  qarvtc::MemoryInput check(input.bytes);
  for (uint64_t start : starts) {
    if (start < input.bytes.size()) qarvtc::VerifyFrame(check, start);
  }
  qarvtc::MemoryInput walk(input.bytes);
  const uint64_t content = ended && choose.Below(2) == 0 ? decoded : choose.Next() % (1u << 22);
  const uint64_t frame_size = choose.Below(2) == 0 ? ~uint64_t{0} : 1 + choose.Next() % (1u << 20);
  uint64_t end = 0;
  if (qarvtc::WalkFrames(walk, 0, content, frame_size, &end) == 0) {
    FUZZ_CHECK(end <= input.bytes.size());
  }
  return 0;
}
