#include "plugin/archive/names.h"

#include <gtest/gtest.h>

namespace qarvtc {
namespace {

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

TEST(Names, SeparatorsBetweenStoredAndHostForms) {
  EXPECT_EQ(StoredToHost("dir/sub/\xC3\xA9.txt"), L"dir\\sub\\\u00E9.txt");
  struct Case {
    const wchar_t* host;
    const char* stored;
  } cases[] = {
      {L"a.txt", "a.txt"},
      {L"dir\\a.txt", "dir/a.txt"},
      {L"dir/a.txt", "dir/a.txt"},
      {L"\\\\dir\\\\\\a.txt", "dir/a.txt"},
      {L"dir\\", "dir"},
      {L"\u00E9\\x", "\xC3\xA9/x"},
      {L"", ""},
      {L"\\", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(HostToStored(c.host), c.stored) << c.stored;
}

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

}  // namespace
}  // namespace qarvtc
