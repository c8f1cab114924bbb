// The packer's settings: the ini file a host names with PackSetDefaultParams,
// and its [qarvtc] section read afresh for every pack.
//   level    compression level, 1 to 19 (default 3)
//   threads  worker threads, 0 to 64; 0 means one per core (default 0)
// A missing file, key or a value that is not a whole number in range leaves
// that setting at its default. Section and key names are matched whatever
// their letter case, spaces around names and values do not count, and the
// file may be in UTF-16 (with its byte-order mark) or in any code page that
// keeps ASCII as it is.
#ifndef QARV_PLUGIN_WCX_SETTINGS_H_
#define QARV_PLUGIN_WCX_SETTINGS_H_

#include <string>

#include "plugin/archive/compression_settings.h"

namespace qarvtc {

// Names the ini file (empty: none). Safe from any thread.
void SetSettingsFile(const std::wstring& ini_path);

// The settings as the named ini file says now. Safe from any thread.
CompressionSettings CurrentSettings();

// The settings in an ini file (empty path: the defaults).
CompressionSettings ReadSettings(const std::wstring& ini_path);

}  // namespace qarvtc

#endif  // QARV_PLUGIN_WCX_SETTINGS_H_
