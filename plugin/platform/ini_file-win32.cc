#include "plugin/platform/ini_file.h"

#include <windows.h>

namespace qarvtc {

namespace {

// Values longer than this are no value of the plug-in's: they are taken as
// absent rather than read in part.
constexpr DWORD kMaxValue = 64;

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

}  // namespace

std::string IniValue(const std::wstring& path, const char* section, const char* key) {
  wchar_t value[kMaxValue + 1];
  const DWORD n = GetPrivateProfileStringW(Wide(section).c_str(), Wide(key).c_str(), L"", value,
                                           kMaxValue + 1, path.c_str());
  // A value cut to fit the buffer comes back kMaxValue characters long.
  if (n >= kMaxValue) return {};
  std::string ascii;
  for (DWORD i = 0; i < n; ++i) ascii += value[i] < 0x80 ? static_cast<char>(value[i]) : '\x7f';
  return ascii;
}

std::wstring SetIniValues(const std::wstring& path, const char* section,
                          const std::vector<std::pair<const char*, std::string>>& keys) {
  for (const auto& [name, value] : keys) {
    if (!WritePrivateProfileStringW(Wide(section).c_str(), Wide(name).c_str(),
                                    Wide(value).c_str(), path.c_str())) {
      return L"cannot write " + Quoted(path) + L" (Windows error " +
             std::to_wstring(GetLastError()) + L")";
    }
  }
  return {};
}

}  // namespace qarvtc
