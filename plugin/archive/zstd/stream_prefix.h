// The first kPrefixBytes a zstd stream decodes to, from the stream's first
// bytes held in memory, in a fixed few KiB whatever the frames declare: the
// decoded bytes, the literals they take, one Huffman code and the three
// sequence decoding tables, with no window and no libzstd context. Frames
// are walked one after another (skippable ones passed over) and every block
// type is decoded; the decoding stops as soon as kPrefixBytes are made, so
// that the rest of that block is neither decoded nor checked. A frame that
// ends before then is checked as a whole: its declared content size and its
// content checksum. What libzstd's decoder takes although the format calls
// it damaged (said where the code takes it) is taken here too, so that the
// bytes libzstd decodes from a piece are the bytes decoded here. The object
// is some 6.4 KiB, and its calls take about 2 KiB more of stack.
#ifndef QARV_PLUGIN_ARCHIVE_ZSTD_STREAM_PREFIX_H_
#define QARV_PLUGIN_ARCHIVE_ZSTD_STREAM_PREFIX_H_

#include <cstddef>
#include <cstdint>

namespace qarvtc {

constexpr size_t kPrefixBytes = 512;

class StreamPrefix {
 public:
  enum class Result {
    kFull,       // kPrefixBytes were decoded
    kEnded,      // the input ends after whole frames, which decode to fewer
    kCut,        // the input ends inside a frame, fewer decoded so far
    kMalformed,  // the bytes break the format
    kRefused,    // a frame needs a dictionary or a window over kWindowLogMax
  };

  // Decodes the start of the stream held in in[0, n); reads nothing outside
  // it.
  Result Decode(const uint8_t* in, size_t n);

  // What was decoded: kPrefixBytes after kFull, fewer otherwise.
  const uint8_t* bytes() const { return out_; }
  size_t size() const { return made_; }

  // One state of a decoding table: the symbol it stands for, and the next
  // state's base and the bits read to add to it.
  struct FseCell {
    uint16_t base;
    uint8_t symbol;
    uint8_t bits;
  };
  // A Huffman code of the literals, by its weights: the symbols sorted by
  // weight, then by value, and where each weight's codes begin.
  struct HuffmanCode {
    uint8_t max_bits;
    uint8_t sorted[256];
    uint16_t first[13];  // where the symbols of each weight start in `sorted`
    uint16_t start[14];  // the first code of each weight, max_bits wide
  };

 private:
  struct Frame;
  // How a piece of a block went: on to the next piece, kPrefixBytes made,
  // or malformed.
  enum class Step { kOn, kFull, kBad };
  enum Table { kLiteralLengths, kOffsets, kMatchLengths };

  // Decodes the frame at in + *pos and moves *pos past it; kEnded when it
  // ended whole.
  Result DecodeFrame(const uint8_t* in, size_t n, size_t* pos);
  Step DecodeCompressed(const Frame& frame, const uint8_t* p, size_t size);
  Step DecodeLiterals(const Frame& frame, const uint8_t* p, size_t size, size_t* used, size_t* count);
  bool ReadHuffmanCode(const uint8_t* p, size_t size, size_t* used);
  Step DecodeHuffman(const uint8_t* p, size_t size, bool four, size_t count, size_t wanted);
  Step ReadTable(Table t, int mode, const uint8_t* p, size_t size, size_t* used);
  Step DecodeSequences(const Frame& frame, const uint8_t* p, size_t size, size_t literals);

  uint8_t out_[kPrefixBytes];
  size_t made_ = 0;
  // The literals of the block being decoded, as many as can be used before
  // kPrefixBytes are made.
  uint8_t literals_[kPrefixBytes];
  // What a frame's blocks hand on to the next ones.
  HuffmanCode huffman_;
  bool have_huffman_ = false;
  FseCell literal_lengths_[512];
  FseCell offsets_[256];
  FseCell match_lengths_[512];
  uint8_t log_[3] = {};  // each table's accuracy log, by Table
  bool have_tables_ = false;
  uint32_t repeats_[3] = {};
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_ZSTD_STREAM_PREFIX_H_
