/*
 * Finds where zstd frames end by hopping from header to header. WalkFrames checks each frame
 * header against the size the caller's cut asks for, then hands the same cursor to WalkBlocks,
 * which steps over the blocks and the checksum. The cursor's offset links the two, so a frame is
 * looked for exactly where the one before it stopped.
 */
#include "plugin/archive/zstd/frame_walk.h"

#include <algorithm>

#include "wcx_results.h"

namespace qarvtc {
namespace {

// A cursor that reads the input at an offset of its own, with a positioned
// read each time, and passes bytes without reading them.
class OffsetCursor : public BlockCursor {
 public:
  OffsetCursor(ByteInput& in, uint64_t offset) : in_(in), offset_(offset) {}

  uint64_t offset() const { return offset_; }

  int Peek(uint8_t* p, size_t n, size_t* got) override {
    *got = 0;
    while (*got < n) {
      size_t more = 0;
      if (int rc = in_.ReadAt(offset_ + *got, p + *got, n - *got, &more)) return rc;
      if (more == 0) break;
      *got += more;
    }
    return 0;
  }

  // Does not notice the end of the input: WalkFrames compares the offset with the file size after
  // each frame.
  int Pass(uint64_t n) override {
    offset_ += n;
    return 0;
  }

 private:
  ByteInput& in_;
  uint64_t offset_;
};

}  // namespace

int WalkBlocks(const ZSTD_frameHeader& fh, BlockCursor& cursor) {
  uint64_t known = 0;     // decoded size of the raw and RLE blocks seen
  uint64_t capacity = 0;  // the most the blocks seen can decode to
  for (bool last = false; !last;) {
    uint8_t bytes[kBlockHeaderSize];
    size_t got = 0;
    if (int rc = cursor.Peek(bytes, sizeof bytes, &got)) return rc;
    BlockHeader block;
    if (got < sizeof bytes || !ParseBlockHeader(bytes, &block)) return E_BAD_DATA;
    known += block.decoded;
    // With a blockSizeMax of 131072, three compressed blocks can hold a declared 300000 bytes (up
    // to 393216), two cannot (262144).
    capacity += block.compressed ? fh.blockSizeMax : block.decoded;
    if (known > fh.frameContentSize) return E_BAD_DATA;
    last = block.last;
    if (int rc = cursor.Pass(kBlockHeaderSize + uint64_t{block.payload})) return rc;
  }
  if (capacity < fh.frameContentSize) return E_BAD_DATA;
  return fh.checksumFlag ? cursor.Pass(4) : 0;
}

int WalkFrames(ByteInput& in, uint64_t offset, uint64_t content, uint64_t frame_size,
               uint64_t* end, std::vector<uint64_t>* starts) {
  uint64_t file_size = 0;
  if (!in.Size(&file_size)) return E_EREAD;
  OffsetCursor cursor(in, offset);
  for (uint64_t total = 0; total < content;) {
    // A content of 9500 with a frame_size of 4000 asks for 4000, 4000 and 1500.
    const uint64_t expected = std::min(frame_size, content - total);
    if (starts) starts->push_back(cursor.offset());
    uint8_t head[ZSTD_FRAMEHEADERSIZE_MAX];
    size_t got = 0;
    if (int rc = cursor.Peek(head, sizeof head, &got)) return rc;
    ZSTD_frameHeader fh;
    if (ZSTD_getFrameHeader(&fh, head, got) != 0 || !Walkable(fh)) return E_BAD_DATA;
    if (fh.frameContentSize != expected) return E_BAD_DATA;
    cursor.Pass(fh.headerSize);
    if (int rc = WalkBlocks(fh, cursor)) return rc;
    // A last block's payload or a checksum that is cut off shows only here.
    if (cursor.offset() > file_size) return E_BAD_DATA;
    total += expected;
  }
  *end = cursor.offset();
  return 0;
}

}  // namespace qarvtc
