#include "plugin/archive/tar/names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "plugin/platform/system.h"

namespace qarvtc {
namespace {

#ifdef _WIN32
// The tests run with the ANSI code page 1252.
TEST(Names, AnsiConversionsUseTheCodePage) {
  EXPECT_EQ(AnsiToWide("caf\xE9"), L"caf\u00E9");
  EXPECT_EQ(WideToAnsi(L"caf\u00E9"), "caf\xE9");
  // No best-fit guesses: a character the code page lacks becomes '?', even
  // where a look-alike exists.
  EXPECT_EQ(WideToAnsi(L"\u0100x"), "?x");
  EXPECT_EQ(WideToAnsi(L"\uFF0Fx"), "?x");
}

TEST(Names, Utf8RoundTripsAndRepairsBadBytes) {
  std::wstring wide = L"\u00E9\u65E5\U0001F600";
  EXPECT_EQ(WideToUtf8(wide), "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToWide(WideToUtf8(wide)), wide);
  EXPECT_EQ(Utf8ToWide("a\xFF" "b"), L"a\uFFFDb");
  EXPECT_EQ(Utf8ToWide(""), L"");
}

TEST(Names, FitCutsWithoutSplittingCharacters) {
  EXPECT_EQ(WideToAnsiFit(L"abcdef", 3), "abc");
  EXPECT_EQ(WideToAnsiFit(L"abc", 3), "abc");
  // Whether the host's field holds the name as it is.
  struct Exact {
    const wchar_t* wide;
    size_t max_bytes;
    bool exact;
  } exact_cases[] = {
      {L"abc", 3, true}, {L"abcd", 3, false}, {L"caf\u00E9", 4, true}, {L"\u0100x", 9, false},
  };
  for (const Exact& c : exact_cases) {
    bool exact = !c.exact;
    WideToAnsiFit(c.wide, c.max_bytes, &exact);
    EXPECT_EQ(exact, c.exact) << c.max_bytes;
  }
}
#endif

// The system's own separator in place of each '|'.
std::wstring OnHost(std::wstring text) {
  for (wchar_t& c : text) {
    if (c == L'|') c = kPathSeparator;
  }
  return text;
}

TEST(Names, SeparatorsBetweenStoredAndHostForms) {
  struct Case {
    const wchar_t* host;  // '|' for the system's separator
    const char* stored;
  } cases[] = {
      {L"a.txt", "a.txt"},
      {L"dir|a.txt", "dir/a.txt"},
      {L"dir/a.txt", "dir/a.txt"},
      {L"||dir|||a.txt", "dir/a.txt"},
      {L"dir|", "dir"},
      {L"\u00E9|x", "\xC3\xA9/x"},
      {L"", ""},
      {L"|", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(HostToStored(OnHost(c.host)), c.stored) << c.stored;
}

// The escape of one stored byte, as hosts are shown it.
std::wstring Esc(unsigned char byte) { return std::wstring(1, static_cast<wchar_t>(0xF700 + byte)); }

// What hosts are shown: never a name that leads out of the folder they join
// it to, whatever they take for a separator, and never one name for two.
TEST(Names, ShownNamesCannotClimbAndStayDistinct) {
  const std::wstring dots = Esc('.') + Esc('.');
  struct Case {
    std::string stored;
    std::wstring shown;  // '|' for the system's separator
    std::string reached;  // the stored name a host reaches it by
  } cases[] = {
      {"dir/sub/\xC3\xA9.txt", L"dir|sub|\u00E9.txt", "dir/sub/\xC3\xA9.txt"},
      {"/foo/file", L"foo|file", "foo/file"},
      {"///foo", L"foo", "foo"},
      {"c:/file04", L"file04", "file04"},
      {"C:file", L"file", "file"},
      {"//?/c:/dir/x", L"dir|x", "dir/x"},
      {"\\\\.\\c:\\x", L"x", "x"},
      {"\\etc\\passwd", L"etc\\passwd", ""},
      {"../etc/passwd", dots + L"|etc|passwd", "../etc/passwd"},
      {"a/../../b", L"a|" + dots + L"|" + dots + L"|b", "a/../../b"},
      {"a\\..\\b", L"a\\" + dots + L"\\b", ""},
      {"a/..b/.../.", L"a|..b|...|.", "a/..b/.../."},
      {"/", L"", ""},
      {"c:", L"", ""},
      // KOI8-R, not UTF-8: each byte escaped, so the two stay apart.
      {"\xF0\xF2\xE9", Esc(0xF0) + Esc(0xF2) + Esc(0xE9), "\xF0\xF2\xE9"},
      {"\xD0\xD2\xC9", Esc(0xD0) + Esc(0xD2) + Esc(0xC9), "\xD0\xD2\xC9"},
      // Cut short, overlong, a surrogate: not UTF-8 either.
      {"a\xC3", L"a" + Esc(0xC3), "a\xC3"},
      {"\xC0\xAF", Esc(0xC0) + Esc(0xAF), "\xC0\xAF"},
      {"\xED\xA0\x80", Esc(0xED) + Esc(0xA0) + Esc(0x80), "\xED\xA0\x80"},
      // An escape character stored as UTF-8 is escaped byte by byte.
      {"\xEF\x9E\x80", Esc(0xEF) + Esc(0x9E) + Esc(0x80), "\xEF\x9E\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(ShownName(c.stored), OnHost(c.shown));
    // Where a '\\' stays in the name, what it reaches depends on the system.
    if (!c.reached.empty() || c.shown.empty()) {
      EXPECT_EQ(ReachedName(c.stored), c.reached);
    }
  }
  std::set<std::wstring> shown;
  for (const Case& c : cases) {
    if (ReachedName(c.stored) == c.stored && !c.shown.empty()) {
      EXPECT_TRUE(shown.insert(ShownName(c.stored)).second) << c.stored;
    }
  }
}

#ifdef _WIN32
// Names are the same entry when Windows would take them for the same file
// name: letter case does not count, in any script; nothing else is folded.
TEST(NameKeyTest, ComparesAsWindowsComparesFileNames) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"dir/File.TXT", "DIR/file.txt", true},
      {"Gr\xc3\xbc\xc3\x9f" "e/\xc3\xa9t\xc3\xa9", "GR\xc3\x9c\xc3\x9f" "E/\xc3\x89T\xc3\x89", true},
      {"\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb", "\xd0\xa4\xd0\x90\xd0\x99\xd0\x9b", true},
      {"a.txt", "b.txt", false},
      {"dir/a", "dir/a/", false},
      {"stra\xc3\x9f" "e", "strasse", false},
      {"e", "\xc3\xa9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(c.same, NameKey(c.a) == NameKey(c.b));
  }
}
#endif

}  // namespace
}  // namespace qarvtc
