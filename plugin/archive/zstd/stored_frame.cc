#include "plugin/archive/zstd/stored_frame.h"

#include <cstring>

#include "plugin/archive/zstd/zstd_format.h"

namespace qarvtc {
namespace {

constexpr int kStoredWindowLog = 17;
static_assert(size_t{1} << kStoredWindowLog == kStoredWindow);
// Magic, descriptor, window, a 4-byte content size.
constexpr size_t kStoredHeaderSize = 4 + 1 + 1 + 4;

void Put(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Whether the blocks from `at` to the frame's last are all raw and lie
// within `size`.
bool AllRaw(const uint8_t* frame, size_t at, size_t size) {
  for (;;) {
    BlockHeader block;
    if (size - at < kBlockHeaderSize || !ParseBlockHeader(frame + at, &block) ||
        block.compressed || block.payload != block.decoded) {
      return false;
    }
    at += kBlockHeaderSize;
    if (block.payload > size - at) return false;
    at += block.payload;
    if (block.last) return true;
  }
}

}  // namespace

size_t DeclareStoredWindow(uint8_t* frame, size_t size, size_t capacity) {
  ZSTD_frameHeader fh;
  if (ZSTD_getFrameHeader(&fh, frame, size) != 0 || fh.frameType != ZSTD_frame ||
      fh.dictID != 0 || fh.windowSize <= kStoredWindow ||
      fh.frameContentSize > UINT32_MAX || !AllRaw(frame, fh.headerSize, size)) {
    return size;
  }
  const size_t body = size - fh.headerSize;
  if (kStoredHeaderSize + body > capacity) return size;
  // The encoder's header is usually as long as this one (a window byte and a
  // 4-byte content size): the blocks then stay where they are.
  if (fh.headerSize != kStoredHeaderSize) {
    std::memmove(frame + kStoredHeaderSize, frame + fh.headerSize, body);
  }
  Put(frame, ZSTD_MAGICNUMBER, 4);
  // A 4-byte content size, not a single segment (the window follows), the
  // checksum flag as it was, no dictionary.
  frame[4] = static_cast<uint8_t>(0x80 | (fh.checksumFlag ? 0x04 : 0));
  frame[5] = (kStoredWindowLog - 10) << 3;
  Put(frame + 6, fh.frameContentSize, 4);
  return kStoredHeaderSize + body;
}

}  // namespace qarvtc
