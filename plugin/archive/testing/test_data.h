// Test data made on the fly: bytes that do not compress, text that does, and
// text whose ratio depends on the compression level. Header-only, free of any
// platform, for the test programs.
#ifndef QARV_PLUGIN_ARCHIVE_TESTING_TEST_DATA_H_
#define QARV_PLUGIN_ARCHIVE_TESTING_TEST_DATA_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace testdata {

// Bytes that do not compress: a fixed pseudo-random sequence per seed.
inline std::string RandomBytes(size_t n, uint32_t seed = 1) {
  std::string out(n, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

// Text that compresses well.
inline std::string TextBytes(size_t n) {
  std::string out;
  out.reserve(n + 64);
  for (size_t line = 0; out.size() < n; ++line) {
    out += "line " + std::to_string(line) + " of some text that repeats\n";
  }
  out.resize(n);
  return out;
}

// Words in a random order: compresses well at high levels and less well at
// low ones.
inline std::string WordBytes(size_t n, uint32_t seed) {
  static const char* kWords[] = {"archive ", "frame ", "header ", "entry ", "stream ",
                                 "window ",  "level ", "thread ", "block ", "\r\n"};
  std::string text;
  uint32_t x = seed;
  while (text.size() < n) {
    x = x * 1664525u + 1013904223u;
    text += kWords[(x >> 16) % 10];
  }
  text.resize(n);
  return text;
}

}  // namespace testdata

#endif  // QARV_PLUGIN_ARCHIVE_TESTING_TEST_DATA_H_
