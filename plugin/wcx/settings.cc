#include "plugin/wcx/settings.h"

#include <mutex>
#include <optional>

#include "plugin/platform/file.h"

namespace qarvtc {

namespace {

std::mutex g_mutex;
std::wstring g_ini_path;

// Settings files are a few lines; anything longer is not read past this.
constexpr size_t kMaxIniBytes = 1 << 20;

// The file's text with every character outside ASCII as '\x7f' (names and
// whole numbers are ASCII): UTF-16 with its byte-order mark, or bytes of a
// code page that keeps ASCII as it is (UTF-8 with or without its mark).
std::optional<std::string> ReadAsciiText(const std::wstring& path) {
  File file;
  if (!file.OpenRead(path)) return std::nullopt;
  std::string bytes;
  char piece[4096];
  for (;;) {
    size_t got = 0;
    if (!file.ReadSome(piece, sizeof piece, &got)) return std::nullopt;
    if (got == 0 || bytes.size() >= kMaxIniBytes) break;
    bytes.append(piece, got);
  }
  std::string text;
  const bool utf16 = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
  if (utf16) {
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      text += bytes[i + 1] == 0 && static_cast<unsigned char>(bytes[i]) < 0x80 ? bytes[i] : '\x7f';
    }
    return text;
  }
  const size_t start = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  for (size_t i = start; i < bytes.size(); ++i) {
    text += static_cast<unsigned char>(bytes[i]) < 0x80 ? bytes[i] : '\x7f';
  }
  return text;
}

std::string Trim(const std::string& s) {
  const char* kSpace = " \t\r";
  size_t first = s.find_first_not_of(kSpace);
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

bool SameName(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return i == a.size() && !b[i];
}

// The value of the first `key` in the first-named section of that name, as
// written (quotes around it dropped); nullopt when there is none.
std::optional<std::string> IniValue(const std::string& text, const char* section,
                                    const char* key) {
  bool inside = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      inside = close != std::string::npos && SameName(Trim(line.substr(1, close - 1)), section);
      continue;
    }
    size_t eq = line.find('=');
    if (!inside || eq == std::string::npos || !SameName(Trim(line.substr(0, eq)), key)) continue;
    std::string value = Trim(line.substr(eq + 1));
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return std::nullopt;
}

// The key's value as a whole number in [low, high], else `fallback`. Read as
// text so that values such as "5x", "-1" or "" are refused rather than taken
// in part.
int ReadInt(const std::string& text, const char* key, int low, int high, int fallback) {
  std::optional<std::string> value = IniValue(text, "qarvtc", key);
  if (!value || value->empty()) return fallback;
  int number = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return fallback;
    number = number * 10 + (c - '0');
    if (number > high) return fallback;
  }
  return number < low ? fallback : number;
}

}  // namespace

void SetSettingsFile(const std::wstring& ini_path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_ini_path = ini_path;
}

CompressionSettings CurrentSettings() {
  std::wstring ini_path;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    ini_path = g_ini_path;
  }
  return ReadSettings(ini_path);
}

CompressionSettings ReadSettings(const std::wstring& ini_path) {
  CompressionSettings settings;
  if (ini_path.empty()) return settings;
  std::optional<std::string> text = ReadAsciiText(ini_path);
  if (!text) return settings;
  settings.level = ReadInt(*text, "level", 1, 19, settings.level);
  settings.threads = ReadInt(*text, "threads", 0, 64, settings.threads);
  return settings;
}

}  // namespace qarvtc
