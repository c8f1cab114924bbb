/*
 * Builds 256-entry lead-byte tables, from given ranges or from the system, and uses them to tell a
 * second byte from a character of its own. The system's table is made once and shared by later
 * callers.
 */
#include "rtl/dbcs.h"

#include <windows.h>

namespace rtl {

LeadBytes LeadBytesFromRanges(
    std::initializer_list<std::pair<unsigned char, unsigned char>> ranges) {
  LeadBytes table;
  for (auto [first, last] : ranges) {
    // The counter is wider than a byte: for a range ending at 0xFF an unsigned char would wrap to
    // 0 and never stop.
    for (unsigned b = first; b <= last; ++b) table.lead[b] = true;
  }
  return table;
}

namespace {

LeadBytes ReadSystemLeadBytes() {
  LeadBytes table;
  if (GetSystemMetrics(SM_DBCSENABLED) == 0) return table;
  CPINFO info;
  if (!GetCPInfo(CP_ACP, &info)) return table;
  // LeadByte holds pairs of inclusive ranges, ended by a pair of zeros.
  for (int i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2) {
    for (unsigned b = info.LeadByte[i]; b <= info.LeadByte[i + 1]; ++b) table.lead[b] = true;
  }
  return table;
}

}  // namespace

const LeadBytes& SystemLeadBytes() {
  static const LeadBytes table = ReadSystemLeadBytes();
  return table;
}

bool IsSecondByte(std::string_view s, std::size_t index, const LeadBytes& lead) {
  std::size_t i = 0;
  // A byte's value alone cannot settle its role, so pairs are counted off from the start.
  while (i < index) {
    if (lead.IsLead(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) {
      if (i + 1 == index) return true;
      i += 2;
    } else {
      i += 1;
    }
  }
  return false;
}

}  // namespace rtl
