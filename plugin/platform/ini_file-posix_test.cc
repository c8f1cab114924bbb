#include "plugin/platform/ini_file.h"

#include <gtest/gtest.h>

#include "plugin/archive/tar/names.h"
#include "plugin/platform/file.h"
#include "plugin/platform/system.h"
#include "testkit/files.h"

namespace qarvtc {
namespace {

using testkit::Utf16FileBytes;

const std::vector<std::pair<const char*, std::string>> kKeys = {{"level", "9"},
                                                                  {"threads", "2"}};

// The keys are set where a reader takes them, and every other line, the line
// ends and the encoding stay as they were.
TEST(IniFilePosixTest, SetsKeysAndKeepsEveryOtherByte) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"no file", "", std::string("[qarvtc]") + kLineEnd + "level=9" + kLineEnd + "threads=2" + kLineEnd},
      {"other sections only, no final line end", "[other]\r\nlevel=1",
       "[other]\r\nlevel=1\r\n[qarvtc]\r\nlevel=9\r\nthreads=2\r\n"},
      {"keys replaced in place, comments and other keys kept",
       "; top\n[QARVTC]\nLevel = \"4\"\nname=x\nthreads=abc\n\n[other]\nthreads=7\n",
       "; top\n[QARVTC]\nlevel=9\nname=x\nthreads=2\n\n[other]\nthreads=7\n"},
      {"a missing key goes after the first section's last key",
       "[qarvtc]\r\nlevel=1\r\n\r\n; note\r\n[other]\r\nx=1\r\n[qarvtc]\r\nlevel=5\r\n",
       "[qarvtc]\r\nlevel=9\r\nthreads=2\r\n\r\n; note\r\n[other]\r\nx=1\r\n[qarvtc]\r\nlevel=5\r\n"},
      {"a key only in a later section of our name is replaced there",
       "[qarvtc]\nlevel=1\n[qarvtc]\nthreads=8\n", "[qarvtc]\nlevel=9\n[qarvtc]\nthreads=2\n"},
      {"UTF-8 mark and text kept", "\xEF\xBB\xBF[qarvtc]\nlevel=1\n[caf\xC3\xA9]\nk=\xC3\xA9\n",
       "\xEF\xBB\xBF[qarvtc]\nlevel=9\nthreads=2\n[caf\xC3\xA9]\nk=\xC3\xA9\n"},
      {"UTF-16 stays UTF-16",
       Utf16FileBytes("[x]\r\ny=1\r\n") + std::string("\xE9\x00\r\x00\n\x00", 6),
       Utf16FileBytes("[x]\r\ny=1\r\n") + std::string("\xE9\x00\r\x00\n\x00", 6) +
           Utf16FileBytes("[qarvtc]\r\nlevel=9\r\nthreads=2\r\n").substr(2)},
  };
  testkit::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ini = dir / "settings.ini";
    if (c.before.empty()) {
      RemoveFileAt(AnsiToWide(ini));
    } else {
      testkit::WriteFile(ini, c.before);
    }
    EXPECT_EQ(L"", SetIniValues(AnsiToWide(ini), "qarvtc", kKeys));
    EXPECT_EQ(c.after, testkit::ReadFile(ini));
  }
  EXPECT_EQ((std::vector<std::string>{"settings.ini"}), testkit::ListDir(dir.path()));
}

// A file too large to be a settings file is left alone.
TEST(IniFilePosixTest, RefusesAFileTooLargeForSettings) {
  testkit::TempDir dir;
  const std::string ini = dir / "settings.ini";
  const std::string before = "[qarvtc]\nlevel=1\n; " + std::string(2 << 20, 'x') + "\n";
  testkit::WriteFile(ini, before);
  EXPECT_NE(std::wstring::npos, SetIniValues(AnsiToWide(ini), "qarvtc", kKeys).find(L"too large"));
  EXPECT_EQ(before, testkit::ReadFile(ini));
}

}  // namespace
}  // namespace qarvtc
