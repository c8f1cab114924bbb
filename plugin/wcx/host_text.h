// Text as hosts hand it to the W functions and take it back: WCHAR strings
// of UTF-16 units, to and from the plug-in's wide strings (the same thing on
// Windows; one Unicode scalar value per wchar_t elsewhere).
#ifndef QARV_PLUGIN_WCX_HOST_TEXT_H_
#define QARV_PLUGIN_WCX_HOST_TEXT_H_

#include <string>

#include "wcxhead.h"

namespace qarvtc {

using HostString = std::basic_string<WCHAR>;

// A host's string (null: empty). Outside Windows a lone surrogate becomes
// U+FFFD.
std::wstring FromHost(const WCHAR* text);
HostString ToHost(const std::wstring& text);

// text cut to at most max_units UTF-16 units without splitting a surrogate
// pair, for the fixed-size name fields of the header records.
HostString HostFit(const HostString& text, size_t max_units);

}  // namespace qarvtc

#endif  // QARV_PLUGIN_WCX_HOST_TEXT_H_
