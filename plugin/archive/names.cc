#include "plugin/archive/names.h"

namespace qarvtc {

namespace {

std::wstring ToWide(UINT code_page, const std::string& bytes) {
  if (bytes.empty()) return {};
  int n = MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                              0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
  return wide;
}

// Unmappable characters become the code page's default character; best-fit
// mappings are refused, so that no character turns into a separator or a dot
// it was not.
// *mapped, when given, says whether every character had a mapping.
std::string FromWide(UINT code_page, const std::wstring& wide, bool* mapped = nullptr) {
  if (mapped) *mapped = true;
  if (wide.empty()) return {};
  const bool utf8 = code_page == CP_UTF8;
  DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL defaulted = FALSE;
  BOOL* used_default = utf8 || !mapped ? nullptr : &defaulted;
  int n = WideCharToMultiByte(code_page, flags, wide.data(), static_cast<int>(wide.size()), nullptr,
                              0, nullptr, used_default);
  std::string bytes(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(code_page, flags, wide.data(), static_cast<int>(wide.size()), bytes.data(),
                      n, nullptr, nullptr);
  if (mapped) *mapped = !defaulted;
  return bytes;
}

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }

}  // namespace

std::wstring AnsiToWide(const std::string& ansi) { return ToWide(CP_ACP, ansi); }
std::string WideToAnsi(const std::wstring& wide) { return FromWide(CP_ACP, wide); }
std::wstring Utf8ToWide(const std::string& utf8) { return ToWide(CP_UTF8, utf8); }
std::string WideToUtf8(const std::wstring& wide) { return FromWide(CP_UTF8, wide); }

std::string WideToAnsiFit(const std::wstring& wide, size_t max_bytes, bool* exact) {
  bool mapped = true;
  std::string whole = FromWide(CP_ACP, wide, &mapped);
  if (exact) *exact = mapped && whole.size() <= max_bytes;
  if (whole.size() <= max_bytes) return whole;
  std::string fit;
  for (size_t i = 0; i < wide.size();) {
    size_t len = IsHighSurrogate(wide[i]) && i + 1 < wide.size() ? 2 : 1;
    std::string one = WideToAnsi(wide.substr(i, len));
    if (fit.size() + one.size() > max_bytes) break;
    fit += one;
    i += len;
  }
  return fit;
}

std::wstring WideFit(const std::wstring& wide, size_t max_units) {
  if (wide.size() <= max_units) return wide;
  size_t n = max_units;
  if (n > 0 && IsHighSurrogate(wide[n - 1])) --n;
  return wide.substr(0, n);
}

std::wstring StoredToHost(const std::string& stored) {
  std::wstring host = Utf8ToWide(stored);
  for (wchar_t& c : host) {
    if (c == L'/') c = L'\\';
  }
  return host;
}

std::string HostToStored(const std::wstring& host) {
  std::wstring stored;
  stored.reserve(host.size());
  for (wchar_t c : host) {
    if (c == L'\\' || c == L'/') {
      if (!stored.empty() && stored.back() != L'/') stored += L'/';
    } else {
      stored += c;
    }
  }
  if (!stored.empty() && stored.back() == L'/') stored.pop_back();
  return WideToUtf8(stored);
}

std::wstring NameKey(const std::string& stored) {
  std::wstring wide = Utf8ToWide(stored);
  if (wide.empty()) return wide;
  int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(),
                        static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr, 0);
  std::wstring key(n > 0 ? n : 0, L'\0');
  if (n <= 0 || LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(),
                              static_cast<int>(wide.size()), key.data(), n, nullptr, nullptr,
                              0) != n) {
    return wide;
  }
  return key;
}

}  // namespace qarvtc
