// Times at the plug-in's edges: tar stores seconds (and nanoseconds) since
// 1970 in UTC, Windows files carry FILETIMEs (100 ns units since 1601, UTC),
// and hosts are shown DOS date-times in local time.
#ifndef QARV_PLUGIN_ARCHIVE_TAR_DOS_TIME_H_
#define QARV_PLUGIN_ARCHIVE_TAR_DOS_TIME_H_

#include <cstdint>

namespace qarvtc {

// Unix time to FILETIME units; times before 1601 become 0.
uint64_t UnixToFileTime(int64_t seconds, uint32_t nanoseconds);
// FILETIME units to Unix seconds and the nanoseconds beyond them.
void FileTimeToUnix(uint64_t filetime, int64_t* seconds, uint32_t* nanoseconds);

// The local DOS date-time of a FILETIME:
// (year-1980)<<25 | month<<21 | day<<16 | hour<<11 | minute<<5 | second/2.
// Times before 1980 give 1980-01-01 00:00:00, times after 2107 give
// 2107-12-31 23:59:58.
int FileTimeToLocalDos(uint64_t filetime);

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_TAR_DOS_TIME_H_
