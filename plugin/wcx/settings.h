// The packer's settings: the ini file a host names with PackSetDefaultParams,
// and its [qarvtc] section read afresh for every pack, or, while no file is
// named, what the options dialog kept for the session.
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

#include "plugin/archive/zstd/compression_settings.h"

namespace qarvtc {

// Names the ini file (empty: none). Safe from any thread.
void SetSettingsFile(const std::wstring& ini_path);

// The ini file named (empty: none).
std::wstring SettingsFile();

// The settings as the named ini file says now; without a file, the defaults
// or what SaveSettings kept. Safe from any thread.
CompressionSettings CurrentSettings();

// The settings in an ini file (empty path: the defaults).
CompressionSettings ReadSettings(const std::wstring& ini_path);

// Saves settings in range: into the named ini file (WriteSettings), or, while
// none is named, for the rest of the session. Empty on success, else why not,
// for a person to read; nothing changes then.
std::wstring SaveSettings(const CompressionSettings& settings);

// Sets level= and threads= in the [qarvtc] section of an ini file, where a
// reader takes them: the first line of each key is replaced, a missing key is
// added to the first section of that name, and a file without one (or no
// file) gets the section at its end. Every other line, the file's encoding
// (UTF-16 or bytes, a UTF-8 mark) and its line ends stay as they were. The
// new file takes the old one's place in one step. Empty on success, else why
// not; the file is as it was then.
std::wstring WriteSettings(const std::wstring& ini_path, const CompressionSettings& settings);

}  // namespace qarvtc

#endif  // QARV_PLUGIN_WCX_SETTINGS_H_
