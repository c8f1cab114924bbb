/*
 * Checks field reading, name refusal and target building against tables of literal cases. Most
 * cases pass an empty LeadBytes, so their results do not depend on the machine's code page. The
 * double-byte expectations sit in one helper that runs twice, once with a fixed table and once
 * with the system's.
 */
#include "rtl/entry_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace rtl {
namespace {

using testing::PrintToString;

const LeadBytes kCp932 = LeadBytesFromRanges({{0x81, 0x9F}, {0xE0, 0xFC}});

// One field is reused through three states: full with no NUL, a NUL in the middle, and a NUL at
// the front.
TEST(EntryNames, NameFieldEndsAtItsFirstNulOrFillsTheField) {
  char field[260];
  std::memset(field, 'n', sizeof field);
  EXPECT_EQ(NameFromField(field, sizeof field), std::string(260, 'n'));
  // Ten bytes are copied: the name, its NUL and four bytes of junk. The earlier fill remains
  // behind them, and neither may show up in the result.
  std::memcpy(field, "a.txt\0junk", 10);
  EXPECT_EQ(NameFromField(field, sizeof field), "a.txt");
  field[0] = '\0';
  EXPECT_EQ(NameFromField(field, sizeof field), "");
}

TEST(EntryNames, NamesThatCouldLeaveTheDestinationAreRefused) {
  struct Case {
    std::string name;
    bool safe;
  };
  // Two dots are refused only as a whole component, so `...`, `..a` and `a..\b..` pass. Drive and
  // stream forms are refused by their colon, wherever it stands.
  const Case cases[] = {
      {"a.txt", true},
      {"sub\\a.txt", true},
      {"sub/a.txt", true},
      {"", true},
      {"...", true},
      {"..a", true},
      {"a..\\b..", true},
      {".\\a.txt", true},
      {"sub\\", true},
      {"..\\a.txt", false},
      {"../a.txt", false},
      {"..", false},
      {"sub\\..", false},
      {"\\a.txt", false},
      {"/a.txt", false},
      {"C:a.txt", false},
      {"sub\\C:\\a.txt", false},
      {"a.txt:stream", false},
      {"sub/../../a.txt", false},
      {"sub\\..\\a.txt", false},
      // Coming back inside after leaving a subdirectory is refused too.
      {"sub\\..\\sub\\a.txt", false},
      // In a single-byte code page 0x5C after 0x95 separates.
      {"\x95\\..", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSafeEntryName(c.name, LeadBytes{}), c.safe) << PrintToString(c.name);
  }
}

TEST(EntryNames, TargetIsTheDestinationWithADelimiterThenTheName) {
  struct Case {
    std::string dest_dir;
    std::string name;
    std::string target;
  };
  // An empty destination still gains a delimiter, and `C:` becomes `C:\`, so the target is not
  // relative to the drive's current directory.
  const Case cases[] = {
      {"C:\\tools\\", "a.txt", "C:\\tools\\a.txt"},
      {"C:\\tools", "a.txt", "C:\\tools\\a.txt"},
      {"", "a.txt", "\\a.txt"},
      {"C:\\tools\\", "sub\\a.txt", "C:\\tools\\sub\\a.txt"},
      {"C:\\tools\\", "sub/a.txt", "C:\\tools\\sub/a.txt"},
      {"C:\\tools\\", "", "C:\\tools\\"},
      {"C:", "a.txt", "C:\\a.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractionTarget(c.dest_dir, c.name, LeadBytes{}), c.target)
        << PrintToString(c.dest_dir) << " + " << PrintToString(c.name);
  }
}

// A directory name ending in a character whose second byte is 0x5C still needs
// its delimiter, and such a byte in an entry name separates nothing.
void ExpectCp932Names(const LeadBytes& lead) {
  // The final 0x5C here belongs to a character, so a delimiter is added; the next line already has
  // a real one and must give the same target.
  EXPECT_EQ(ExtractionTarget("C:\\\x95\x5C", "a.txt", lead), "C:\\\x95\x5C\\a.txt");
  EXPECT_EQ(ExtractionTarget("C:\\\x95\x5C\\", "a.txt", lead), "C:\\\x95\x5C\\a.txt");
  // The pair 0x95 0x5C is one character, so the component is four bytes long and not `..`. With an
  // empty table the same bytes are refused.
  EXPECT_TRUE(IsSafeEntryName("\x95\x5C..", lead));
  EXPECT_TRUE(IsSafeEntryName("\x95\x5C\\a.txt", lead));
  EXPECT_FALSE(IsSafeEntryName("\x95\x5C\\..\\..\\a.txt", lead));
}

// Needs a system code page in which 0x95 is a lead byte; with a single-byte code page the system
// table is empty and these expectations fail.
TEST(EntryNamesCp932, DoubleByteNamesWithTheSystemTable) { ExpectCp932Names(SystemLeadBytes()); }

TEST(EntryNames, DoubleByteNamesWithAnExplicitTable) { ExpectCp932Names(kCp932); }

}  // namespace
}  // namespace rtl
