// The check of one zstd frame of a tar stream on its own, apart from the
// reader that walks the stream: for an entry that ends inside a frame it
// shares with others, whose verdict comes only when the frame is decoded to
// its end.
//
// What a frame proves depends on how it was written. A frame with a content
// checksum proves every byte in it: it must decode whole and match. libzstd
// writes no checksum unless asked, so archives that peers write often carry
// none; such a frame proves only what its structure shows: it must decode
// whole, and every tar header that starts in it must pass its own checksum.
// The bytes of file data in a frame without a checksum are proved by nothing.
#ifndef QARV_PLUGIN_ARCHIVE_ENTRIES_TAR_FRAME_CHECK_H_
#define QARV_PLUGIN_ARCHIVE_ENTRIES_TAR_FRAME_CHECK_H_

#include <atomic>
#include <cstdint>

#include "plugin/io/byte_io.h"

namespace qarvtc {

// Checks the frame that starts at file offset `frame`, in which a tar header
// is due `next_header` bytes into its content (the headers before that point
// were read by whoever asks). Safe on another thread, over an input of its
// own. 0 when the frame passes; E_BAD_DATA when it is damaged, cut short or
// no frame, or a header in it fails; E_NOT_SUPPORTED when its window is too
// large; E_EREAD; E_NO_MEMORY; E_EABORTED once *cancel is true.
int CheckTarFrame(ByteInput& in, uint64_t frame, uint64_t next_header,
                  const std::atomic<bool>* cancel = nullptr);

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_ENTRIES_TAR_FRAME_CHECK_H_
