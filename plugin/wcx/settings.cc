#include "plugin/wcx/settings.h"

#include <windows.h>

#include <mutex>

namespace qarvtc {

namespace {

std::mutex g_mutex;
std::wstring g_ini_path;

// The key's value as a whole number in [low, high], else `fallback`. Read as
// text so that values such as "5x", "-1" or "" are refused rather than taken
// in part.
int ReadInt(const std::wstring& ini_path, const wchar_t* key, int low, int high, int fallback) {
  wchar_t text[32];
  DWORD n = GetPrivateProfileStringW(L"qarvtc", key, L"", text, 32, ini_path.c_str());
  if (n == 0 || n >= 31) return fallback;
  int value = 0;
  for (DWORD i = 0; i < n; ++i) {
    if (text[i] < L'0' || text[i] > L'9') return fallback;
    value = value * 10 + (text[i] - L'0');
    if (value > high) return fallback;
  }
  return value < low ? fallback : value;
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
  settings.level = ReadInt(ini_path, L"level", 1, 19, settings.level);
  settings.threads = ReadInt(ini_path, L"threads", 0, 64, settings.threads);
  return settings;
}

}  // namespace qarvtc
