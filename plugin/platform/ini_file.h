// Keys of one section of an ini file, read and set the way the system's own
// programs do it, so that the plug-in shares its host's ini file with the
// host. Section and key names match whatever their letter case, spaces around
// names and values do not count, and a value's surrounding quotes are
// dropped.
//
// Windows: the system's profile functions (GetPrivateProfileStringW,
// WritePrivateProfileStringW), which hosts use themselves. The system reads
// and writes the file under its own lock, key by key, so a key that the host
// writes at the same moment is kept; the file is rewritten where it stands,
// in the encoding it has, as the system lays it out.
//
// POSIX systems have no such functions. The file is read whole, its new text
// made, and the new file takes the old one's place in one step: every other
// line, the encoding (UTF-16 with its byte-order mark, or bytes, a UTF-8 mark
// kept) and the line ends stay as they were, and a failure leaves the old
// file. A change another program makes to the file between that read and
// that step is lost.
#ifndef QARV_PLUGIN_PLATFORM_INI_FILE_H_
#define QARV_PLUGIN_PLATFORM_INI_FILE_H_

#include <string>
#include <utility>
#include <vector>

namespace qarvtc {

// The value of key in the section, with every character outside ASCII as
// '\x7f' (the plug-in's values are whole numbers); empty when there is no
// such key, no file, or the file cannot be read.
std::string IniValue(const std::wstring& path, const char* section, const char* key);

// Sets each key (name, ASCII value) in the section: the first line of a key
// is replaced, a missing key is added to the first section of that name, and
// a file without one (or no file) gets the section at its end. Empty on
// success, else why not, for a person to read.
std::wstring SetIniValues(const std::wstring& path, const char* section,
                          const std::vector<std::pair<const char*, std::string>>& keys);

}  // namespace qarvtc

#endif  // QARV_PLUGIN_PLATFORM_INI_FILE_H_
