/*
 * Keeps the compression level and thread count either in a named ini file or, while the path is
 * empty, in process memory. Reading copies the path under the mutex, then parses the file with no
 * lock held, so each call sees the file's present content. Saving checks the ranges first, then
 * picks the same destination under the mutex.
 */
#include "plugin/wcx/settings.h"

#include <mutex>

#include "plugin/platform/file.h"
#include "plugin/platform/ini_file.h"
#include "plugin/platform/sync.h"

namespace qarvtc {

namespace {

// Guards both g_ini_path and g_session; ReadSettings and WriteSettings touch neither and take no
// lock.
Mutex g_mutex;
std::wstring g_ini_path;
// What the options dialog kept while no settings file was named.
CompressionSettings g_session;

constexpr char kSection[] = "qarvtc";

// The key's value as a whole number in [low, high], else `fallback`. Read as
// text so that values such as "5x", "-1" or "" are refused rather than taken
// in part.
int ReadInt(const std::wstring& ini_path, const char* key, int low, int high, int fallback) {
  const std::string value = IniValue(ini_path, kSection, key);
  if (value.empty()) return fallback;
  int number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return fallback;
    number = number * 10 + (c - '0');
    // Checked at each digit so a long value cannot overflow: with high 64, "200" goes 2, 20, 200
    // and stops.
    if (number > high) return fallback;
  }
  // The lower bound waits for the last digit, since "05" passes through 0 before reaching 5.
  return number < low ? fallback : number;
}

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

}  // namespace

void SetSettingsFile(const std::wstring& ini_path) {
  std::lock_guard<Mutex> lock(g_mutex);
  g_ini_path = ini_path;
}

std::wstring SettingsFile() {
  std::lock_guard<Mutex> lock(g_mutex);
  return g_ini_path;
}

CompressionSettings CurrentSettings() {
  std::wstring ini_path;
  {
    std::lock_guard<Mutex> lock(g_mutex);
    if (g_ini_path.empty()) return g_session;
    ini_path = g_ini_path;
  }
  return ReadSettings(ini_path);
}

CompressionSettings ReadSettings(const std::wstring& ini_path) {
  CompressionSettings settings;
  if (ini_path.empty()) return settings;
  settings.level = ReadInt(ini_path, "level", kMinLevel, kMaxLevel, settings.level);
  settings.threads = ReadInt(ini_path, "threads", 0, kMaxThreads, settings.threads);
  return settings;
}

std::wstring WriteSettings(const std::wstring& ini_path, const CompressionSettings& settings) {
  if (!InRange(settings)) return L"the level or the number of threads is out of range";
  FileInfo info;
  // A path without info skips both checks and goes on to SetIniValues, which can create the file.
  if (PathInfo(ini_path, &info)) {
    if (info.directory) return Quoted(ini_path) + L" is a folder";
    if (info.read_only) return Quoted(ini_path) + L" is read-only";
  }
  return SetIniValues(ini_path, kSection,
                      {{"level", std::to_string(settings.level)},
                       {"threads", std::to_string(settings.threads)}});
}

std::wstring SaveSettings(const CompressionSettings& settings) {
  // Needed here too, because the session branch never reaches the check in WriteSettings.
  if (!InRange(settings)) return L"the level or the number of threads is out of range";
  std::lock_guard<Mutex> lock(g_mutex);
  if (g_ini_path.empty()) {
    g_session = settings;
    return {};
  }
  // The lock stays held during the write, so saves made through here run one at a time.
  return WriteSettings(g_ini_path, settings);
}

}  // namespace qarvtc
