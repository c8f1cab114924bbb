// Text conversions at the plug-in's edges. Inside, paths are wide strings and
// stored entry names UTF-8 with '/' between components; hosts see entry names
// with the system's separator ('\' on Windows) in the ANSI code page or in
// UTF-16.
#ifndef QARV_PLUGIN_ARCHIVE_NAMES_H_
#define QARV_PLUGIN_ARCHIVE_NAMES_H_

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

// A stored name as hosts see it: '/' becomes '\'.
std::wstring StoredToHost(const std::string& stored);
// A host's relative name as stored: '\' and '/' become '/', and leading or
// doubled separators and trailing ones are dropped.
std::string HostToStored(const std::wstring& host);

// A stored name in the form in which two names are the same when Windows
// would take them for the same file name: UTF-16, upper-cased.
std::wstring NameKey(const std::string& stored);

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_NAMES_H_
