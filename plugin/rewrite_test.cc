#include "plugin/rewrite.h"

#include <gtest/gtest.h>

namespace qarvtc {
namespace {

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
