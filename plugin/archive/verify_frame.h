// A check of one zstd frame on its own, apart from any reader: whether it
// decodes whole and its checksum matches.
#ifndef QARV_PLUGIN_ARCHIVE_VERIFY_FRAME_H_
#define QARV_PLUGIN_ARCHIVE_VERIFY_FRAME_H_

#include <atomic>
#include <cstdint>

#include "plugin/archive/byte_io.h"

namespace qarvtc {

// Decodes the one frame that starts at offset to its end, discarding the
// output, with a decoder of its own and the readers' window cap: safe on
// another thread than any ZstdReader, over an input of its own. 0 when the
// frame decodes whole and its checksum (when it has one) matches, and for a
// skippable frame; E_BAD_DATA when it is damaged, cut short or no frame;
// E_NOT_SUPPORTED when its window is too large; E_EREAD; E_NO_MEMORY;
// E_EABORTED once *cancel is true (looked at between pieces of input).
int VerifyFrame(ByteInput& in, uint64_t offset, const std::atomic<bool>* cancel = nullptr);

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_VERIFY_FRAME_H_
