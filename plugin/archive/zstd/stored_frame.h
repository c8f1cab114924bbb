// Zstd frames that store their content as it is, in raw blocks: what the
// encoder writes for data it cannot shrink. Raw blocks refer to nothing
// before them, so such a frame needs a window of no more than one block,
// whatever window the encoder declared for the matches it looked for.
#ifndef QARV_PLUGIN_ARCHIVE_ZSTD_STORED_FRAME_H_
#define QARV_PLUGIN_ARCHIVE_ZSTD_STORED_FRAME_H_

#include <cstddef>
#include <cstdint>

namespace qarvtc {

// The window a stored frame declares: one block, 128 KiB.
constexpr size_t kStoredWindow = size_t{128} << 10;

// The frame the encoder wrote at `frame`, `size` bytes, in a buffer of
// `capacity` bytes. When its blocks are all raw and it declares a window
// wider than kStoredWindow, its header is rewritten to declare that window
// (content size, checksum and blocks kept as they are; the blocks move when
// the header's length changes, by at most 4 bytes, which must fit
// `capacity`). Returns the frame's size, unchanged for any other frame.
size_t DeclareStoredWindow(uint8_t* frame, size_t size, size_t capacity);

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_ZSTD_STORED_FRAME_H_
