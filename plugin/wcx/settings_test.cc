#include "plugin/wcx/settings.h"

#include <gtest/gtest.h>

#include "plugin/archive/tar/names.h"
#include "plugin/platform/file.h"
#include "plugin/platform/ini_file.h"
#include "plugin/platform/system.h"
#include "testkit/files.h"

namespace qarvtc {
namespace {

using testkit::Utf16FileBytes;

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
  const std::string text =
      "[ qarvtc ]\r\n; level=1\r\nlevel=\"9\"\r\nlevel=4\r\nthreads=5\r\n[other]\r\nthreads=2\r\n";
  testkit::TempDir dir;
  for (const std::string& bytes : {text, Utf16FileBytes(text), "\xEF\xBB\xBF" + text}) {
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

// Saving sets the two keys where a reader takes them and leaves the other
// sections and keys as they were (what each system keeps of the file's layout
// besides is in ini_file.h).
TEST(SettingsTest, WritesKeysAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::string before;
    int other;  // what [other] threads= reads afterwards, 0: no such key
  };
  const Case cases[] = {
      {"no file", "", 0},
      {"other sections only, no final line end", "[other]\r\nthreads=1", 1},
      {"keys replaced, comments and other keys kept",
       "; top\n[QARVTC]\nLevel = \"4\"\nname=x\nthreads=abc\n\n[other]\nthreads=7\n", 7},
      {"a missing key added to the section",
       "[qarvtc]\r\nlevel=1\r\n\r\n; note\r\n[other]\r\nthreads=6\r\n", 6},
      {"UTF-16 stays readable",
       Utf16FileBytes("[other]\r\nthreads=5\r\n[qarvtc]\r\nlevel=1\r\n"), 5},
  };
  testkit::TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A file of its own for each case: the system may keep a parsed ini file.
    const std::string ini = dir / ("settings" + std::to_string(n++) + ".ini");
    if (!c.before.empty()) testkit::WriteFile(ini, c.before);
    EXPECT_EQ(L"", WriteSettings(AnsiToWide(ini), {9, 2}));
    CompressionSettings read = ReadSettings(AnsiToWide(ini));
    EXPECT_EQ(9, read.level);
    EXPECT_EQ(2, read.threads);
    const std::string other = IniValue(AnsiToWide(ini), "other", "threads");
    EXPECT_EQ(c.other == 0 ? "" : std::to_string(c.other), other);
    if (c.before.find("; top") != std::string::npos) {
      EXPECT_NE(std::string::npos, testkit::ReadFile(ini).find("; top"));
      EXPECT_EQ("x", IniValue(AnsiToWide(ini), "qarvtc", "name"));
    }
  }
  EXPECT_EQ(static_cast<size_t>(n), testkit::ListDir(dir.path()).size()) << "nothing beside";
}

// What cannot be saved leaves the file as it was and says why.
TEST(SettingsTest, RefusesWhatCannotBeSaved) {
  testkit::TempDir dir;
  const std::string ini = dir / "settings.ini";
  const std::string before = "[qarvtc]\r\nlevel=4\r\n";
  testkit::WriteFile(ini, before);
  for (CompressionSettings bad : {CompressionSettings{0, 0}, CompressionSettings{20, 0},
                                  CompressionSettings{3, -1}, CompressionSettings{3, 65}}) {
    EXPECT_NE(L"", WriteSettings(AnsiToWide(ini), bad));
  }
  ASSERT_TRUE(SetReadOnly(AnsiToWide(ini), true));
  EXPECT_NE(std::wstring::npos, WriteSettings(AnsiToWide(ini), {9, 2}).find(L"read-only"));
  ASSERT_TRUE(SetReadOnly(AnsiToWide(ini), false));
  EXPECT_EQ(before, testkit::ReadFile(ini));
  testkit::MakeDir(dir / "folder.ini");
  EXPECT_NE(std::wstring::npos, WriteSettings(AnsiToWide(dir / "folder.ini"), {9, 2}).find(L"folder"));
  EXPECT_NE(L"", WriteSettings(AnsiToWide(dir / "missing/settings.ini"), {9, 2}));
  EXPECT_EQ((std::vector<std::string>{"folder.ini", "settings.ini"}), testkit::ListDir(dir.path()));
}

// The settings saved are the ones the next pack takes: from the named file,
// or, while none is named, from the session.
TEST(SettingsTest, SavedSettingsAreCurrent) {
  testkit::TempDir dir;
  const std::wstring ini = AnsiToWide(dir / "settings.ini");
  SetSettingsFile(ini);
  EXPECT_EQ(L"", SaveSettings({12, 3}));
  EXPECT_EQ(12, CurrentSettings().level);
  EXPECT_EQ(3, CurrentSettings().threads);
  EXPECT_NE(L"", SaveSettings({20, 3}));
  EXPECT_EQ(12, CurrentSettings().level);

  SetSettingsFile(L"");
  EXPECT_EQ(kDefaultLevel, CurrentSettings().level);
  EXPECT_EQ(L"", SaveSettings({15, 1}));
  EXPECT_EQ(15, CurrentSettings().level);
  EXPECT_EQ(1, CurrentSettings().threads);
  EXPECT_EQ(12, ReadSettings(ini).level);
  EXPECT_EQ(L"", SaveSettings({}));
}

}  // namespace
}  // namespace qarvtc
