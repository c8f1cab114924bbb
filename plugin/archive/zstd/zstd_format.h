// What the zstd framing reads in frame and block headers, and the contexts
// every part uses: decoders with the window cap that bounds their memory,
// encoders that end frames with their checksum, both charged to the memory
// budget; a frame's declared size, the magic numbers, and block headers one
// by one.
#ifndef QARV_PLUGIN_ARCHIVE_ZSTD_ZSTD_FORMAT_H_
#define QARV_PLUGIN_ARCHIVE_ZSTD_ZSTD_FORMAT_H_

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_frameHeader, ZSTD_getFrameHeader
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qarvtc {

// The largest window a frame may ask for: bounds a decoder's memory.
constexpr int kWindowLogMax = 27;

struct DCtxDeleter {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};
using DecoderPtr = std::unique_ptr<ZSTD_DCtx, DCtxDeleter>;
struct CCtxDeleter {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
using CCtxPtr = std::unique_ptr<ZSTD_CCtx, CCtxDeleter>;

// A decoder with the window cap; null when there is no memory for it.
DecoderPtr NewDecoder();
// An encoder at this level that writes the content size, when known, and a
// checksum into every frame; null when there is no memory for it or the
// level is refused.
CCtxPtr NewEncoder(int level);

// The decoded size that the frame starting at p declares (0 for a skippable
// frame, which decodes to nothing); ZSTD_CONTENTSIZE_UNKNOWN when it declares
// none or its header is not whole in the n bytes.
uint64_t DeclaredSize(const uint8_t* p, size_t n);

// Whether the 4 bytes at p are the magic number of a frame or of a skippable
// frame.
bool IsZstdMagic(const uint8_t* p);

// Whether a frame with this header can be walked by its block headers: one
// that declares its size, needs no dictionary and a window the cap allows.
bool Walkable(const ZSTD_frameHeader& fh);

// Every block starts with a header of this many bytes.
constexpr size_t kBlockHeaderSize = 3;

// A block header: whether the block is the frame's last, and its sizes.
struct BlockHeader {
  bool last = false;
  bool compressed = false;
  uint32_t decoded = 0;  // the decoded size of a raw or RLE block; 0 when compressed
  uint32_t payload = 0;  // the bytes that follow the header
};

// False when the kBlockHeaderSize bytes at p are no valid block header.
bool ParseBlockHeader(const uint8_t* p, BlockHeader* block);

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_ZSTD_ZSTD_FORMAT_H_
