#include "plugin/archive/zstd/stream_prefix.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "plugin/archive/zstd/xxhash64.h"
#include "plugin/archive/zstd/zstd_format.h"

namespace qarvtc {
namespace {

using FseCell = StreamPrefix::FseCell;
using HuffmanCode = StreamPrefix::HuffmanCode;

uint32_t Le16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
uint32_t Le24(const uint8_t* p) { return Le16(p) | uint32_t{p[2]} << 16; }
uint32_t Le32(const uint8_t* p) { return Le24(p) | uint32_t{p[3]} << 24; }

// The index of the highest bit set in v > 0.
int HighBit(uint32_t v) { return std::bit_width(v) - 1; }

// A bitstream read from its end towards its start, as the Huffman streams,
// the Huffman weights and the sequences are: its last byte's highest set bit
// marks where it begins. Bits read past the start are what libzstd's 64-bit
// reader sees there: zeros after the stream's first bits while its window
// still reaches them, then its window over the first 8 bytes again; so that
// a stream it accepts although read past its start decodes the same here.
class BackwardBits {
 public:
  // False when the stream is empty or its last byte has no mark, unless
  // `unmarked` takes such a stream as all bits.
  bool Init(const uint8_t* p, size_t n, bool unmarked = false) {
    if (n == 0 || (p[n - 1] == 0 && !unmarked)) return false;
    p_ = p;
    n_ = n;
    left_ = p[n - 1] == 0 ? static_cast<int64_t>(8 * n) : static_cast<int64_t>(8 * (n - 1)) + HighBit(p[n - 1]);
    first_ = 0;
    for (size_t i = 0; i < 8 && i < n; ++i) first_ |= uint64_t{p[i]} << (8 * i);
    return true;
  }
  // The next `bits` bits (at most 32), without taking them.
  uint32_t Peek(int bits) const {
    if (bits == 0) return 0;
    if (left_ >= bits) {
      const uint64_t low = static_cast<uint64_t>(left_ - bits);
      const size_t at = static_cast<size_t>(low >> 3);
      uint64_t v = 0;
      for (size_t i = 0; i < 5 && at + i < n_; ++i) v |= uint64_t{p_[at + i]} << (8 * i);
      return static_cast<uint32_t>((v >> (low & 7)) & ((uint64_t{1} << bits) - 1));
    }
    const uint64_t consumed = static_cast<uint64_t>(64 - left_);
    return static_cast<uint32_t>(((first_ << (consumed & 63)) >> 1) >> ((63 - bits) & 63));
  }
  uint32_t Read(int bits) {
    const uint32_t v = Peek(bits);
    left_ -= bits;
    return v;
  }
  // Bits not read yet; below 0 once read past the start.
  int64_t left() const { return left_; }

 private:
  const uint8_t* p_ = nullptr;
  size_t n_ = 0;
  int64_t left_ = 0;
  uint64_t first_ = 0;
};

// A bitstream read forward from its first byte's lowest bit, as a table
// description is; bits past its end read as zeros.
class ForwardBits {
 public:
  ForwardBits(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  uint32_t Peek(int bits) const {
    uint64_t v = 0;
    const size_t at = pos_ >> 3;
    for (size_t i = 0; i < 5 && at + i < n_; ++i) v |= uint64_t{p_[at + i]} << (8 * i);
    return static_cast<uint32_t>((v >> (pos_ & 7)) & ((uint64_t{1} << bits) - 1));
  }
  void Skip(int bits) { pos_ += static_cast<size_t>(bits); }
  bool Over() const { return pos_ > 8 * n_; }
  size_t BytesUsed() const { return (pos_ + 7) / 8; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
};

constexpr int kMaxSymbols = 256;

// A table description at p[0, n): its accuracy log (at most max_log), and
// for each symbol up to the last present one its probability (-1: less than
// one) in norm[0, *symbols); *used gets its size in whole bytes.
bool ReadDistribution(const uint8_t* p, size_t n, int max_symbol, int max_log, int16_t* norm, int* symbols,
                      int* log, size_t* used) {
  if (n == 0) return false;
  ForwardBits bits(p, n);
  const int accuracy = static_cast<int>(bits.Peek(4)) + 5;
  bits.Skip(4);
  if (accuracy > max_log) return false;
  int remaining = (1 << accuracy) + 1;  // the points left, plus one
  int threshold = 1 << accuracy;
  int width = accuracy + 1;
  int s = 0;
  bool after_zero = false;
  std::fill(norm, norm + kMaxSymbols, int16_t{0});
  for (;;) {
    if (after_zero) {
      // Runs of zeros: 2-bit counts, a 3 saying that another follows.
      for (;;) {
        const uint32_t run = bits.Peek(2);
        bits.Skip(2);
        s += static_cast<int>(run);
        if (s > max_symbol) return false;
        if (run != 3) break;
      }
    }
    const int small_top = 2 * threshold - 1 - remaining;
    const uint32_t v = bits.Peek(width);
    int value;
    if (static_cast<int>(v & (threshold - 1)) < small_top) {
      value = static_cast<int>(v & (threshold - 1));
      bits.Skip(width - 1);
    } else {
      value = static_cast<int>(v & (2 * threshold - 1));
      if (value >= threshold) value -= small_top;
      bits.Skip(width);
    }
    const int proba = value - 1;
    remaining -= proba < 0 ? 1 : proba;
    norm[s++] = static_cast<int16_t>(proba);
    after_zero = proba == 0;
    if (remaining < threshold) {
      if (remaining <= 1) break;
      width = HighBit(static_cast<uint32_t>(remaining)) + 1;
      threshold = 1 << (width - 1);
    }
    if (s > max_symbol) return false;
  }
  if (remaining != 1 || bits.Over()) return false;
  *symbols = s;
  *log = accuracy;
  *used = bits.BytesUsed();
  return true;
}

// The decoding table of a distribution ReadDistribution read (or a
// predefined one), 1 << log states.
void BuildTable(const int16_t* norm, int symbols, int log, FseCell* table) {
  const uint32_t size = uint32_t{1} << log;
  uint32_t high = size - 1;
  uint16_t next[kMaxSymbols];
  // Symbols of less than one take a state each from the end.
  for (int s = 0; s < symbols; ++s) {
    if (norm[s] == -1) {
      table[high--].symbol = static_cast<uint8_t>(s);
      next[s] = 1;
    } else {
      next[s] = static_cast<uint16_t>(norm[s]);
    }
  }
  const uint32_t step = (size >> 1) + (size >> 3) + 3;
  uint32_t pos = 0;
  for (int s = 0; s < symbols; ++s) {
    for (int i = 0; i < norm[s]; ++i) {
      table[pos].symbol = static_cast<uint8_t>(s);
      do {
        pos = (pos + step) & (size - 1);
      } while (pos > high);
    }
  }
  for (uint32_t u = 0; u < size; ++u) {
    const uint32_t x = next[table[u].symbol]++;
    const int bits = log - HighBit(x);
    table[u].bits = static_cast<uint8_t>(bits);
    table[u].base = static_cast<uint16_t>((x << bits) - size);
  }
}

// The predefined distributions of literal lengths, offsets and match lengths.
constexpr int16_t kDefaultLiteralLengths[36] = {4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 2, 2,
                                                2, 2, 2, 2, 2, 2, 2, 3, 2, 1, 1, 1, 1, 1, -1, -1, -1, -1};
constexpr int16_t kDefaultOffsets[29] = {1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1,
                                         1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1};
constexpr int16_t kDefaultMatchLengths[53] = {1, 4, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                              1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                              1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1};

// Literal length and match length codes: the base, and the bits added.
constexpr uint32_t kLiteralBase[36] = {0,  1,  2,  3,  4,  5,  6,   7,   8,   9,    10,   11,
                                       12, 13, 14, 15, 16, 18, 20,  22,  24,  28,   32,   40,
                                       48, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
constexpr uint8_t kLiteralBits[36] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  1,  1,
                                      1, 1, 2, 2, 3, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr uint32_t kMatchBase[53] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  12,  13,   14,   15,   16,
                                     17, 18, 19, 20, 21, 22, 23, 24, 25,  26,  27,   28,   29,   30,
                                     31, 32, 33, 34, 35, 37, 39, 41, 43,  47,  51,   59,   67,   83,
                                     99, 131, 259, 515, 1027, 2051, 4099, 8195, 16387, 32771, 65539};
constexpr uint8_t kMatchBits[53] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1,
                                    2, 2, 3, 3, 4, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The deepest Huffman code libzstd decodes (one more bit than the format's
// encoders write).
constexpr int kHuffmanMaxBits = 12;

// The code of the weights of symbols 0 .. count-1 and of the last one, whose
// weight completes the sum to a power of 2.
bool BuildHuffman(const uint8_t* weights, int count, HuffmanCode* code) {
  uint32_t per_weight[kHuffmanMaxBits + 1] = {};
  uint32_t total = 0;
  for (int i = 0; i < count; ++i) {
    if (weights[i] > kHuffmanMaxBits) return false;
    per_weight[weights[i]]++;
    if (weights[i] > 0) total += uint32_t{1} << (weights[i] - 1);
  }
  if (total == 0) return false;
  const int max_bits = HighBit(total) + 1;
  if (max_bits > kHuffmanMaxBits) return false;
  const uint32_t rest = (uint32_t{1} << max_bits) - total;
  if (!std::has_single_bit(rest)) return false;
  const int last = HighBit(rest) + 1;
  per_weight[last]++;
  // The longest codes pair up: at least two of them, and an even number.
  if (per_weight[1] < 2 || per_weight[1] % 2 != 0) return false;
  code->max_bits = static_cast<uint8_t>(max_bits);
  code->first[1] = 0;
  code->start[1] = 0;
  for (int w = 1; w <= max_bits; ++w) {
    if (w < kHuffmanMaxBits) code->first[w + 1] = static_cast<uint16_t>(code->first[w] + per_weight[w]);
    code->start[w + 1] = static_cast<uint16_t>(code->start[w] + (per_weight[w] << (w - 1)));
  }
  uint16_t at[kHuffmanMaxBits + 1];
  std::copy(code->first, code->first + kHuffmanMaxBits + 1, at);
  for (int s = 0; s <= count; ++s) {
    const int w = s < count ? weights[s] : last;
    if (w > 0) code->sorted[at[w]++] = static_cast<uint8_t>(s);
  }
  return true;
}

// One Huffman stream decoding to `count` literals, of which the first
// `wanted` are decoded into dst. A lone stream decoded whole must end at its
// start; one of four need not, and may be read past its start, and one whose
// last byte is 0 is all bits: libzstd's fast four-stream decoder checks none
// of these, and decodes the bits past the start as BackwardBits reads them.
bool DecodeStream(const HuffmanCode& code, const uint8_t* p, size_t n, size_t count, size_t wanted, bool lone,
                  uint8_t* dst) {
  if (wanted == 0 && count > 0) return true;
  BackwardBits bits;
  if (!bits.Init(p, n, !lone)) return false;
  const int max_bits = code.max_bits;
  for (size_t i = 0; i < wanted; ++i) {
    const uint32_t v = bits.Peek(max_bits);
    int w = 1;
    while (v >= code.start[w + 1]) ++w;
    const int len = max_bits + 1 - w;
    // A lone stream's last code may run past its start, or leave bits a
    // second code would take: libzstd's two-symbol decoder takes both as
    // the end, so that they are taken here too.
    if (lone && (wanted == count && i + 1 == count ? bits.left() > kHuffmanMaxBits : bits.left() < len)) {
      return false;
    }
    bits.Read(len);
    dst[i] = code.sorted[code.first[w] + ((v - code.start[w]) >> (w - 1))];
  }
  return !lone || count > 0 || bits.left() == 0;
}

}  // namespace

struct StreamPrefix::Frame {
  size_t start;           // where its bytes begin in out_
  size_t block_max;       // the largest block, decoded or not
  uint64_t content_size;  // ZSTD_CONTENTSIZE_UNKNOWN when not declared
  bool checksum;
};

StreamPrefix::Result StreamPrefix::Decode(const uint8_t* in, size_t n) {
  made_ = 0;
  size_t pos = 0;
  for (;;) {
    if (pos == n) return Result::kEnded;
    const Result r = DecodeFrame(in, n, &pos);
    if (r != Result::kEnded) return r;
  }
}

StreamPrefix::Result StreamPrefix::DecodeFrame(const uint8_t* in, size_t n, size_t* pos) {
  ZSTD_frameHeader fh;
  const size_t r = ZSTD_getFrameHeader(&fh, in + *pos, n - *pos);
  if (ZSTD_isError(r)) return Result::kMalformed;
  if (r > 0) return Result::kCut;
  if (fh.frameType == ZSTD_skippableFrame) {
    // Its header's size is not in fh: the magic number and the size.
    if (n - *pos < ZSTD_SKIPPABLEHEADERSIZE || fh.frameContentSize > n - *pos - ZSTD_SKIPPABLEHEADERSIZE) {
      return Result::kCut;
    }
    *pos += ZSTD_SKIPPABLEHEADERSIZE + static_cast<size_t>(fh.frameContentSize);
    return Result::kEnded;
  }
  if (fh.dictID != 0 || fh.windowSize > uint64_t{1} << kWindowLogMax) return Result::kRefused;
  const Frame frame{made_, fh.blockSizeMax, fh.frameContentSize, fh.checksumFlag != 0};
  repeats_[0] = 1;
  repeats_[1] = 4;
  repeats_[2] = 8;
  have_huffman_ = false;
  have_tables_ = false;
  size_t p = *pos + fh.headerSize;
  bool empty_last = false;
  for (bool last = false; !last;) {
    if (n - p < kBlockHeaderSize) return Result::kCut;
    const uint32_t header = Le24(in + p);
    p += kBlockHeaderSize;
    last = header & 1;
    const uint32_t type = (header >> 1) & 3;
    const size_t size = header >> 3;
    if (type == 3) return Result::kMalformed;
    // libzstd skips a block with no bytes after its header, of any type.
    const size_t payload = type == 1 ? 1 : size;
    empty_last = payload == 0;
    // A block too large is known once all its bytes are there.
    if (size > frame.block_max) return payload <= n - p ? Result::kMalformed : Result::kCut;
    const size_t room = kPrefixBytes - made_;
    if (type == 0) {  // raw: taken in part when the input ends in it
      const size_t have = std::min(size, n - p);
      std::memcpy(out_ + made_, in + p, std::min(have, room));
      made_ += std::min(have, room);
      if (made_ == kPrefixBytes) return Result::kFull;
      if (have < size) return Result::kCut;
      p += size;
    } else if (type == 1) {  // one byte, repeated
      if (p == n) return Result::kCut;
      std::memset(out_ + made_, in[p], std::min(size, room));
      made_ += std::min(size, room);
      if (made_ == kPrefixBytes) return Result::kFull;
      p += 1;
    } else if (size > 0) {
      if (size > n - p) return Result::kCut;
      const Step step = DecodeCompressed(frame, in + p, size);
      if (step == Step::kFull) return Result::kFull;
      if (step == Step::kBad) return Result::kMalformed;
      p += size;
    }
    if (frame.content_size != ZSTD_CONTENTSIZE_UNKNOWN && made_ - frame.start > frame.content_size) {
      return Result::kMalformed;
    }
  }
  if (frame.checksum) {
    if (n - p < 4) return Result::kCut;
    Xxh64 hash;
    hash.Update(out_ + frame.start, made_ - frame.start);
    if (static_cast<uint32_t>(hash.Digest()) != Le32(in + p)) return Result::kMalformed;
    p += 4;
  }
  // libzstd checks the declared size at the end of a frame's last block,
  // and not when that block is empty: a frame it takes whole is whole here
  // too.
  if (frame.content_size != ZSTD_CONTENTSIZE_UNKNOWN && !empty_last &&
      made_ - frame.start != frame.content_size) {
    return Result::kMalformed;
  }
  *pos = p;
  return Result::kEnded;
}

StreamPrefix::Step StreamPrefix::DecodeCompressed(const Frame& frame, const uint8_t* p, size_t size) {
  size_t used = 0;
  size_t literals = 0;
  const Step step = DecodeLiterals(frame, p, size, &used, &literals);
  if (step != Step::kOn) return step;
  return DecodeSequences(frame, p + used, size - used, literals);
}

// The literals section: its header says the type, how many literals it
// makes and, when Huffman-coded, how many bytes it takes.
StreamPrefix::Step StreamPrefix::DecodeLiterals(const Frame& frame, const uint8_t* p, size_t size, size_t* used,
                                                size_t* count) {
  if (size < 1) return Step::kBad;
  const int type = p[0] & 3;
  const int format = (p[0] >> 2) & 3;
  const size_t room = kPrefixBytes - made_;
  if (type < 2) {  // raw or one byte repeated
    const size_t header = format == 1 ? 2 : format == 3 ? 3 : 1;
    if (size < header) return Step::kBad;
    *count = header == 1 ? p[0] >> 3 : header == 2 ? (p[0] >> 4) + (p[1] << 4) : (p[0] >> 4) + (p[1] << 4) + (p[2] << 12);
    if (*count > frame.block_max) return Step::kBad;
    const size_t wanted = std::min(*count, room);
    if (type == 0) {
      if (*count > size - header) return Step::kBad;
      std::memcpy(literals_, p + header, wanted);
      *used = header + *count;
    } else {
      if (size - header < 1) return Step::kBad;
      std::memset(literals_, p[header], wanted);
      *used = header + 1;
    }
    return Step::kOn;
  }
  // Huffman-coded, with a code of its own or the frame's last one.
  const size_t header = format < 2 ? 3 : format == 2 ? 4 : 5;
  const int width = format < 2 ? 10 : format == 2 ? 14 : 18;
  const bool four = format != 0;
  if (size < header) return Step::kBad;
  uint64_t fields = 0;
  for (size_t i = 0; i < header; ++i) fields |= uint64_t{p[i]} << (8 * i);
  const uint64_t mask = (uint64_t{1} << width) - 1;
  *count = static_cast<size_t>((fields >> 4) & mask);
  const size_t packed = static_cast<size_t>((fields >> (4 + width)) & mask);
  if (*count > frame.block_max || packed > size - header) return Step::kBad;
  const uint8_t* q = p + header;
  size_t left = packed;
  if (type == 2) {
    size_t tree = 0;
    if (!ReadHuffmanCode(q, left, &tree)) return Step::kBad;
    have_huffman_ = true;
    q += tree;
    left -= tree;
  } else if (!have_huffman_) {
    return Step::kBad;
  }
  *used = header + packed;
  return DecodeHuffman(q, left, four, *count, std::min(*count, room));
}

bool StreamPrefix::ReadHuffmanCode(const uint8_t* p, size_t size, size_t* used) {
  if (size < 1) return false;
  uint8_t weights[kMaxSymbols];
  int count = 0;
  if (p[0] >= 128) {  // 4-bit weights, two to a byte
    count = p[0] - 127;
    const size_t bytes = static_cast<size_t>(count + 1) / 2;
    if (bytes > size - 1) return false;
    for (int i = 0; i < count; ++i) weights[i] = i % 2 == 0 ? p[1 + i / 2] >> 4 : p[1 + i / 2] & 15;
    *used = 1 + bytes;
    return BuildHuffman(weights, count, &huffman_);
  }
  // The weights FSE-coded in p[0] bytes: two states taking turns over one
  // table, until the stream is read past its start; the other state's
  // symbol is then the last.
  const size_t length = p[0];
  if (length > size - 1) return false;
  int16_t norm[kMaxSymbols];
  int symbols = 0;
  int log = 0;
  size_t described = 0;
  if (!ReadDistribution(p + 1, length, kMaxSymbols - 1, 6, norm, &symbols, &log, &described)) return false;
  FseCell table[64];
  BuildTable(norm, symbols, log, table);
  BackwardBits bits;
  if (!bits.Init(p + 1 + described, length - described)) return false;
  uint32_t state[2];
  state[0] = bits.Read(log);
  state[1] = bits.Read(log);
  for (int turn = 0;; turn ^= 1) {
    // At most 255 weights: the last symbol's is not written.
    if (count > kMaxSymbols - 3) return false;
    const FseCell& cell = table[state[turn]];
    weights[count++] = cell.symbol;
    state[turn] = cell.base + bits.Read(cell.bits);
    if (bits.left() < 0) {
      weights[count++] = table[state[turn ^ 1]].symbol;
      break;
    }
  }
  *used = 1 + length;
  return BuildHuffman(weights, count, &huffman_);
}

StreamPrefix::Step StreamPrefix::DecodeHuffman(const uint8_t* p, size_t size, bool four, size_t count,
                                               size_t wanted) {
  if (!four) return DecodeStream(huffman_, p, size, count, wanted, true, literals_) ? Step::kOn : Step::kBad;
  // Four streams, each of a quarter of the literals (the last may have up
  // to 3 fewer), after a table of the first three's sizes.
  if (count < 6 || size < 6) return Step::kBad;
  const size_t s1 = Le16(p);
  const size_t s2 = Le16(p + 2);
  const size_t s3 = Le16(p + 4);
  if (s1 + s2 + s3 > size - 6) return Step::kBad;
  const size_t lengths[4] = {s1, s2, s3, size - 6 - s1 - s2 - s3};
  const size_t quarter = (count + 3) / 4;
  const uint8_t* stream = p + 6;
  for (size_t i = 0; i < 4; ++i) {
    const size_t first = i * quarter;
    const size_t n = i < 3 ? quarter : count - 3 * quarter;
    const size_t take = wanted > first ? std::min(n, wanted - first) : 0;
    if (!DecodeStream(huffman_, stream, lengths[i], n, take, false, take > 0 ? literals_ + first : literals_)) {
      return Step::kBad;
    }
    stream += lengths[i];
  }
  return Step::kOn;
}

StreamPrefix::Step StreamPrefix::ReadTable(Table t, int mode, const uint8_t* p, size_t size, size_t* used) {
  static constexpr int kMaxSymbol[3] = {35, 31, 52};
  static constexpr int kMaxLog[3] = {9, 8, 9};
  FseCell* const tables[3] = {literal_lengths_, offsets_, match_lengths_};
  FseCell* table = tables[t];
  *used = 0;
  switch (mode) {
    case 0: {  // predefined
      const int16_t* defaults = t == kLiteralLengths ? kDefaultLiteralLengths
                                : t == kOffsets      ? kDefaultOffsets
                                                     : kDefaultMatchLengths;
      const int symbols = t == kLiteralLengths ? 36 : t == kOffsets ? 29 : 53;
      log_[t] = t == kOffsets ? 5 : 6;
      BuildTable(defaults, symbols, log_[t], table);
      return Step::kOn;
    }
    case 1:  // one symbol for every sequence
      if (size < 1 || p[0] > kMaxSymbol[t]) return Step::kBad;
      table[0] = FseCell{0, p[0], 0};
      log_[t] = 0;
      *used = 1;
      return Step::kOn;
    case 2: {
      int16_t norm[kMaxSymbols];
      int symbols = 0;
      int log = 0;
      if (!ReadDistribution(p, size, kMaxSymbol[t], kMaxLog[t], norm, &symbols, &log, used)) return Step::kBad;
      log_[t] = static_cast<uint8_t>(log);
      BuildTable(norm, symbols, log, table);
      return Step::kOn;
    }
    default:  // the table of the frame's last block with sequences
      return have_tables_ ? Step::kOn : Step::kBad;
  }
}

StreamPrefix::Step StreamPrefix::DecodeSequences(const Frame& frame, const uint8_t* p, size_t size,
                                                 size_t literals) {
  // The literals decoded are those the output can take.
  size_t taken = 0;  // literals the sequences copied
  auto copy_literals = [&](size_t n) {
    const size_t from = taken;
    taken += n;
    for (size_t i = 0; i < n && made_ < kPrefixBytes; ++i) out_[made_++] = literals_[from + i];
  };
  auto finish = [&]() {
    copy_literals(literals - taken);
    return made_ == kPrefixBytes ? Step::kFull : Step::kOn;
  };
  if (size < 1) return Step::kBad;
  size_t sequences = p[0];
  size_t at = 1;
  if (p[0] == 255) {
    if (size < 3) return Step::kBad;
    sequences = Le16(p + 1) + 0x7F00;
    at = 3;
  } else if (p[0] >= 128) {
    if (size < 2) return Step::kBad;
    sequences = ((p[0] - 128u) << 8) + p[1];
    at = 2;
  }
  if (sequences == 0) return at == size ? finish() : Step::kBad;
  if (at == size) return Step::kBad;
  // The two low bits are reserved: libzstd does not look at them.
  const uint8_t modes = p[at++];
  for (int t = kLiteralLengths; t <= kMatchLengths; ++t) {
    size_t used = 0;
    if (ReadTable(static_cast<Table>(t), (modes >> (6 - 2 * t)) & 3, p + at, size - at, &used) != Step::kOn) {
      return Step::kBad;
    }
    at += used;
  }
  have_tables_ = true;
  BackwardBits bits;
  if (!bits.Init(p + at, size - at)) return Step::kBad;
  uint32_t ll_state = bits.Read(log_[kLiteralLengths]);
  uint32_t of_state = bits.Read(log_[kOffsets]);
  uint32_t ml_state = bits.Read(log_[kMatchLengths]);
  for (size_t i = 0; i < sequences; ++i) {
    const FseCell ll_cell = literal_lengths_[ll_state];
    const FseCell of_cell = offsets_[of_state];
    const FseCell ml_cell = match_lengths_[ml_state];
    const uint64_t offset_value = (uint64_t{1} << of_cell.symbol) + bits.Read(of_cell.symbol);
    const size_t match = kMatchBase[ml_cell.symbol] + bits.Read(kMatchBits[ml_cell.symbol]);
    const size_t length = kLiteralBase[ll_cell.symbol] + bits.Read(kLiteralBits[ll_cell.symbol]);
    if (i + 1 < sequences) {
      ll_state = ll_cell.base + bits.Read(ll_cell.bits);
      ml_state = ml_cell.base + bits.Read(ml_cell.bits);
      of_state = of_cell.base + bits.Read(of_cell.bits);
    }
    if (length > literals - taken) return Step::kBad;
    copy_literals(length);
    if (made_ == kPrefixBytes) return Step::kFull;
    // The offset, and the three last ones brought up to date.
    uint64_t offset;
    if (offset_value > 3) {
      offset = offset_value - 3;
      repeats_[2] = repeats_[1];
      repeats_[1] = repeats_[0];
    } else {
      const size_t which = static_cast<size_t>(offset_value) - (length > 0 ? 1 : 0);
      if (which == 0) {
        offset = repeats_[0];
      } else {
        offset = which == 3 ? repeats_[0] - uint64_t{1} : repeats_[which];
        if (which != 1) repeats_[2] = repeats_[1];
        repeats_[1] = repeats_[0];
      }
    }
    if (offset == 0 || offset > made_ - frame.start) return Step::kBad;
    repeats_[0] = static_cast<uint32_t>(offset);
    for (size_t j = 0; j < match && made_ < kPrefixBytes; ++j, ++made_) out_[made_] = out_[made_ - offset];
    if (made_ == kPrefixBytes) return Step::kFull;
  }
  // libzstd takes a stream read past its start as read whole.
  if (bits.left() > 0) return Step::kBad;
  return finish();
}

}  // namespace qarvtc
