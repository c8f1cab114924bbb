#include "rtl/dbcs.h"

#include <gtest/gtest.h>

#include <string>

namespace rtl {
namespace {

const LeadBytes kCp932 = LeadBytesFromRanges({{0x81, 0x9F}, {0xE0, 0xFC}});

bool AnyLead(const LeadBytes& table) {
  for (bool lead : table.lead) {
    if (lead) return true;
  }
  return false;
}

TEST(Dbcs, SingleByteSystemCodePageHasNoLeadBytes) { EXPECT_FALSE(AnyLead(SystemLeadBytes())); }

TEST(DbcsCp932, SystemTableIsCodePage932s) {
  EXPECT_EQ(SystemLeadBytes().lead, kCp932.lead);
}

TEST(Dbcs, SecondBytesAreFoundByWalkingFromTheStart) {
  struct Case {
    std::string s;
    std::size_t index;
    bool second;
  };
  const Case cases[] = {
      {"\x95\x5C", 1, true},
      {"\x95\x5C", 0, false},
      {"a\x95\x5C", 2, true},
      // Three lead bytes in a row: the second pairs with the first, so the
      // third leads a character of its own and the fourth byte is its second.
      {"\x81\x81\x81\x5C", 1, true},
      {"\x81\x81\x81\x5C", 2, false},
      {"\x81\x81\x81\x5C", 3, true},
      // A lead byte at the end stands alone.
      {"ab\x95", 2, false},
      {"\\\\", 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSecondByte(c.s, c.index, kCp932), c.second) << testing::PrintToString(c.s) << " at " << c.index;
  }
  EXPECT_FALSE(IsSecondByte("\x95\x5C", 1, LeadBytes{}));
}

}  // namespace
}  // namespace rtl
