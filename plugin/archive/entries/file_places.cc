/*
 * Decodes one zstd frame whole into a budget-charged buffer, then replays it as a byte stream. A
 * HeldBytes refers to its HeldFrame without copying, so the frame must outlive it and not be
 * loaded again while it is being read. Its three reading calls advance one shared position.
 */
#include "plugin/archive/entries/file_places.h"

#include <algorithm>
#include <cstring>

#include "plugin/archive/zstd/verify_frame.h"
#include "plugin/archive/zstd/zstd_format.h"
#include "wcx_results.h"

namespace qarvtc {

namespace {

// The held content's first room; it doubles as the frame turns out larger.
constexpr size_t kFirstRoom = size_t{1} << 20;

}  // namespace

// Clearing held_ first makes every failure return leave Holds false. The buffer itself stays, so a
// later frame can reuse its room.
int HeldFrame::Load(ByteInput& in, uint64_t frame, size_t max) {
  held_ = false;
  size_ = 0;
  uint8_t head[ZSTD_FRAMEHEADERSIZE_MAX];
  size_t got = 0;
  if (int rc = in.ReadAt(frame, head, sizeof head, &got)) return rc;
  ZSTD_frameHeader fh;
  if (ZSTD_getFrameHeader(&fh, head, got) != 0) return E_BAD_DATA;
  if (fh.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN && fh.frameContentSize > max) {
    bytes_.Free();
    return E_NO_MEMORY;
  }
  FrameContent content(in, frame);
  size_t size = 0;
  for (;;) {
    if (size == bytes_.capacity()) {
      if (size >= max) {
        // Full at its most: the frame fits only when nothing follows.
        uint8_t more = 0;
        int rc = content.ReadSome(&more, 1, &got);
        if (rc == 0 && got == 0) break;
        bytes_.Free();
        // A zero rc here means the probe got a byte, so the content is longer than max.
        return rc ? rc : E_NO_MEMORY;
      }
      // With the default max, an empty buffer asks for 1 MiB, then 2, 4, 8 and 16.
      const size_t room = std::min(max, std::max(kFirstRoom, 2 * bytes_.capacity()));
      if (!bytes_.Grow(room, size)) {
        bytes_.Free();
        return E_NO_MEMORY;
      }
    }
    int rc = content.ReadSome(bytes_.data() + size, bytes_.capacity() - size, &got);
    if (rc == 0 && got == 0) break;
    if (rc) {
      bytes_.Free();
      return rc;
    }
    size += got;
  }
  size_ = size;
  frame_ = frame;
  checked_ = fh.checksumFlag != 0;
  held_ = true;
  return 0;
}

HeldBytes::HeldBytes(const HeldFrame& frame, uint64_t offset)
    : frame_(frame), position_(offset) {}

int HeldBytes::ReadSome(void* buf, size_t n, size_t* got) {
  *got = 0;
  // The starting offset is not checked against the size, so this test also keeps the subtraction
  // below from wrapping.
  if (position_ >= frame_.size()) return 0;
  *got = static_cast<size_t>(std::min<uint64_t>(n, frame_.size() - position_));
  std::memcpy(buf, frame_.data() + position_, *got);
  position_ += *got;
  return 0;
}

int HeldBytes::Read(void* buf, size_t n) {
  if (n == 0) return 0;
  if (position_ >= frame_.size()) return E_END_ARCHIVE;
  // With 10 bytes held, reading 3 at position 8 copies nothing and moves to 10, so the next read
  // reports the end.
  if (frame_.size() - position_ < n) {
    position_ = frame_.size();
    return E_BAD_DATA;
  }
  std::memcpy(buf, frame_.data() + position_, n);
  position_ += n;
  return 0;
}

int HeldBytes::Skip(uint64_t n) {
  if (n == 0) return 0;
  if (position_ >= frame_.size()) return E_END_ARCHIVE;
  // Comparing with what is left avoids position_ + n, which could overflow for a huge n.
  if (frame_.size() - position_ < n) {
    position_ = frame_.size();
    return E_BAD_DATA;
  }
  position_ += n;
  return 0;
}

}  // namespace qarvtc
