// Reading an archive entry by entry: the zstd-compressed tar stream of a
// .qarv file (or any .tar.zst), its file and directory entries, and their
// data tested, extracted or handed on.
#ifndef QARV_PLUGIN_ARCHIVE_READER_H_
#define QARV_PLUGIN_ARCHIVE_READER_H_

#include <memory>
#include <string>

#include "plugin/progress.h"
#include "plugin/tar_header.h"
#include "plugin/win_file.h"
#include "plugin/zstd_stream.h"

namespace qarvtc {

// Results are WCX result codes.
class ArchiveReader {
 public:
  ArchiveReader();
  ~ArchiveReader();

  // 0, E_EOPEN (cannot open the file), E_UNKNOWN_FORMAT (not a zstd tar
  // stream: not zstd, or its first decoded block is no tar header),
  // E_BAD_ARCHIVE (damaged at its start), E_EREAD. An archive that holds only
  // its end blocks opens as an empty one.
  int Open(const std::wstring& path);

  // Moves to the next file or directory entry, passing over the rest of the
  // current one and over entries of other types. 0 with *entry filled;
  // E_END_ARCHIVE after the last; E_BAD_ARCHIVE; E_EREAD.
  int Next(TarEntry* entry);

  // The current entry's data, piece by piece: 0 with *got > 0, then 0 with
  // *got == 0 once all of it has been read and verified; E_BAD_DATA when it is
  // damaged or shorter than its header says.
  int ReadData(void* buf, size_t n, size_t* got);

  // Test and Extract act on the entry that Next returned last, and ReadData
  // reads its data; without one they give E_NOT_SUPPORTED.

  // Decodes and verifies the current entry's data, writing nothing.
  int Test(Progress& progress);

  // Writes the current entry to target: data into a temporary file beside it,
  // renamed into place only once complete and verified, then its time and
  // read-only attribute set. A directory entry creates nothing (hosts create
  // folders). On any failure or abort no file is left behind: E_ECREATE,
  // E_EWRITE, E_BAD_DATA, E_EABORTED.
  int Extract(const std::wstring& target, Progress& progress);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_READER_H_
