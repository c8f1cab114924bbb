/*
 * Checks StreamPrefix against libzstd in two ways. The first test compresses varied inputs with
 * varied settings, decodes each stream whole and then from its first 4 KiB, and compares the bytes
 * with the start of libzstd's own output. The second feeds it small frames, mostly built byte by
 * byte, and expects a given result for each, with libzstd's streaming decoder asked whether the
 * same bytes are whole. The helpers above each test make its streams.
 */
#include "plugin/archive/zstd/stream_prefix.h"

#include <gtest/gtest.h>

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin/archive/testing/test_data.h"
#include "plugin/archive/testing/test_tar.h"
#include "plugin/archive/zstd/zstd_format.h"

namespace qarvtc {
namespace {

using Result = StreamPrefix::Result;

// How a stream is made by libzstd.
struct Settings {
  int level;
  bool checksum;
  bool content_size;
  size_t target_block = 0;  // ZSTD_c_targetCBlockSize; 0 leaves it alone
  size_t frame_bytes = 0;   // the data cut into frames of this size; 0: one frame
};

// One context serves the whole stream, since its parameters stay set from one ZSTD_compress2 call
// to the next. Each call writes a complete frame, so 300 bytes with frame_bytes 40 become eight
// frames, the last of 20 bytes.
std::string CompressWith(const std::string& data, const Settings& s) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, s.level);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, s.checksum);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, s.content_size);
  if (s.target_block > 0) ZSTD_CCtx_setParameter(cctx, ZSTD_c_targetCBlockSize, static_cast<int>(s.target_block));
  std::string out;
  // At least 1, so that the loop below advances even for empty data, which still gets one empty
  // frame.
  const size_t piece = s.frame_bytes > 0 ? s.frame_bytes : std::max<size_t>(data.size(), 1);
  for (size_t at = 0; at < data.size() || (at == 0 && data.empty()); at += piece) {
    const size_t n = std::min(piece, data.size() - at);
    std::string frame(ZSTD_compressBound(n), '\0');
    const size_t r = ZSTD_compress2(cctx, frame.data(), frame.size(), data.data() + at, n);
    EXPECT_FALSE(ZSTD_isError(r)) << ZSTD_getErrorName(r);
    // An error code is a huge size_t, so it must not be used as a length.
    out.append(frame.data(), ZSTD_isError(r) ? 0 : r);
    if (data.empty()) break;
  }
  ZSTD_freeCCtx(cctx);
  return out;
}

// What libzstd decodes the whole stream to.
std::string LibzstdDecodes(const std::string& z) {
  // ZSTD_decompress decodes all concatenated frames in one call but fails if they don't fit, so
  // this must exceed the largest test input.
  std::string out(size_t{8} << 20, '\0');
  const size_t r = ZSTD_decompress(out.data(), out.size(), z.data(), z.size());
  EXPECT_FALSE(ZSTD_isError(r)) << ZSTD_getErrorName(r);
  out.resize(ZSTD_isError(r) ? 0 : r);
  return out;
}

std::string Decoded(const StreamPrefix& d) { return std::string(reinterpret_cast<const char*>(d.bytes()), d.size()); }

// Text and its words, repeated with changes, so that matches are long and
// their offsets repeat.
std::string Repeating(size_t n) {
  const std::string unit = testdata::WordBytes(300, 9);
  std::string out;
  // Each copy is 201 to 207 bytes long with its closing letter, so a match finds its source about
  // that far back, at a distance that shifts from copy to copy.
  for (int i = 0; out.size() < n; ++i) out += unit.substr(0, 200 + i % 7) + static_cast<char>('a' + i % 26);
  out.resize(n);
  return out;
}

TEST(StreamPrefixTest, DecodesWhatLibzstdDecodes) {
  const struct {
    const char* name;
    std::string data;
  } inputs[] = {
      {"a tar", testtar::OneFileTar("notes.txt", testdata::WordBytes(5000, 3))},
      {"text", testdata::WordBytes(20000, 4)},
      {"random", testdata::RandomBytes(3000, 5)},
      {"zeros", std::string(200000, '\0')},
      {"zeros then text", std::string(600, '\0') + testdata::TextBytes(3000)},
      {"repeating", Repeating(50000)},
      {"short text", testdata::TextBytes(300)},
      {"a few bytes", "hello"},
      {"empty", ""},
  };
  // In the order of Settings' fields. Small frames make the prefix span many of them: at 7 bytes
  // each, 512 bytes take 74 frames.
  const Settings settings[] = {
      {1, false, false},  {3, true, true},   {9, true, false},  {19, false, true},
      {-5, true, true},   {-1, false, false}, {3, true, true, 1400}, {19, true, true, 1400},
      {1, true, true, 0, 40}, {3, false, false, 0, 7}, {-3, true, true, 0, 100},
  };
  for (const auto& in : inputs) {
    for (const Settings& s : settings) {
      SCOPED_TRACE(testing::Message() << in.name << ", level " << s.level << " checksum " << s.checksum
                                      << " size " << s.content_size << " block " << s.target_block
                                      << " frames of " << s.frame_bytes);
      const std::string z = CompressWith(in.data, s);
      const std::string want = LibzstdDecodes(z).substr(0, kPrefixBytes);
      StreamPrefix d;
      const Result whole = d.Decode(reinterpret_cast<const uint8_t*>(z.data()), z.size());
      // A stream that decodes to exactly kPrefixBytes counts as full, not as ended.
      EXPECT_EQ(whole, want.size() == kPrefixBytes ? Result::kFull : Result::kEnded);
      EXPECT_EQ(Decoded(d), want);
      // Its first 4 KiB: the same bytes, or the stream is cut before.
      const size_t part = std::min<size_t>(z.size(), 4096);
      // The same object decodes again, so nothing left by the first call may affect this one.
      const Result cut = d.Decode(reinterpret_cast<const uint8_t*>(z.data()), part);
      if (cut == Result::kCut) {
        EXPECT_LT(part, z.size());
        // Where the cut falls inside a block isn't fixed, so only what was made is compared, as a
        // prefix of the expected bytes.
        EXPECT_EQ(Decoded(d), want.substr(0, d.size()));
      } else {
        EXPECT_EQ(cut, whole);
        EXPECT_EQ(Decoded(d), want);
      }
    }
  }
}

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

const std::string kMagic = Bytes({0x28, 0xB5, 0x2F, 0xFD});

// A frame with a 1 KiB window and no declared size, of one compressed
// block, its last.
std::string CompressedFrame(const std::string& block) {
  // The block header is three little-endian bytes: size << 3, type 2 (compressed) << 1, and the
  // last-block bit. Only the low byte is filled, so a block must stay under 32 bytes; one of 8
  // bytes gives 64 + 4 + 1 = 0x45.
  return kMagic + Bytes({0x00, 0x00}) + Bytes({static_cast<int>(block.size() << 3 | 2 << 1 | 1), 0, 0}) + block;
}

// The literal "a", then one sequence (each code given once for all)
// copying 3 bytes from `offset_code`'s distance (2: one back, 3: five back).
std::string OneSequence(int offset_code) {
  // 0x54 makes each of the three tables a single code, so states take no bits and the last byte
  // holds just the offset's bits under a marker bit. Code 2 reads two zero bits: 4 + 0 - 3 = 1
  // back, giving "aaaa". Code 3 reads three: 8 + 0 - 3 = 5 back, with only one byte decoded.
  return CompressedFrame(Bytes({0x08, 'a',                              // 1 raw literal
                                0x01, 0x54, 0x01, offset_code, 0x00,  // codes: 1 literal, 3 bytes
                                offset_code == 2 ? 0x04 : 0x08}));    // offset bits, none set
}

TEST(StreamPrefixTest, TellsMalformedFromCut) {
  const std::string hello = CompressWith("hello, hello, hello", {3, true, true});
  std::string bad_sum = hello;
  // The checksum is the frame's last four bytes, so the content still decodes and only the
  // comparison fails.
  bad_sum.back() ^= 1;
  const std::string text = CompressWith(testdata::WordBytes(20000, 4), {3, true, true});
  // A single-segment frame of 5 bytes whose only block is raw.
  const std::string raw5 = kMagic + Bytes({0x20, 0x05, 5 << 3 | 1, 0, 0}) + "abcde";
  std::string short_size = raw5;
  // Byte 5 follows the magic and the descriptor and holds the declared size: now 6, while the
  // block still gives 5.
  short_size[5] = 0x06;
  const struct {
    const char* name;
    std::string bytes;
    Result result;
    std::string decoded;
  } cases[] = {
      {"a valid sequence", OneSequence(2), Result::kEnded, "aaaa"},
      {"an offset before the frame's first byte", OneSequence(3), Result::kMalformed, ""},
      {"a reserved block type", kMagic + Bytes({0x20, 0x05, 5 << 3 | 3 << 1 | 1, 0, 0}) + "abcde",
       Result::kMalformed, ""},
      {"a raw block", raw5, Result::kEnded, "abcde"},
      {"a frame shorter than it declares", short_size, Result::kMalformed, ""},
      {"a bad checksum in a short frame", bad_sum, Result::kMalformed, ""},
      {"the checksum cut off", hello.substr(0, hello.size() - 2), Result::kCut, "hello, hello, hello"},
      {"cut inside a compressed block", text.substr(0, 40), Result::kCut, ""},
      {"cut inside a raw block", raw5.substr(0, raw5.size() - 2), Result::kCut, "abc"},
      {"cut inside a frame header", text.substr(0, 5), Result::kCut, ""},
      {"a dictionary ID", kMagic + Bytes({0x21, 0x07, 0x05, 5 << 3 | 1, 0, 0}) + "abcde", Result::kRefused, ""},
      {"a 256 MiB window", kMagic + Bytes({0x00, (28 - 10) << 3, 5 << 3 | 1, 0, 0}) + "abcde",
       Result::kRefused, ""},
      {"a skippable frame, then a frame",
       Bytes({0x5A, 0x2A, 0x4D, 0x18, 3, 0, 0, 0, 'x', 'y', 'z'}) + raw5, Result::kEnded, "abcde"},
      {"literals with the last Huffman code, in a frame without one",
       CompressedFrame(Bytes({0x53, 0x40, 0x00, 0x01, 0x00})), Result::kMalformed, ""},
      {"sequences repeating the last tables, in a frame without them",
       CompressedFrame(Bytes({0x08, 'a', 0x01, 0xFC, 0x80})), Result::kMalformed, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each case, so that the cases that repeat a missing Huffman code or missing tables
    // can't find those of an earlier case.
    StreamPrefix d;
    EXPECT_EQ(d.Decode(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.result);
    // After a malformed or refused stream the bytes made so far are left open, so the empty
    // strings in those rows are not compared.
    if (c.result != Result::kMalformed && c.result != Result::kRefused) {
      EXPECT_EQ(Decoded(d), c.decoded);
    }
    // libzstd, with the same window cap, agrees on what is whole.
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    // The cap applies to streaming decoding, which also reports an unfinished frame through a
    // nonzero return instead of an error.
    ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, kWindowLogMax);
    std::string out(1024, '\0');
    ZSTD_inBuffer src{c.bytes.data(), c.bytes.size(), 0};
    ZSTD_outBuffer dst{out.data(), out.size(), 0};
    size_t r = 0;
    // A call stops at a frame's end, so a skippable frame followed by another needs more than one.
    // The first `before` matches no position, which lets the loop start; a call that consumes
    // nothing ends it.
    for (size_t before = ~size_t{0}; src.pos < src.size && src.pos != before && !ZSTD_isError(r);) {
      before = src.pos;
      r = ZSTD_decompressStream(dctx, &dst, &src);
    }
    ZSTD_freeDCtx(dctx);
    // r is 0 only when the last call finished a frame and flushed it. A cut stream leaves a
    // nonzero hint and a bad one an error, so both must differ from kEnded.
    EXPECT_EQ(!ZSTD_isError(r) && r == 0 && src.pos == src.size, c.result == Result::kEnded);
  }
}

}  // namespace
}  // namespace qarvtc
