#include "plugin/archive/names.h"

#include "plugin/platform/system.h"

namespace qarvtc {

namespace {

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }

}  // namespace

std::wstring AnsiToWide(const std::string& ansi) { return ToWide(CodePage::kAnsi, ansi); }
std::string WideToAnsi(const std::wstring& wide) { return FromWide(CodePage::kAnsi, wide); }
std::wstring Utf8ToWide(const std::string& utf8) { return ToWide(CodePage::kUtf8, utf8); }
std::string WideToUtf8(const std::wstring& wide) { return FromWide(CodePage::kUtf8, wide); }

std::string WideToAnsiFit(const std::wstring& wide, size_t max_bytes, bool* exact) {
  bool mapped = true;
  std::string whole = FromWide(CodePage::kAnsi, wide, &mapped);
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

std::wstring StoredToHost(const std::string& stored) {
  std::wstring host = Utf8ToWide(stored);
  for (wchar_t& c : host) {
    if (c == L'/') c = kPathSeparator;
  }
  return host;
}

std::string HostToStored(const std::wstring& host) {
  std::wstring stored;
  stored.reserve(host.size());
  for (wchar_t c : host) {
    if (IsPathSeparator(c)) {
      if (!stored.empty() && stored.back() != L'/') stored += L'/';
    } else {
      stored += c;
    }
  }
  if (!stored.empty() && stored.back() == L'/') stored.pop_back();
  return WideToUtf8(stored);
}

std::wstring NameKey(const std::string& stored) { return FileNameKey(Utf8ToWide(stored)); }

}  // namespace qarvtc
