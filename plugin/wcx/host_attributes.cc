#include "plugin/wcx/host_attributes.h"

#include <algorithm>
#include <cstdint>

#include "plugin/archive/tar/dos_time.h"
#include "wcxhead.h"

namespace qarvtc {

namespace {

constexpr int kUnixFolder = 0040000;
constexpr int kUnixFile = 0100000;
constexpr int kUnixSymlink = 0120000;
constexpr int kUnixPermissions = 07777;

}  // namespace

bool IsShown(const TarEntry& entry, HostConvention convention) {
  switch (entry.type) {
    case EntryType::kFile:
    case EntryType::kDirectory:
    case EntryType::kHardLink:
      return true;
    case EntryType::kSymlink:
      return convention == HostConvention::kUnix;
    case EntryType::kOther:
      return false;
  }
  return false;
}

int FileAttr(const TarEntry& entry, HostConvention convention) {
  if (convention == HostConvention::kWindows) {
    if (entry.type == EntryType::kDirectory) return WCX_ATTR_DIRECTORY;
    return entry.mode & 0200 ? WCX_ATTR_ARCHIVE : WCX_ATTR_READONLY;
  }
  const int permissions = static_cast<int>(entry.mode) & kUnixPermissions;
  switch (entry.type) {
    case EntryType::kDirectory:
      return kUnixFolder | permissions;
    case EntryType::kSymlink:
      return kUnixSymlink | permissions;
    default:
      return kUnixFile | permissions;
  }
}

int FileTime(const TarEntry& entry, HostConvention convention) {
  if (convention == HostConvention::kWindows) {
    return FileTimeToLocalDos(UnixToFileTime(entry.mtime, entry.mtime_nsec));
  }
  return static_cast<int>(
      std::clamp<int64_t>(entry.mtime, INT32_MIN, INT32_MAX));
}

}  // namespace qarvtc
