// How the probe plug-in writes bytes into its call log, shared by the probe and
// by the tests that read the log. A string is shown in double quotes with
// printable ASCII as itself and every other byte (controls, NUL, bytes of 128
// and more, '"' and '%') as %HH, so that NUL bytes and a double-NUL file list
// stay visible. A null pointer is shown as null.
#ifndef QARV_PROBE_LOG_FORMAT_H_
#define QARV_PROBE_LOG_FORMAT_H_

#include <cstddef>
#include <string>

namespace probe {

inline std::string Quote(const char* bytes, size_t size) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (size_t i = 0; i < size; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '%') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out + "\"";
}

inline std::string Quote(const std::string& bytes) { return Quote(bytes.data(), bytes.size()); }

}  // namespace probe

#endif  // QARV_PROBE_LOG_FORMAT_H_
