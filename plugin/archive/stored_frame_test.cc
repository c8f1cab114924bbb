// Stored frames are zstd frames any decoder takes, checksum included,
// whatever the length and however the content comes in pieces; and the
// cheap look tells bytes without pattern from bytes an encoder could shrink.
#include "plugin/archive/stored_frame.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "plugin/archive/test_data.h"

namespace qarvtc {
namespace {

constexpr size_t kK = 1024;

TEST(StoredFrame, DecodesToItsContentWithItsChecksum) {
  // One buffer as long as the longest case serves every length, each taking a prefix of it.
  const std::string data = testdata::RandomBytes(1100 * kK, 11);
  // The lengths straddle two edges: 32 bytes, the stripe XXH64 hashes at a time, and 128 KiB, the
  // size of a raw block. 128 KiB + 1 needs a second block holding a single byte, and 1100 KiB
  // takes nine blocks, the last of 76 KiB.
  for (size_t length : {size_t{1}, size_t{31}, size_t{32}, size_t{33}, 128 * kK - 1, 128 * kK,
                        128 * kK + 1, 1100 * kK}) {
    // Pieces of 7 bytes do not divide a block evenly, so some Add calls cross from one block into
    // the next; a 1024 KiB piece makes one call write eight blocks.
    for (size_t piece : {size_t{7}, 100 * kK, 1024 * kK}) {
      SCOPED_TRACE(std::to_string(length) + " bytes in pieces of " + std::to_string(piece));
      std::string frame(StoredFrameSize(length), '\0');
      StoredFrame writer(reinterpret_cast<uint8_t*>(&frame[0]), length);
      for (size_t at = 0; at < length; at += piece) {
        writer.Add(reinterpret_cast<const uint8_t*>(data.data()) + at, std::min(piece, length - at));
      }
      ASSERT_EQ(writer.Finish(), frame.size());
      EXPECT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), length);
      // zstd finds the frame's end by walking its block headers, so this fails if the last-block
      // flag sits on the wrong block.
      EXPECT_EQ(ZSTD_findFrameCompressedSize(frame.data(), frame.size()), frame.size());
      std::string out(length, '\0');
      ASSERT_EQ(ZSTD_decompress(&out[0], out.size(), frame.data(), frame.size()), length);
      EXPECT_TRUE(out == data.substr(0, length));
      // The checksum is checked: a changed byte of content fails.
      frame[frame.size() / 2] ^= 1;
      EXPECT_TRUE(ZSTD_isError(ZSTD_decompress(&out[0], out.size(), frame.data(), frame.size())));
    }
  }
}

TEST(StoredFrame, TheLookTellsBytesWithoutPattern) {
  const size_t m = 1024 * kK;
  const std::string random = testdata::RandomBytes(m, 12);
  const std::string text = testdata::WordBytes(m, 13);
  struct Case {
    const char* what;
    std::string bytes;
    bool incompressible;
  } cases[] = {
      {"random bytes", random, true},
      {"random bytes, 64 KiB", random.substr(0, 64 * kK), true},
      {"text", text, false},
      {"an eighth of text among random bytes", text.substr(0, m / 8) + random.substr(m / 8), false},
      {"a run of zeros among random bytes", std::string(m / 16, '\0') + random.substr(m / 16), false},
      {"too few bytes to tell", random.substr(0, 64 * kK - 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // At 64 KiB the look samples 32 runs of 256 bytes, 8192 in all. Its small-sample correction is
    // then about 0.022 bits, more than the 0.01 bits of slack, so random bytes of that size pass
    // only because of it.
    EXPECT_EQ(LooksIncompressible(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()),
              c.incompressible);
  }
}

}  // namespace
}  // namespace qarvtc
