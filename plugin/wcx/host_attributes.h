// What hosts are told of an entry besides its name and sizes: its type and
// permissions (FileAttr), its modification time (FileTime), and whether they
// are shown it at all. Hosts on Windows take Windows attributes and a local
// DOS date-time; hosts on Linux take a Unix file mode and Unix seconds, as
// their own plug-ins give them.
#ifndef QARV_PLUGIN_WCX_HOST_ATTRIBUTES_H_
#define QARV_PLUGIN_WCX_HOST_ATTRIBUTES_H_

#include "plugin/archive/tar/tar_header.h"

namespace qarvtc {

enum class HostConvention { kWindows, kUnix };

#ifdef _WIN32
inline constexpr HostConvention kHostConvention = HostConvention::kWindows;
#else
inline constexpr HostConvention kHostConvention = HostConvention::kUnix;
#endif

// Files, folders and hard links (shown as the files they are) are shown
// everywhere; symbolic links only where hosts can make them (Unix), since a
// Windows host could only write them as plain files. Devices and fifos are
// never shown.
bool IsShown(const TarEntry& entry, HostConvention convention);

// Windows: 0x10 for a folder, else 0x20, or 0x01 when no one may write it.
// Unix: the type bits (0040000 folder, 0100000 file, 0120000 symbolic link)
// with the stored permission bits.
int FileAttr(const TarEntry& entry, HostConvention convention);

// Windows: the DOS date-time in local time (1980 to 2107, earlier and later
// times held at those ends). Unix: seconds since 1970 in UTC, held within
// what a 32-bit signed number holds (1901-12-13 to 2038-01-19).
int FileTime(const TarEntry& entry, HostConvention convention);

}  // namespace qarvtc

#endif  // QARV_PLUGIN_WCX_HOST_ATTRIBUTES_H_
