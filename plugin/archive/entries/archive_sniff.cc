#include "plugin/archive/entries/archive_sniff.h"

#include <cstdint>

#include "plugin/archive/tar/tar_header.h"
#include "plugin/archive/zstd/stream_head.h"
#include "plugin/archive/zstd/zstd_format.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

// Whether the file starts with a zstd magic number: files that do not are
// judged without the decoder's memory.
bool StartsWithMagic(ByteInput& in) {
  uint8_t magic[4];
  size_t have = 0;
  if (!in.Seek(0)) return false;
  while (have < sizeof magic) {
    size_t got = 0;
    if (in.ReadSome(magic + have, sizeof magic - have, &got) != 0 || got == 0) return false;
    have += got;
  }
  return IsZstdMagic(magic);
}

}  // namespace

static_assert(kHeadBytes == kTarBlock, "the decoded head is the first tar block");

bool LooksLikeArchive(ByteInput& in) {
  if (!StartsWithMagic(in)) return false;
  const StreamHead head = ReadStreamHead(in);
  switch (head.result) {
    case StreamHead::Result::kFull: {
      const int rc = JudgeFirstBlock(head.bytes);
      return rc == 0 || rc == E_END_ARCHIVE;
    }
    // Frames that decode to nothing for that long are no archive any writer
    // makes, but the reader takes them: opening the file tells.
    case StreamHead::Result::kFar:
      return true;
    // The stream ends short of a tar block, is damaged or needs what the
    // reader refuses, or could not be read.
    case StreamHead::Result::kEnded:
    case StreamHead::Result::kCut:
    case StreamHead::Result::kBad:
    case StreamHead::Result::kNoMemory:
    case StreamHead::Result::kReadError:
      return false;
  }
  return false;
}

}  // namespace qarvtc
