/*
 * Sets up zstd contexts and reads frame and block headers without decoding anything. The byte
 * parsers rely on the caller for enough bytes at p; only DeclaredSize is given a length.
 */
#include "plugin/archive/zstd/zstd_format.h"

#include "plugin/archive/work/memory_budget.h"

namespace qarvtc {

DecoderPtr NewDecoder() {
  DecoderPtr d(ZSTD_createDCtx_advanced(BudgetedZstdMemory()));
  if (d) ZSTD_DCtx_setParameter(d.get(), ZSTD_d_windowLogMax, kWindowLogMax);
  return d;
}

CCtxPtr NewEncoder(int level) {
  CCtxPtr c(ZSTD_createCCtx_advanced(BudgetedZstdMemory()));
  if (!c) return c;
  size_t r = ZSTD_CCtx_setParameter(c.get(), ZSTD_c_compressionLevel, level);
  // Each setting is tried only if the one before succeeded, so one failure ends in a null encoder.
  if (!ZSTD_isError(r)) r = ZSTD_CCtx_setParameter(c.get(), ZSTD_c_checksumFlag, 1);
  if (!ZSTD_isError(r)) r = ZSTD_CCtx_setParameter(c.get(), ZSTD_c_contentSizeFlag, 1);
  if (ZSTD_isError(r)) c.reset();
  return c;
}

uint64_t DeclaredSize(const uint8_t* p, size_t n) {
  ZSTD_frameHeader fh;
  // Nonzero is either an error or the number of bytes needed; both count as unknown.
  if (ZSTD_getFrameHeader(&fh, p, n) != 0) return ZSTD_CONTENTSIZE_UNKNOWN;
  // For a skippable frame frameContentSize holds the payload length, which is not decoded output.
  return fh.frameType == ZSTD_skippableFrame ? 0 : fh.frameContentSize;
}

bool IsZstdMagic(const uint8_t* p) {
  uint32_t magic = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                   uint32_t{p[3]} << 24;
  return magic == ZSTD_MAGICNUMBER ||
         (magic & ZSTD_MAGIC_SKIPPABLE_MASK) == ZSTD_MAGIC_SKIPPABLE_START;
}

bool Walkable(const ZSTD_frameHeader& fh) {
  return fh.frameType == ZSTD_frame && fh.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN &&
         fh.dictID == 0 && fh.windowSize <= (uint64_t{1} << kWindowLogMax);
}

// Bit 0: last block; bits 1-2: type; bits 3-23: size.
bool ParseBlockHeader(const uint8_t* p, BlockHeader* block) {
  enum { kRaw = 0, kRle = 1, kCompressed = 2 };
  uint32_t header = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
  uint32_t type = (header >> 1) & 3;
  // Bytes 35 04 00 give 0x435: last block, type 2 (compressed), size 134.
  uint32_t size = header >> 3;
  if (type > kCompressed || size > ZSTD_BLOCKSIZE_MAX) return false;
  block->last = header & 1;
  block->compressed = type == kCompressed;
  block->decoded = type == kCompressed ? 0 : size;
  // An RLE block stores one byte, repeated size times.
  block->payload = type == kRle ? 1 : size;
  return true;
}

}  // namespace qarvtc
