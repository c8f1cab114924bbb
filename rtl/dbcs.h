// Double-byte characters of the ANSI code page: which bytes lead them, and
// whether a byte of a string is the second byte of one. Path operations use
// this so that a second byte equal to '\\' or ':' is never taken as a
// delimiter.
#ifndef QARV_RTL_DBCS_H_
#define QARV_RTL_DBCS_H_

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace rtl {

// The set of lead bytes of a code page. Empty for single-byte code pages.
struct LeadBytes {
  std::array<bool, 256> lead{};

  bool IsLead(unsigned char byte) const { return lead[byte]; }
};

// A table made from inclusive byte ranges, e.g. {{0x81, 0x9F}, {0xE0, 0xFC}}
// for code page 932.
LeadBytes LeadBytesFromRanges(std::initializer_list<std::pair<unsigned char, unsigned char>> ranges);

// The system's table: empty unless GetSystemMetrics(SM_DBCSENABLED) says
// double-byte characters exist, then the lead-byte ranges that GetCPInfo
// reports for CP_ACP. Read once, on first use.
const LeadBytes& SystemLeadBytes();

// True when s[index] is the second byte of a double-byte character. The string
// is walked from its start: a lead byte with a byte after it takes that byte as
// its second; a lead byte at the very end stands alone.
bool IsSecondByte(std::string_view s, std::size_t index, const LeadBytes& lead);

}  // namespace rtl

#endif  // QARV_RTL_DBCS_H_
