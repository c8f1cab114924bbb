#include "plugin/archive/entries/tar_frame_check.h"

#include "plugin/archive/tar/tar_header.h"
#include "plugin/archive/zstd/verify_frame.h"
#include "plugin/archive/zstd/zstd_format.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

// Whether the frame at offset carries a content checksum. A header that
// cannot be read says no: the decoder then reports what is wrong with it.
bool HasChecksum(ByteInput& in, uint64_t offset) {
  uint8_t head[ZSTD_FRAMEHEADERSIZE_MAX];
  size_t have = 0;
  if (!in.Seek(offset)) return false;
  while (have < sizeof head) {
    size_t got = 0;
    if (in.ReadSome(head + have, sizeof head - have, &got) != 0 || got == 0) break;
    have += got;
  }
  ZSTD_frameHeader fh;
  return ZSTD_getFrameHeader(&fh, head, have) == 0 && fh.checksumFlag;
}

// Reads the tar headers of the frame's content from where one is due, passing
// over the data between them, until the content ends (a header or data that
// goes on into the next frame is that frame's to check) or the tar end comes:
// what follows the end is not read as tar, only decoded.
int CheckHeaders(FrameContent& content, uint64_t next_header) {
  int rc = content.Skip(next_header);
  while (rc == 0) {
    TarEntry entry;
    rc = ReadHeader(content, &entry);
    if (rc == 0) {
      rc = content.Skip(PaddedSize(entry.stored_size));
    } else if (rc == E_END_ARCHIVE) {
      rc = ReadEnd(content);
      if (rc == 0) return 0;
    }
  }
  if (content.ran_out()) return 0;
  return rc == E_BAD_ARCHIVE ? E_BAD_DATA : rc;
}

}  // namespace

int CheckTarFrame(ByteInput& in, uint64_t frame, uint64_t next_header,
                  const std::atomic<bool>* cancel) {
  if (HasChecksum(in, frame)) return VerifyFrame(in, frame, cancel);
  FrameContent content(in, frame, cancel);
  return CheckHeaders(content, next_header);
}

}  // namespace qarvtc
