// Zstd frames that store their content as it is, in raw blocks: for data
// that does not compress, the frame the encoder would make at any level,
// made without running it. LooksIncompressible is the cheap look that picks
// such data: a byte histogram whose entropy leaves the encoder nothing to
// gain from coding the bytes.
#ifndef QARV_PLUGIN_ARCHIVE_STORED_FRAME_H_
#define QARV_PLUGIN_ARCHIVE_STORED_FRAME_H_

#include <cstddef>
#include <cstdint>

#include "plugin/archive/xxhash64.h"

namespace qarvtc {

// Whether n bytes look like data that does not compress: the entropy of
// their bytes is within 0.01 bits of 8 bits per byte. Few bytes say too
// little: fewer than 64 KiB never look so.
bool LooksIncompressible(const uint8_t* p, size_t n);

// The size of a stored frame of `length` content bytes (under 4 GiB).
size_t StoredFrameSize(uint64_t length);

// Writes one stored frame into a buffer, its content given in pieces: a
// header declaring the content size, a checksum and a window of 128 KiB (raw
// blocks refer to nothing before them, so a decoder needs no more); raw
// blocks of 128 KiB (the last one shorter); the checksum.
class StoredFrame {
 public:
  // `out` holds StoredFrameSize(length) bytes.
  StoredFrame(uint8_t* out, uint64_t length);
  // Appends content; all of it comes to `length` bytes.
  void Add(const uint8_t* p, size_t n);
  // Once `length` bytes came: ends the frame with its checksum and returns
  // its size.
  size_t Finish();

 private:
  uint8_t* const out_;
  const uint64_t length_;
  size_t pos_ = 0;            // bytes of the frame written
  uint64_t added_ = 0;        // content bytes added
  size_t block_left_ = 0;     // content bytes that still fit the open block
  Xxh64 hash_;
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_STORED_FRAME_H_
