#include "plugin/wcx/settings.h"

#include <gtest/gtest.h>

#include "plugin/archive/names.h"
#include "testkit/files.h"

namespace qarvtc {
namespace {

TEST(SettingsTest, ReadsLevelAndThreadsAndRefusesBadValues) {
  struct Case {
    const char* ini;
    int level;
    int threads;
  };
  const Case cases[] = {
      {"", 3, 0},
      {"[other]\r\nlevel=9\r\n", 3, 0},
      {"[qarvtc]\r\nlevel=19\r\nthreads=64\r\n", 19, 64},
      {"[QARVTC]\r\nLevel=1\r\nthreads=2\r\n", 1, 2},
      {"[qarvtc]\r\nlevel = 7\r\n", 7, 0},
      {"[qarvtc]\r\nlevel=0\r\nthreads=65\r\n", 3, 0},
      {"[qarvtc]\r\nlevel=20\r\nthreads=-1\r\n", 3, 0},
      {"[qarvtc]\r\nlevel=5x\r\nthreads=abc\r\n", 3, 0},
      {"[qarvtc]\r\nlevel=\r\nthreads=99999999999999999999\r\n", 3, 0},
  };
  testkit::TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    // A file of its own for each case: the system may keep a parsed ini file.
    std::string ini = dir / ("settings" + std::to_string(n++) + ".ini");
    testkit::WriteFile(ini, c.ini);
    CompressionSettings settings = ReadSettings(AnsiToWide(ini));
    EXPECT_EQ(c.level, settings.level);
    EXPECT_EQ(c.threads, settings.threads);
  }
}

// Hosts write their ini files in UTF-16 or in a code page; comments and
// other sections do not count, and the first value of a key wins.
TEST(SettingsTest, ReadsUtf16AndCodePageFiles) {
  auto utf16 = [](const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (char c : ascii) bytes += std::string{c, '\0'};
    return bytes;
  };
  const std::string text =
      "[ qarvtc ]\r\n; level=1\r\nlevel=\"9\"\r\nlevel=4\r\nthreads=5\r\n[other]\r\nthreads=2\r\n";
  testkit::TempDir dir;
  for (const std::string& bytes : {text, utf16(text), "\xEF\xBB\xBF" + text}) {
    testkit::WriteFile(dir / "settings.ini", bytes);
    CompressionSettings settings = ReadSettings(AnsiToWide(dir / "settings.ini"));
    EXPECT_EQ(9, settings.level);
    EXPECT_EQ(5, settings.threads);
  }
}

TEST(SettingsTest, MissingFileGivesDefaults) {
  testkit::TempDir dir;
  CompressionSettings settings = ReadSettings(AnsiToWide(dir / "absent.ini"));
  EXPECT_EQ(3, settings.level);
  EXPECT_EQ(0, settings.threads);
}

}  // namespace
}  // namespace qarvtc
