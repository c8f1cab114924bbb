/*
 * Checks ReadStreamHead from two sides. Streams that libzstd compresses, over a grid of data and
 * settings, must give back the first kHeadBytes of the original data. Streams assembled by hand,
 * cut short or altered must give a particular Result, along with the bytes decoded up to that
 * point. CompressWith and Bytes build the inputs, MemoryInput serves them, and Decoded turns the
 * head into a string, so that one comparison covers both length and content.
 */
#include "plugin/archive/zstd/stream_head.h"

#include <gtest/gtest.h>

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_c_targetCBlockSize
#include <zstd.h>

#include <algorithm>
#include <initializer_list>
#include <string>

#include "plugin/archive/testing/memory_io.h"
#include "plugin/archive/testing/test_data.h"
#include "plugin/archive/testing/test_tar.h"

namespace qarvtc {
namespace {

using Result = StreamHead::Result;

// How a stream is made by libzstd.
struct Settings {
  int level;
  bool checksum;
  size_t target_block = 0;  // ZSTD_c_targetCBlockSize; 0 leaves it alone
  size_t frame_bytes = 0;   // the data cut into frames of this size; 0: one frame
};

// Calls ZSTD_compress2 once per piece on the same context: each call writes a complete frame, and
// the parameters set here stay in force for the next.
std::string CompressWith(const std::string& data, const Settings& s) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, s.level);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, s.checksum);
  if (s.target_block > 0) ZSTD_CCtx_setParameter(cctx, ZSTD_c_targetCBlockSize, static_cast<int>(s.target_block));
  std::string out;
  // At least 1, or the loop's step would be 0 for empty data.
  const size_t piece = s.frame_bytes > 0 ? s.frame_bytes : std::max<size_t>(data.size(), 1);
  // The test for 0 lets empty data through once, so that it becomes one empty frame and not an
  // empty stream. With frames of 40, 300 bytes make 8 frames, the last of 20.
  for (size_t at = 0; at == 0 || at < data.size(); at += piece) {
    const size_t n = std::min(piece, data.size() - at);
    std::string frame(ZSTD_compressBound(n), '\0');
    const size_t r = ZSTD_compress2(cctx, frame.data(), frame.size(), data.data() + at, n);
    EXPECT_FALSE(ZSTD_isError(r)) << ZSTD_getErrorName(r);
    // After an error r is a code, not a length, and EXPECT_FALSE does not stop the function.
    out.append(frame.data(), ZSTD_isError(r) ? 0 : r);
  }
  ZSTD_freeCCtx(cctx);
  return out;
}

// Takes head.size bytes and no more: the rest of the array is never set. The explicit length also
// keeps zero bytes in the data.
std::string Decoded(const StreamHead& head) {
  return std::string(reinterpret_cast<const char*>(head.bytes), head.size);
}

TEST(StreamHeadTest, DecodesWhatLibzstdDecodes) {
  const struct {
    const char* name;
    std::string data;
  } inputs[] = {
      {"a tar", testtar::OneFileTar("notes.txt", testdata::WordBytes(5000, 3))},
      {"text", testdata::WordBytes(300000, 4)},
      {"random", testdata::RandomBytes(300000, 5)},
      {"zeros", std::string(200000, '\0')},
      {"short text", testdata::TextBytes(300)},
      {"empty", ""},
  };
  const Settings settings[] = {
      {1, false}, {3, true}, {19, true}, {-5, false}, {3, true, 1400}, {1, true, 0, 40}, {3, false, 0, 7},
  };
  for (const auto& in : inputs) {
    for (const Settings& s : settings) {
      SCOPED_TRACE(testing::Message() << in.name << ", level " << s.level << " checksum " << s.checksum
                                      << " block " << s.target_block << " frames of " << s.frame_bytes);
      // Frames of 40 overshoot this: the 13th brings the output to 520 bytes, of which the head
      // keeps 512.
      const std::string want = in.data.substr(0, kHeadBytes);
      MemoryInput input(CompressWith(in.data, s));
      const StreamHead head = ReadStreamHead(input);
      EXPECT_EQ(head.result, want.size() == kHeadBytes ? Result::kFull : Result::kEnded);
      EXPECT_EQ(Decoded(head), want);
    }
  }
}

// Takes ints because values above 0x7F, such as 0xB5, would be a narrowing error in a list of
// signed chars.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

const std::string kMagic = Bytes({0x28, 0xB5, 0x2F, 0xFD});

TEST(StreamHeadTest, TellsHowTheStreamEnds) {
  const std::string hello = CompressWith("hello, hello, hello", {3, true});
  std::string bad_sum = hello;
  // Damages only the stored checksum, which is read after the block has been counted: the result
  // is kBad, yet all 19 bytes are in the head.
  bad_sum.back() ^= 1;
  const std::string text = CompressWith(testdata::WordBytes(20000, 4), {3, true});
  // A single-segment frame of 5 bytes whose only block is raw.
  const std::string raw5 = kMagic + Bytes({0x20, 0x05, 5 << 3 | 1, 0, 0}) + "abcde";
  std::string short_size = raw5;
  // Byte 5, after the magic number and the descriptor, is the declared size: 6 for a block of 5.
  // The call that decodes the last block reports the mismatch, so its bytes are not counted and
  // the head stays empty.
  short_size[5] = 0x06;
  // A frame with a 128 KiB window and empty raw blocks for longer than is
  // read, then "abc".
  std::string empty_blocks = kMagic + Bytes({0x00, (17 - 10) << 3});
  // The limit is 135168 bytes, or 45056 block headers. After the 6-byte frame header, 45054 of
  // them reach it exactly; the next read then probes one byte, which gives kFar here and kCut when
  // the input is cut at the limit.
  for (size_t i = 0; i < kHeadReadLimit / 3; ++i) empty_blocks.append(3, '\0');
  empty_blocks += Bytes({3 << 3 | 1, 0, 0}) + "abc";
  const std::string skippable = Bytes({0x5A, 0x2A, 0x4D, 0x18, 3, 0, 0, 0, 'x', 'y', 'z'});
  const struct {
    const char* name;
    std::string bytes;
    Result result;
    std::string decoded;
  } cases[] = {
      {"a raw block", raw5, Result::kEnded, "abcde"},
      {"two frames", raw5 + raw5, Result::kEnded, "abcdeabcde"},
      {"a skippable frame, then a frame", skippable + raw5, Result::kEnded, "abcde"},
      {"nothing", "", Result::kEnded, ""},
      {"a frame shorter than it declares", short_size, Result::kBad, ""},
      {"a bad checksum in a short frame", bad_sum, Result::kBad, "hello, hello, hello"},
      {"a reserved block type", kMagic + Bytes({0x20, 0x05, 5 << 3 | 3 << 1 | 1, 0, 0}) + "abcde",
       Result::kBad, ""},
      {"a dictionary ID", kMagic + Bytes({0x21, 0x07, 0x05, 5 << 3 | 1, 0, 0}) + "abcde", Result::kBad, ""},
      {"a 256 MiB window", kMagic + Bytes({0x00, (28 - 10) << 3, 5 << 3 | 1, 0, 0}) + "abcde",
       Result::kBad, ""},
      {"no frame after a frame", raw5 + "junk!", Result::kBad, "abcde"},
      {"the checksum cut off", hello.substr(0, hello.size() - 2), Result::kCut, "hello, hello, hello"},
      {"cut inside a compressed block", text.substr(0, 40), Result::kCut, ""},
      {"cut inside a raw block", raw5 + raw5.substr(0, raw5.size() - 2), Result::kCut, "abcde"},
      {"cut inside a frame header", text.substr(0, 5), Result::kCut, ""},
      {"a skippable frame running past the end", skippable.substr(0, 10), Result::kCut, ""},
      {"empty blocks for longer than is read", empty_blocks, Result::kFar, ""},
      {"empty blocks to the end of what is read", empty_blocks.substr(0, kHeadReadLimit), Result::kCut, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryInput input(c.bytes);
    const StreamHead head = ReadStreamHead(input);
    EXPECT_EQ(head.result, c.result);
    // Checked for failures too, since what was decoded before one is still returned.
    EXPECT_EQ(Decoded(head), c.decoded);
  }
  MemoryInput failing(text);
  failing.FailReadsFrom(20);
  // A failed read must not pass for the end of the input, which would give kCut.
  EXPECT_EQ(ReadStreamHead(failing).result, Result::kReadError);
}

}  // namespace
}  // namespace qarvtc
