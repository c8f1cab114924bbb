// Archive entry names on the way to the disk: the name as stored in a header's
// fixed-size field, whether it stays inside the destination directory, and the
// path it is extracted to.
#ifndef QARV_RTL_ENTRY_NAMES_H_
#define QARV_RTL_ENTRY_NAMES_H_

#include <cstddef>
#include <string>

#include "rtl/dbcs.h"

namespace rtl {

// The bytes of a fixed-size name field up to its first NUL, or all of them
// when it has none.
std::string NameFromField(const char* field, std::size_t size);

// False for a name that could lead outside the destination directory: one
// that begins with '\\' or '/', contains ':', or has a component that is
// exactly "..". Components are separated by '\\' and '/'; a '\\' that is the
// second byte of a double-byte character separates nothing.
bool IsSafeEntryName(const std::string& name, const LeadBytes& lead = SystemLeadBytes());

// Where an entry named `name` is extracted: the destination directory with a
// trailing delimiter ensured, followed by the name byte for byte.
std::string ExtractionTarget(const std::string& dest_dir, const std::string& name,
                             const LeadBytes& lead = SystemLeadBytes());

}  // namespace rtl

#endif  // QARV_RTL_ENTRY_NAMES_H_
