// The first kHeadBytes a zstd stream decodes to, read from the start of an
// input through libzstd's bufferless decoder, in memory fixed whatever the
// frames declare (StreamHeadMemory(), charged to the budget while it
// decodes): the decoder's context, one compressed block and the bytes it
// decodes to, and no window, since a block's matches reach back only into
// the bytes decoded before it, which are kept. Frames are decoded one after
// another, skippable ones passed over by a seek; a frame that ends before
// kHeadBytes are made is checked whole (its content size and checksum). The
// decoding stops after the block in which kHeadBytes are made: the rest of
// the stream is neither read nor checked. At most kHeadReadLimit bytes are
// read, and one more to tell whether the input goes on.
#ifndef QARV_PLUGIN_ARCHIVE_ZSTD_STREAM_HEAD_H_
#define QARV_PLUGIN_ARCHIVE_ZSTD_STREAM_HEAD_H_

#include <cstddef>
#include <cstdint>

#include "plugin/io/byte_io.h"

namespace qarvtc {

constexpr size_t kHeadBytes = 512;
// Frame and block headers and small blocks in the first 4 KiB, and the
// largest block a frame may hold.
constexpr size_t kHeadReadLimit = (size_t{4} << 10) + (size_t{128} << 10);

struct StreamHead {
  enum class Result {
    kFull,       // kHeadBytes were decoded
    kEnded,      // the input ends after whole frames, which decode to fewer
    kCut,        // the input ends inside a frame, fewer decoded so far
    kFar,        // fewer were decoded from kHeadReadLimit bytes, and the input goes on
    kBad,        // libzstd refuses what was read: damage, a dictionary, a window over the cap
    kNoMemory,   // the budget has no room for the decoder
    kReadError,
  };
  Result result = Result::kReadError;
  size_t size = 0;  // bytes decoded: kHeadBytes after kFull, fewer otherwise
  uint8_t bytes[kHeadBytes];
};

// Decodes the start of the stream that in holds from offset 0.
StreamHead ReadStreamHead(ByteInput& in);

// What ReadStreamHead charges to the budget while it decodes, whatever the
// input.
size_t StreamHeadMemory();

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_ZSTD_STREAM_HEAD_H_
