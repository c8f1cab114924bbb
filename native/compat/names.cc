#include "plugin/names.h"

namespace qarvtc {

std::string WideToAnsi(const std::wstring& wide) {
  std::string out;
  for (wchar_t c : wide) out += c > 0 && c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

}  // namespace qarvtc
