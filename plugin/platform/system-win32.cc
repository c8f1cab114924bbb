#include "plugin/platform/system.h"

#include <windows.h>

namespace qarvtc {

uint64_t MonotonicMs() { return GetTickCount64(); }

void SleepMs(uint32_t ms) { Sleep(ms); }

bool ToLocalTime(uint64_t filetime, LocalTime* local) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(filetime);
  ft.dwHighDateTime = static_cast<DWORD>(filetime >> 32);
  SYSTEMTIME utc, here;
  if (!FileTimeToSystemTime(&ft, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &here)) {
    return false;
  }
  *local = {here.wYear, here.wMonth, here.wDay, here.wHour, here.wMinute, here.wSecond};
  return true;
}

namespace {

UINT WindowsCodePage(CodePage code_page) { return code_page == CodePage::kUtf8 ? CP_UTF8 : CP_ACP; }

}  // namespace

std::wstring ToWide(CodePage code_page, const std::string& bytes) {
  if (bytes.empty()) return {};
  const UINT cp = WindowsCodePage(code_page);
  int n = MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
  return wide;
}

// Best-fit mappings are refused, so that no character turns into a
// separator or a dot it was not.
std::string FromWide(CodePage code_page, const std::wstring& wide, bool* mapped) {
  if (mapped) *mapped = true;
  if (wide.empty()) return {};
  const UINT cp = WindowsCodePage(code_page);
  const bool utf8 = cp == CP_UTF8;
  DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL defaulted = FALSE;
  BOOL* used_default = utf8 || !mapped ? nullptr : &defaulted;
  int n = WideCharToMultiByte(cp, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, used_default);
  std::string bytes(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(cp, flags, wide.data(), static_cast<int>(wide.size()), bytes.data(), n,
                      nullptr, nullptr);
  if (mapped) *mapped = !defaulted;
  return bytes;
}

std::wstring FileNameKey(const std::wstring& name) {
  if (name.empty()) return name;
  int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.data(),
                        static_cast<int>(name.size()), nullptr, 0, nullptr, nullptr, 0);
  std::wstring key(n > 0 ? n : 0, L'\0');
  if (n <= 0 || LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.data(),
                              static_cast<int>(name.size()), key.data(), n, nullptr, nullptr,
                              0) != n) {
    return name;
  }
  return key;
}

const std::string& AccountNames::User(uint32_t) {
  static const std::string kNone;
  return kNone;
}

const std::string& AccountNames::Group(uint32_t) {
  static const std::string kNone;
  return kNone;
}

}  // namespace qarvtc
