#include "plugin/archive/tar/names.h"

#include <cstdint>

#include "plugin/platform/system.h"

namespace qarvtc {

namespace {

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// A stored byte shown as a character of its own: U+F700 + byte.
constexpr uint32_t kEscapeBase = 0xF700;
bool IsEscape(uint32_t c) { return c >= kEscapeBase && c <= kEscapeBase + 0xFF; }

bool IsStoredSeparator(char c) { return c == '/' || c == '\\'; }

void AppendCodePoint(std::wstring* out, uint32_t c) {
  if (sizeof(wchar_t) == 2 && c > 0xFFFF) {
    c -= 0x10000;
    *out += static_cast<wchar_t>(0xD800 + (c >> 10));
    *out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
  } else {
    *out += static_cast<wchar_t>(c);
  }
}

// The length of the well-formed UTF-8 sequence at bytes[i] and its code
// point; 0 when there is none (a stray byte, an overlong form, a surrogate,
// a sequence cut short or beyond U+10FFFF).
size_t Utf8At(const std::string& bytes, size_t i, size_t end, uint32_t* c) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    *c = lead;
    return 1;
  }
  size_t len;
  uint32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2, min = 0x80, *c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3, min = 0x800, *c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4, min = 0x10000, *c = lead & 0x07;
  } else {
    return 0;
  }
  if (end - i < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    *c = (*c << 6) | (byte(i + k) & 0x3F);
  }
  if (*c < min || *c > 0x10FFFF || (*c >= 0xD800 && *c <= 0xDFFF)) return 0;
  return len;
}

// bytes[begin, end) as characters: UTF-8 as it is, every other byte escaped.
void AppendDecoded(std::wstring* out, const std::string& bytes, size_t begin, size_t end) {
  for (size_t i = begin; i < end;) {
    uint32_t c = 0;
    size_t len = Utf8At(bytes, i, end, &c);
    if (len == 0 || IsEscape(c)) {
      // The escape characters themselves are escaped byte by byte, so that
      // no stored name is shown as another one's escapes.
      len = len ? len : 1;
      for (size_t k = i; k < i + len; ++k) {
        AppendCodePoint(out, kEscapeBase + static_cast<unsigned char>(bytes[k]));
      }
    } else {
      AppendCodePoint(out, c);
    }
    i += len;
  }
}

// Where a stored name starts once what would make it absolute is dropped:
// leading separators, a drive ("c:", also without a separator after it) and
// the "?" or "." of a device path ("//?/c:/...", "\\.\...").
size_t RootPrefixLength(const std::string& stored) {
  const size_t n = stored.size();
  size_t i = 0;
  for (;;) {
    size_t separators = 0;
    while (i < n && IsStoredSeparator(stored[i])) ++i, ++separators;
    if (separators >= 2 && i + 1 < n && (stored[i] == '?' || stored[i] == '.') &&
        IsStoredSeparator(stored[i + 1])) {
      ++i;
      continue;
    }
    const char c = stored[i < n ? i : 0];
    if (i + 1 < n && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && stored[i + 1] == ':') {
      i += 2;
      continue;
    }
    return i;
  }
}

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

std::wstring ShownName(const std::string& stored) {
  std::wstring shown;
  for (size_t i = RootPrefixLength(stored);;) {
    size_t end = i;
    while (end < stored.size() && !IsStoredSeparator(stored[end])) ++end;
    if (stored.compare(i, end - i, "..") == 0) {
      AppendCodePoint(&shown, kEscapeBase + '.');
      AppendCodePoint(&shown, kEscapeBase + '.');
    } else {
      AppendDecoded(&shown, stored, i, end);
    }
    if (end == stored.size()) return shown;
    shown += stored[end] == '/' ? kPathSeparator : L'\\';
    i = end + 1;
  }
}

std::string HostToStored(const std::wstring& host) {
  std::string stored;
  std::wstring text;  // characters not yet turned into stored bytes
  const auto flush = [&] {
    stored += WideToUtf8(text);
    text.clear();
  };
  for (wchar_t c : host) {
    if (IsPathSeparator(c)) {
      flush();
      if (!stored.empty() && stored.back() != '/') stored += '/';
    } else if (IsEscape(static_cast<uint32_t>(c))) {
      flush();
      stored += static_cast<char>(c - kEscapeBase);
    } else {
      text += c;
    }
  }
  flush();
  if (!stored.empty() && stored.back() == '/') stored.pop_back();
  return stored;
}

std::string ReachedName(const std::string& stored) { return HostToStored(ShownName(stored)); }

std::wstring NameKey(const std::string& stored) {
  std::wstring key = ShownName(stored);
  for (wchar_t& c : key) {
    if (IsPathSeparator(c)) c = L'/';
  }
  return FileNameKey(key);
}

}  // namespace qarvtc
