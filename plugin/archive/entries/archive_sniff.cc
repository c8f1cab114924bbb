#include "plugin/archive/entries/archive_sniff.h"

#include <cstdint>

#include "plugin/archive/tar/tar_header.h"
#include "plugin/archive/zstd/stream_prefix.h"
#include "plugin/archive/zstd/zstd_format.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

static_assert(kPrefixBytes == kTarBlock, "the decoded prefix is the first tar block");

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
  // The first tar block is decoded from the part alone, on the stack: no
  // window, no libzstd context, nothing the frames declare makes it larger.
  StreamPrefix prefix;
  switch (prefix.Decode(part, n)) {
    case StreamPrefix::Result::kFull: {
      const int rc = JudgeFirstBlock(prefix.bytes());
      return rc == 0 || rc == E_END_ARCHIVE;
    }
    // The stream ends before a whole tar block, or goes on past the part
    // looked at: if the file goes on, opening it tells.
    case StreamPrefix::Result::kEnded:
    case StreamPrefix::Result::kCut:
      return cut;
    // Damage, or a frame the reader refuses, is no archive it reads.
    case StreamPrefix::Result::kMalformed:
    case StreamPrefix::Result::kRefused:
      return false;
  }
  return false;
}

}  // namespace qarvtc
