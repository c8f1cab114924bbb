// What the fuzz targets share: the input split into the bytes under test and
// the choices that steer a target, checks that crash on a broken promise,
// and how much decoding one input may cost.
#ifndef QARV_FUZZ_FUZZ_SUPPORT_H_
#define QARV_FUZZ_FUZZ_SUPPORT_H_

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin/io/byte_source.h"
#include "plugin/archive/testing/memory_io.h"
#include "wcx_results.h"

namespace qarvfuzz {

// Stops the run with a message when a promise of the code under test is
// broken: libFuzzer reports the crash and keeps the input.
#define FUZZ_CHECK(cond)                                                          \
  do {                                                                            \
    if (!(cond)) {                                                                \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                               \
    }                                                                             \
  } while (0)

// The last kControlBytes bytes of an input choose what a target does with
// the bytes before them, so that the choices and the bytes under test mutate
// apart. Seeds carry control bytes of their own (fuzz/make-corpus.sh).
constexpr size_t kControlBytes = 8;

// A stream of choices drawn from the control bytes (xorshift64*).
class Choices {
 public:
  explicit Choices(uint64_t seed) : x_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
  uint64_t Next() {
    x_ ^= x_ >> 12;
    x_ ^= x_ << 25;
    x_ ^= x_ >> 27;
    return x_ * 0x2545F4914F6CDD1Dull;
  }
  // A number below bound (bound > 0).
  uint64_t Below(uint64_t bound) { return Next() % bound; }
  // A read size: mostly small, sometimes a block, sometimes large.
  size_t Size(size_t max) {
    size_t n;
    switch (Below(4)) {
      case 0: n = 1 + Below(16); break;
      case 1: n = 1 + Below(1024); break;
      case 2: n = 512 * (1 + Below(8)); break;
      default: n = 1 + Below(max); break;
    }
    return n < max ? n : max;
  }

 private:
  uint64_t x_;
};

struct Input {
  std::string bytes;  // under test
  uint64_t control = 0;
};

inline Input Split(const uint8_t* data, size_t size) {
  Input in;
  const size_t c = size < kControlBytes ? size : kControlBytes;
  in.bytes.assign(reinterpret_cast<const char*>(data), size - c);
  for (size_t i = 0; i < c; ++i) in.control |= uint64_t{data[size - c + i]} << (8 * i);
  return in;
}

using qarvtc::MemorySource;

// Decoded bytes one input may make the targets handle: beyond it a run
// stops, so that a small input that decodes to gigabytes (or a sparse file
// of holes) costs time in proportion to this, not to what it claims.
constexpr uint64_t kDecodeBudget = uint64_t{64} << 20;

}  // namespace qarvfuzz

#endif  // QARV_FUZZ_FUZZ_SUPPORT_H_
