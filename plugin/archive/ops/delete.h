// Removing entries from an archive, as DeleteFiles asks. The archive is
// rewritten without them with the same safety as packing: on any failure or
// abort it stays exactly as it was.
#ifndef QARV_PLUGIN_ARCHIVE_OPS_DELETE_H_
#define QARV_PLUGIN_ARCHIVE_OPS_DELETE_H_

#include <string>
#include <vector>

#include "plugin/archive/work/progress.h"
#include "plugin/archive/zstd/compression_settings.h"

namespace qarvtc {

// names as hosts list them: "dir\file" removes that entry (a file or a
// folder), "dir\" the folder's own entry, "dir\*.*" the folder with
// everything below it, and "*.*" everything. Names compare as Windows
// compares file names; names not in the archive are passed over.
// Returns a WCX result code: 0; E_NO_FILES for an empty list; E_EOPEN when
// there is no archive; E_UNKNOWN_FORMAT, E_BAD_ARCHIVE, E_BAD_DATA;
// E_ECREATE, E_EWRITE, E_ECLOSE; E_EABORTED.
int DeleteEntries(const std::wstring& archive, const std::vector<std::wstring>& names,
                  const CompressionSettings& settings, Progress& progress);

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_OPS_DELETE_H_
