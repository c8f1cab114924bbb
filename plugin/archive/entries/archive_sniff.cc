#include "plugin/archive/entries/archive_sniff.h"

#include <algorithm>
#include <cstdint>

#include "plugin/archive/work/memory_budget.h"
#include "plugin/archive/tar/tar_header.h"
#include "plugin/archive/zstd/zstd_format.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

// The decoded bytes are kept in one buffer, so that every block finds what
// it refers to before it: the first tar block, and room for one more zstd
// block after less than that. The frame's declared window plays no part:
// nothing past this is ever decoded.
constexpr size_t kDecodedRoom = kTarBlock + ZSTD_BLOCKSIZE_MAX;

// Reads the file's first kSniffBytes into `part`; `*cut` tells whether the
// file goes on after them.
bool ReadPart(ByteInput& in, uint8_t* part, size_t* n, bool* cut) {
  *n = 0;
  *cut = false;
  if (!in.Seek(0)) return false;
  while (*n < kSniffBytes) {
    size_t got = 0;
    if (!in.ReadSome(part + *n, kSniffBytes - *n, &got)) return false;
    if (got == 0) return true;
    *n += got;
  }
  uint8_t more;
  size_t got = 0;
  if (!in.ReadSome(&more, 1, &got)) return false;
  *cut = got > 0;
  return true;
}

}  // namespace

bool LooksLikeArchive(ByteInput& in) {
  uint8_t part[kSniffBytes];
  size_t n = 0;
  bool cut = false;
  if (!ReadPart(in, part, &n, &cut) || n < 4 || !IsZstdMagic(part)) return false;
  // The frames are decoded block by block into the buffer, as zstd's
  // buffer-less decoder does it: it checks every header, block, content size
  // and checksum as the streaming one does, but takes no window of its own.
  DecoderPtr dctx(ZSTD_createDCtx_advanced(BudgetedZstdMemory()));
  BudgetBuffer decoded;
  if (!dctx || !decoded.Reserve(kDecodedRoom)) return false;
  size_t pos = 0;   // of the part, what the decoder took
  size_t made = 0;  // decoded bytes
  bool in_frame = false;
  while (made < kTarBlock) {
    if (!in_frame) {
      // The stream ends here, or goes on past the part looked at.
      if (pos == n) return cut;
      ZSTD_frameHeader fh;
      const size_t r = ZSTD_getFrameHeader(&fh, part + pos, n - pos);
      if (ZSTD_isError(r)) return false;
      if (r > 0) return cut;  // the header is not whole in the part
      // A frame the reader refuses is no archive it reads.
      if (fh.frameType == ZSTD_frame && !(fh.dictID == 0 && fh.windowSize <= uint64_t{1} << kWindowLogMax)) {
        return false;
      }
      if (ZSTD_isError(ZSTD_decompressBegin(dctx.get()))) return false;
      in_frame = true;
    }
    const size_t want = ZSTD_nextSrcSizeToDecompress(dctx.get());
    if (want == 0) {
      in_frame = false;
      continue;
    }
    // A raw block may be taken in part; anything else needs all its bytes.
    const size_t give = std::min(want, n - pos);
    if (give == 0) return cut;
    const size_t r =
        ZSTD_decompressContinue(dctx.get(), decoded.data() + made, kDecodedRoom - made, part + pos, give);
    if (ZSTD_isError(r)) return give < want && cut;
    pos += give;
    made += r;
  }
  const int rc = JudgeFirstBlock(decoded.data());
  return rc == 0 || rc == E_END_ARCHIVE;
}

}  // namespace qarvtc
