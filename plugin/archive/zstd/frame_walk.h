// Walking zstd frames by their frame and block headers alone, reading none of
// their compressed data: to measure frames without decoding them, to pass
// over them, or to take them whole for decoding elsewhere.
#ifndef QARV_PLUGIN_ARCHIVE_ZSTD_FRAME_WALK_H_
#define QARV_PLUGIN_ARCHIVE_ZSTD_FRAME_WALK_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "plugin/io/byte_io.h"
#include "plugin/archive/zstd/zstd_format.h"

namespace qarvtc {

// Compressed input as a frame's blocks are walked over it. Results are WCX
// result codes.
class BlockCursor {
 public:
  virtual ~BlockCursor() = default;
  // Copies up to n of the next bytes to p without moving past them: *got is
  // n unless the input ends first.
  virtual int Peek(uint8_t* p, size_t n, size_t* got) = 0;
  // Moves past the next n bytes.
  virtual int Pass(uint64_t n) = 0;
};

// Walks the rest of a frame whose header fh the cursor has just passed: its
// blocks and its checksum. 0 with the cursor just past the frame;
// E_BAD_DATA when a block header is damaged or missing, the raw and RLE
// blocks alone decode to more than the frame declares, or the blocks cannot
// hold that much (a compressed block holds at most fh.blockSizeMax); or what
// the cursor reports.
int WalkBlocks(const ZSTD_frameHeader& fh, BlockCursor& cursor);

// Walks the frames that start at offset by their headers: each must declare
// exactly frame_size bytes of content, except the last, which declares what
// is left of `content`. *end gets the offset just past the last of them. 0
// when they are all there and their blocks can hold what they declare (raw
// and RLE blocks at their size, compressed ones at most the frame's block
// size); E_BAD_DATA when a frame declares another size or none, is
// skippable, needs a dictionary or too large a window, has a damaged block
// structure or blocks that cannot hold its size, or runs past the end of the
// input; E_EREAD. Whether the blocks hold exactly what the frame declares
// only decoding tells (the decoder checks it), so a frame that lies about
// its size is damage inside that frame. With `starts`, it gets where each
// frame starts (also when the walk fails part of the way).
int WalkFrames(ByteInput& in, uint64_t offset, uint64_t content, uint64_t frame_size,
               uint64_t* end, std::vector<uint64_t>* starts = nullptr);

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_ZSTD_FRAME_WALK_H_
