// What plugin/progress.cc takes from plugin/names.h, for the native build,
// where the real module (the Windows code pages) does not exist.
#ifndef QARV_NATIVE_COMPAT_NAMES_H_
#define QARV_NATIVE_COMPAT_NAMES_H_

#include <string>

namespace qarvtc {

// The name as the ANSI callbacks get it: ASCII kept, the rest '?'.
std::string WideToAnsi(const std::wstring& wide);

}  // namespace qarvtc

#endif  // QARV_NATIVE_COMPAT_NAMES_H_
