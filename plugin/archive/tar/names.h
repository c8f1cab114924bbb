// Text conversions at the plug-in's edges. Inside, paths are wide strings and
// stored entry names UTF-8 with '/' between components; hosts see entry names
// with the system's separator ('\' on Windows) in the ANSI code page or in
// UTF-16.
#ifndef QARV_PLUGIN_ARCHIVE_TAR_NAMES_H_
#define QARV_PLUGIN_ARCHIVE_TAR_NAMES_H_

#include <string>

namespace qarvtc {

std::wstring AnsiToWide(const std::string& ansi);     // CP_ACP
std::string WideToAnsi(const std::wstring& wide);     // CP_ACP; unmappable: '?'
std::string WideToUtf8(const std::wstring& wide);
std::wstring Utf8ToWide(const std::string& utf8);     // invalid bytes: U+FFFD

// For the fixed-size name fields of the header records: the ANSI form of wide
// cut to at most max_bytes without splitting a character (*exact, when given,
// says whether it is all of wide, every character mapped).
std::string WideToAnsiFit(const std::wstring& wide, size_t max_bytes, bool* exact = nullptr);

// A stored name as hosts are shown it, in a form that no host can join to a
// folder and leave that folder by, and that keeps different names apart:
//  - leading '/' and '\', drive prefixes ("c:") and device prefixes
//    ("//?/", "\\.\") are dropped, as tar readers drop them;
//  - a ".." component (between '/' or '\' on any system) is shown as two
//    escaped dots, which no file system takes for the parent folder;
//  - bytes that are not UTF-8 are shown escaped, one character each;
//  - '/' becomes the system's separator.
// An escaped byte is the character U+F700 + byte, from the Private Use Area;
// a stored name that holds such characters as UTF-8 has their bytes escaped
// too, so that no two stored names are shown alike unless they differ only
// in the dropped prefix. Empty when nothing is left once the prefix is gone.
std::wstring ShownName(const std::string& stored);
// A host's relative name as stored: '\' and '/' become '/', escaped bytes
// become those bytes again, and leading or doubled separators and trailing
// ones are dropped. Undoes ShownName.
std::string HostToStored(const std::wstring& host);
// The stored name a host reaches an entry by, when it names the entry as it
// was shown: HostToStored(ShownName(stored)).
std::string ReachedName(const std::string& stored);

// A stored name in the form in which two names are the same when Windows
// would take them for the same file name: as shown, with '/' between
// components, upper-cased.
std::wstring NameKey(const std::string& stored);

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_TAR_NAMES_H_
