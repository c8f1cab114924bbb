#include "plugin/wcx/host_attributes.h"

#include <gtest/gtest.h>

#include <climits>

namespace qarvtc {
namespace {

TarEntry Entry(EntryType type, uint32_t mode, int64_t mtime = 0) {
  TarEntry entry;
  entry.name = "x";
  entry.type = type;
  entry.mode = mode;
  entry.mtime = mtime;
  return entry;
}

// What each kind of host is told of each type of entry.
TEST(HostAttributes, TypeAndPermissionsForEachHost) {
  struct Case {
    EntryType type;
    uint32_t mode;
    bool shown_windows, shown_unix;
    int attr_windows, attr_unix;
  } cases[] = {
      {EntryType::kFile, 0644, true, true, 0x20, 0100644},
      {EntryType::kFile, 0444, true, true, 0x01, 0100444},
      {EntryType::kFile, 04755, true, true, 0x20, 0104755},
      {EntryType::kDirectory, 0755, true, true, 0x10, 0040755},
      {EntryType::kDirectory, 0555, true, true, 0x10, 0040555},
      {EntryType::kHardLink, 0600, true, true, 0x20, 0100600},
      {EntryType::kSymlink, 0777, false, true, 0x20, 0120777},
      {EntryType::kOther, 0644, false, false, 0x20, 0100644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.type) << " " << std::oct << c.mode);
    const TarEntry entry = Entry(c.type, c.mode);
    EXPECT_EQ(IsShown(entry, HostConvention::kWindows), c.shown_windows);
    EXPECT_EQ(IsShown(entry, HostConvention::kUnix), c.shown_unix);
    if (c.shown_windows) {
      EXPECT_EQ(FileAttr(entry, HostConvention::kWindows), c.attr_windows);
    }
    if (c.shown_unix) {
      EXPECT_EQ(FileAttr(entry, HostConvention::kUnix), c.attr_unix);
    }
  }
}

// Unix hosts get the stored seconds, held to what the field holds; Windows
// hosts a DOS date-time, held to 1980 to 2107.
TEST(HostAttributes, TimesForEachHost) {
  struct Case {
    int64_t mtime;
    int unix_time;
  } cases[] = {
      {0, 0},
      {1700000000, 1700000000},
      {-86400, -86400},
      {INT32_MAX, INT32_MAX},
      {int64_t{INT32_MAX} + 1, INT32_MAX},
      {int64_t{1} << 40, INT32_MAX},
      {int64_t{INT32_MIN} - 1, INT32_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileTime(Entry(EntryType::kFile, 0644, c.mtime), HostConvention::kUnix), c.unix_time)
        << c.mtime;
  }
  // 1980-01-01 00:00:00, whatever the local zone, for anything before it.
  const int dos_1980 = (1 << 21) | (1 << 16);
  EXPECT_EQ(FileTime(Entry(EntryType::kFile, 0644, -86400), HostConvention::kWindows), dos_1980);
}

}  // namespace
}  // namespace qarvtc
