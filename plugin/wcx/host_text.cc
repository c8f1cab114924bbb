#include "plugin/wcx/host_text.h"

namespace qarvtc {

namespace {

constexpr bool kSameUnits = sizeof(wchar_t) == sizeof(WCHAR);

bool IsHigh(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::wstring FromHost(const WCHAR* text) {
  if (!text) return {};
  HostString units(text);
  if constexpr (kSameUnits) {
    return std::wstring(units.begin(), units.end());
  } else {
    std::wstring wide;
    wide.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
      uint32_t c = units[i];
      if (IsHigh(c) && i + 1 < units.size() && IsLow(units[i + 1])) {
        c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
      } else if (IsHigh(c) || IsLow(c)) {
        c = 0xFFFD;
      }
      wide += static_cast<wchar_t>(c);
    }
    return wide;
  }
}

HostString ToHost(const std::wstring& text) {
  if constexpr (kSameUnits) {
    return HostString(text.begin(), text.end());
  } else {
    HostString units;
    units.reserve(text.size());
    for (wchar_t wc : text) {
      uint32_t c = static_cast<uint32_t>(wc);
      if (c > 0x10FFFF || IsHigh(c) || IsLow(c)) c = 0xFFFD;
      if (c >= 0x10000) {
        c -= 0x10000;
        units += static_cast<WCHAR>(0xD800 + (c >> 10));
        units += static_cast<WCHAR>(0xDC00 + (c & 0x3FF));
      } else {
        units += static_cast<WCHAR>(c);
      }
    }
    return units;
  }
}

HostString HostFit(const HostString& text, size_t max_units) {
  if (text.size() <= max_units) return text;
  size_t n = max_units;
  if (n > 0 && IsHigh(text[n - 1])) --n;
  return text.substr(0, n);
}

}  // namespace qarvtc
