// A new version of an archive: written into a temporary file in the archive's
// own folder, then flushed and moved over the old archive in one step. Until
// that step the old archive, or its absence, stays exactly as it was; a
// rewrite that is not committed removes its temporary file. The old entries
// that are kept are copied as they were stored, whatever their type. The file
// replaced is the one the archive's path leads to (a symbolic link to it
// stays a link), and the new file has its permissions, owner and marks
// (File::AdoptTraits).
#ifndef QARV_PLUGIN_ARCHIVE_OPS_REWRITE_H_
#define QARV_PLUGIN_ARCHIVE_OPS_REWRITE_H_

#include <functional>
#include <memory>
#include <string>

#include "plugin/archive/entries/archive_writer.h"
#include "plugin/archive/work/progress.h"
#include "plugin/archive/zstd/compression_settings.h"
#include "plugin/archive/tar/tar_header.h"

namespace qarvtc {

// Results are WCX result codes.
class ArchiveRewrite {
 public:
  ArchiveRewrite();
  ~ArchiveRewrite();
  ArchiveRewrite(const ArchiveRewrite&) = delete;
  ArchiveRewrite& operator=(const ArchiveRewrite&) = delete;

  // Takes the archive's lock (waiting for another writer, see
  // archive_lock.h), opens the archive at full_path when one is there and
  // creates the temporary file beside it, removing leftovers of killed runs.
  // E_EOPEN when it cannot be opened (or is missing and must_exist),
  // E_UNKNOWN_FORMAT when the file there is not an archive, E_BAD_ARCHIVE
  // when it is damaged at its start, E_ECREATE when the lock or the
  // temporary file cannot be had, E_EABORTED when the host stops the wait.
  int Begin(const std::wstring& full_path, bool must_exist, const CompressionSettings& settings,
            Progress& progress);

  // Tells `see` the name of each of the old archive's entries (none when
  // there was no old archive), in a pass of their own before CopyOld;
  // CopyOld walks none of the frames again. E_BAD_ARCHIVE when it is
  // damaged.
  int OldNames(const std::function<void(const std::string&)>& see);

  // Where the new entries go.
  ArchiveWriter& writer();

  // Copies the old archive's entries for which keep(entry) is true, byte for
  // byte as they were stored, after whatever has been written so far; what is
  // dropped is checked, global headers stay, and hard links keep their bytes
  // (carry_over.h). Nothing when there was no old archive. E_BAD_ARCHIVE,
  // E_BAD_DATA when it is damaged.
  int CopyOld(const std::function<bool(const TarEntry&)>& keep, Progress& progress);

  // Ends the archive and moves it into place. It is flushed to disk first
  // when it replaces an old archive, or when `durable` (the caller deletes
  // the sources next); a brand-new archive has nothing old to lose and skips
  // the flush. E_EABORTED when the host asks to stop at the last report;
  // E_EWRITE, E_ECLOSE, E_ECREATE (the archive could not be put in place).
  int Commit(Progress& progress, bool durable = false);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_OPS_REWRITE_H_
