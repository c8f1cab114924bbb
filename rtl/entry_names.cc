/*
 * Takes a name from its fixed-size field, checks its components, and joins it to a destination.
 * ExtractionTarget does no checking itself, so IsSafeEntryName has to be asked beforehand.
 */
#include "rtl/entry_names.h"

#include <cstring>

#include "rtl/paths.h"

namespace rtl {

std::string NameFromField(const char* field, std::size_t size) {
  return std::string(field, strnlen(field, size));
}

bool IsSafeEntryName(const std::string& name, const LeadBytes& lead) {
  if (!name.empty() && (name[0] == '\\' || name[0] == '/')) return false;
  std::size_t component_start = 0;
  std::size_t i = 0;
  auto component_is_dot_dot = [&](std::size_t end) {
    return end - component_start == 2 && name.compare(component_start, 2, "..") == 0;
  };
  while (i < name.size()) {
    unsigned char b = static_cast<unsigned char>(name[i]);
    if (lead.IsLead(b) && i + 1 < name.size()) {
      // Both bytes are passed over together, so a second byte of 0x5C is not taken for a
      // separator.
      i += 2;
      continue;
    }
    if (b == ':') return false;
    if (b == '\\' || b == '/') {
      if (component_is_dot_dot(i)) return false;
      component_start = i + 1;
    }
    i += 1;
  }
  // The last component has no separator after it to trigger the check: in `sub\..` it starts at 4
  // and ends at 6.
  return !component_is_dot_dot(name.size());
}

std::string ExtractionTarget(const std::string& dest_dir, const std::string& name,
                             const LeadBytes& lead) {
  return WithTrailingDelimiter(dest_dir, lead) + name;
}

}  // namespace rtl
