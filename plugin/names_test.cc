#include "plugin/names.h"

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
  EXPECT_EQ(WideFit(L"abcdef", 4), L"abcd");
  // A surrogate pair that would be cut in half is left out whole.
  EXPECT_EQ(WideFit(L"abc\U0001F600", 4), L"abc");
  EXPECT_EQ(WideFit(L"abc\U0001F600", 5), L"abc\U0001F600");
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

}  // namespace
}  // namespace qarvtc
