// Packing files into an archive, as PackFiles asks: a new archive is created;
// an existing one gets the new entries in front of the entries it already
// held, and loses the old entries the new ones replace. All or nothing: on
// any failure or abort the archive, or its absence, stays as it was.
#ifndef QARV_PLUGIN_ARCHIVE_OPS_PACK_H_
#define QARV_PLUGIN_ARCHIVE_OPS_PACK_H_

#include <string>
#include <vector>

#include "plugin/archive/work/progress.h"
#include "plugin/archive/zstd/compression_settings.h"

namespace qarvtc {

struct PackRequest {
  std::wstring archive;  // the archive's path; a relative one is taken from the current folder
  std::wstring sub_path; // the folder inside the archive the names go under (empty: the root)
  std::wstring src_path; // the folder the names are relative to
  // Names relative to src_path, as the host listed them; a name ending in '\'
  // is a directory (hosts list a folder's contents themselves).
  std::vector<std::wstring> names;
  int flags = 0;  // PK_PACK_SAVE_PATHS, PK_PACK_MOVE_FILES
};

// Returns a WCX result code: 0; E_NO_FILES (nothing to pack); E_EOPEN or
// E_EREAD (a source cannot be opened or read); E_UNKNOWN_FORMAT or
// E_BAD_ARCHIVE (the file at the archive's path is not a sound archive; it is
// left untouched); E_ECREATE, E_EWRITE, E_ECLOSE; E_EABORTED.
//
// When one list gives the same stored name twice (compared as Windows
// compares file names), the name listed last wins. With PK_PACK_MOVE_FILES
// the sources are deleted once the archive is in place: files first, then the
// listed folders that are empty by then, deepest first.
int Pack(const PackRequest& request, const CompressionSettings& settings, Progress& progress);

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_OPS_PACK_H_
