// A new version of an archive: written into a temporary file in the archive's
// own folder, then flushed and moved over the old archive in one step. Until
// that step the old archive, or its absence, stays exactly as it was; a
// rewrite that is not committed removes its temporary file.
#ifndef QARV_PLUGIN_REWRITE_H_
#define QARV_PLUGIN_REWRITE_H_

#include <functional>
#include <memory>
#include <string>

#include "plugin/archive_reader.h"
#include "plugin/archive_writer.h"
#include "plugin/progress.h"
#include "plugin/win_file.h"
#include "plugin/zstd_stream.h"

namespace qarvtc {

// A path made absolute against the current folder (GetFullPathNameW); the
// path itself when it cannot be.
std::wstring FullPath(const std::wstring& path);

// A stored name in the form in which two names are the same when Windows
// would take them for the same file name: UTF-16, upper-cased.
std::wstring NameKey(const std::string& stored);

// Results are WCX result codes.
class ArchiveRewrite {
 public:
  ArchiveRewrite();
  ~ArchiveRewrite();
  ArchiveRewrite(const ArchiveRewrite&) = delete;
  ArchiveRewrite& operator=(const ArchiveRewrite&) = delete;

  // Opens the archive at full_path when one is there and creates the
  // temporary file beside it. E_EOPEN when it cannot be opened (or is missing
  // and must_exist), E_UNKNOWN_FORMAT when the file there is not an archive,
  // E_BAD_ARCHIVE when it is damaged at its start, E_ECREATE when the
  // temporary file cannot be made.
  int Begin(const std::wstring& full_path, bool must_exist, const CompressionSettings& settings);

  // Where the new entries go.
  ArchiveWriter& writer();

  // Copies the old archive's entries for which keep(stored name) is true,
  // re-encoded, after whatever has been written so far. Nothing when there
  // was no old archive. E_BAD_ARCHIVE, E_BAD_DATA when it is damaged.
  int CopyOld(const std::function<bool(const std::string&)>& keep, Progress& progress);

  // Ends the archive, flushes it and moves it over the old one.
  // E_EABORTED when the host asks to stop at the last report; E_EWRITE,
  // E_ECLOSE, E_ECREATE (the archive could not be replaced).
  int Commit(Progress& progress);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_REWRITE_H_
