#include "plugin/archive/stored_frame.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qarvtc {
namespace {

constexpr size_t kBlock = size_t{128} << 10;
constexpr int kWindowLog = 17;  // the window: one block
constexpr size_t kHeaderSize = 4 + 1 + 1 + 4;  // magic, descriptor, window, content size
constexpr size_t kBlockHeaderSize = 3;
constexpr size_t kChecksumSize = 4;
constexpr size_t kSmallest = size_t{64} << 10;

void Put(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

bool LooksIncompressible(const uint8_t* p, size_t n) {
  if (n < kSmallest) return false;
  // A sample is enough to tell: the first kRun bytes of every kStride.
  constexpr size_t kStride = 2048;
  constexpr size_t kRun = 256;
  // Four tables, so that runs of one byte do not wait on one counter.
  uint32_t counts[4][256] = {};
  size_t sampled = 0;
  for (size_t at = 0; at + kRun <= n; at += kStride) {
    for (size_t i = at; i < at + kRun; i += 4) {
      ++counts[0][p[i]];
      ++counts[1][p[i + 1]];
      ++counts[2][p[i + 2]];
      ++counts[3][p[i + 3]];
    }
    sampled += kRun;
  }
  // entropy = log2(n) - sum(c * log2(c)) / n, plus the amount by which a
  // sample of this size falls short of it on average (Miller-Madow), so that
  // bytes with no pattern come out at 8 bits whatever the piece's size.
  double sum = 0;
  int seen = 0;
  for (int b = 0; b < 256; ++b) {
    const uint64_t c = uint64_t{counts[0][b]} + counts[1][b] + counts[2][b] + counts[3][b];
    if (c == 0) continue;
    ++seen;
    sum += static_cast<double>(c) * std::log2(static_cast<double>(c));
  }
  const double m = static_cast<double>(sampled);
  const double entropy = std::log2(m) - sum / m + (seen - 1) / (2 * m * std::log(2.0));
  return entropy >= 7.99;
}

size_t StoredFrameSize(uint64_t length) {
  const uint64_t blocks = std::max<uint64_t>(1, (length + kBlock - 1) / kBlock);
  return static_cast<size_t>(kHeaderSize + blocks * kBlockHeaderSize + length + kChecksumSize);
}

StoredFrame::StoredFrame(uint8_t* out, uint64_t length) : out_(out), length_(length) {
  Put(out_, 0xFD2FB528u, 4);
  // A 4-byte content size, not a single segment (the window follows), a
  // checksum, no dictionary.
  out_[4] = 0x84;
  out_[5] = (kWindowLog - 10) << 3;
  Put(out_ + 6, length_, 4);
  pos_ = kHeaderSize;
  if (length_ == 0) {
    Put(out_ + pos_, 1, 3);  // one empty raw block, the last
    pos_ += kBlockHeaderSize;
  }
}

void StoredFrame::Add(const uint8_t* p, size_t n) {
  hash_.Update(p, n);
  while (n > 0) {
    if (block_left_ == 0) {
      const uint64_t size = std::min<uint64_t>(kBlock, length_ - added_);
      const bool last = added_ + size == length_;
      Put(out_ + pos_, size << 3 | (last ? 1 : 0), 3);  // type 0: raw
      pos_ += kBlockHeaderSize;
      block_left_ = static_cast<size_t>(size);
    }
    const size_t take = std::min(n, block_left_);
    std::memcpy(out_ + pos_, p, take);
    pos_ += take;
    added_ += take;
    block_left_ -= take;
    p += take;
    n -= take;
  }
}

size_t StoredFrame::Finish() {
  Put(out_ + pos_, hash_.Digest(), 4);
  return pos_ + kChecksumSize;
}

}  // namespace qarvtc
