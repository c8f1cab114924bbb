#include "plugin/platform/ini_file.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

#include "plugin/archive/tar/names.h"
#include "testkit/files.h"

namespace qarvtc {
namespace {

// The host writes its own keys through the system's profile functions while
// the plug-in saves its section: every write of either is kept, since both
// go through the system, which writes the file key by key under its own lock.
TEST(IniFileWin32Test, KeysTheHostWritesMeanwhileAreKept) {
  testkit::TempDir dir;
  const std::wstring ini = AnsiToWide(dir / "host.ini");
  constexpr int kWrites = 200;
  std::thread host([&] {
    for (int i = 1; i <= kWrites; ++i) {
      const std::wstring key = L"key" + std::to_wstring(i % 7);
      WritePrivateProfileStringW(L"host", key.c_str(), std::to_wstring(i).c_str(), ini.c_str());
    }
  });
  for (int i = 1; i <= kWrites; ++i) {
    EXPECT_EQ(L"", SetIniValues(ini, "qarvtc", {{"level", std::to_string(1 + i % 19)}}));
  }
  host.join();
  for (int k = 0; k < 7; ++k) {
    const int last = kWrites - ((kWrites - k) % 7);
    EXPECT_EQ(std::to_string(last), IniValue(ini, "host", ("key" + std::to_string(k)).c_str()));
  }
  EXPECT_EQ(std::to_string(1 + kWrites % 19), IniValue(ini, "qarvtc", "level"));
}

// A value longer than any of the plug-in's is taken as absent, never in part.
TEST(IniFileWin32Test, AValueTooLongIsAbsent) {
  testkit::TempDir dir;
  const std::string ini = dir / "long.ini";
  testkit::WriteFile(ini, "[qarvtc]\r\nlevel=" + std::string(100, '1') + "\r\nthreads=4\r\n");
  EXPECT_EQ("", IniValue(AnsiToWide(ini), "qarvtc", "level"));
  EXPECT_EQ("4", IniValue(AnsiToWide(ini), "qarvtc", "threads"));
}

}  // namespace
}  // namespace qarvtc
