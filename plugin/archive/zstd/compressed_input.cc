#include "plugin/archive/zstd/compressed_input.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "wcx_results.h"

namespace qarvtc {
namespace {

// Compressed input is read in pieces this large, or as large as the whole
// input when that is smaller (but not below the least).
constexpr size_t kInBufferSize = size_t{2} << 20;
constexpr size_t kLeastInBuffer = size_t{64} << 10;

}  // namespace

CompressedInput::CompressedInput(ByteInput& in) : in_(in) {}

int CompressedInput::StartAt(uint64_t offset) {
  if (!buf_) {
    uint64_t size = 0;
    capacity_ = in_.Size(&size) && size < kInBufferSize
                    ? std::max(static_cast<size_t>(size), kLeastInBuffer)
                    : kInBufferSize;
    buf_.reset(new (std::nothrow) uint8_t[capacity_]);
  }
  if (!buf_) return E_NO_MEMORY;
  // A jump among the bytes held (to the next frame of an archive of many
  // small ones) reads nothing again.
  if (end_ > 0 && offset <= file_pos_ && file_pos_ - offset <= end_) {
    pos_ = end_ - static_cast<size_t>(file_pos_ - offset);
    return 0;
  }
  pos_ = end_ = 0;
  file_pos_ = offset;
  eof_ = false;
  return in_.Seek(offset) ? 0 : E_EREAD;
}

bool CompressedInput::CopyHeld(uint64_t offset, void* dst, size_t n) const {
  const uint64_t held_from = file_pos_ - end_;
  if (!buf_ || offset < held_from || offset > file_pos_ || n > file_pos_ - offset) return false;
  std::memcpy(dst, buf_.get() + (offset - held_from), n);
  return true;
}

int CompressedInput::Fill() {
  if (eof_) return 0;
  if (pos_ == end_) {
    pos_ = end_ = 0;
  } else if (end_ == capacity_) {
    std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  size_t got = 0;
  if (int rc = in_.ReadSome(buf_.get() + end_, capacity_ - end_, &got)) return rc;
  end_ += got;
  file_pos_ += got;
  eof_ = got == 0;
  return 0;
}

int CompressedInput::Ensure(size_t want) {
  while (buffered() < want && !eof_) {
    if (int rc = Fill()) return rc;
  }
  return 0;
}

int CompressedInput::CopyOut(size_t n, uint8_t* dst) {
  while (n > 0) {
    if (pos_ == end_) {
      if (int rc = Fill()) return rc;
      if (pos_ == end_) return E_BAD_DATA;
    }
    size_t k = std::min(n, buffered());
    std::memcpy(dst, data(), k);
    dst += k;
    pos_ += k;
    n -= k;
  }
  return 0;
}

int CompressedInput::Peek(uint8_t* p, size_t n, size_t* got) {
  if (int rc = Ensure(n)) return rc;
  *got = std::min(n, buffered());
  std::memcpy(p, data(), *got);
  return 0;
}

int CompressedInput::Pass(uint64_t n) {
  if (n <= buffered()) {
    pos_ += n;
    return 0;
  }
  uint64_t target = file_pos_ + (n - buffered());
  if (!file_size_known_) {
    if (!in_.Size(&file_size_)) return E_EREAD;
    file_size_known_ = true;
  }
  if (target > file_size_) return E_BAD_DATA;
  if (!in_.Seek(target)) return E_EREAD;
  file_pos_ = target;
  pos_ = end_ = 0;
  eof_ = false;
  return 0;
}

}  // namespace qarvtc
