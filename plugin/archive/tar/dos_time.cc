/*
 * Converts times by shifting between the 1601 and 1970 epochs and scaling to 100 ns ticks.
 * FILETIME is the middle form: a Unix time becomes ticks first, and only ticks go through the time
 * zone to packed DOS fields.
 */
#include "plugin/archive/tar/dos_time.h"

#include "plugin/platform/system.h"

namespace qarvtc {

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDelta = 11644473600;
// The last FILETIME that SYSTEMTIME can hold.
constexpr uint64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFFull;

// Fields are packed unchecked, so callers keep the year within 1980 to 2107, which fits seven
// bits. The year is shifted as unsigned because from 2044 on it reaches the sign bit, making the
// result negative.
int Dos(int year, int month, int day, int hour, int minute, int second) {
  return static_cast<int>(static_cast<unsigned>(year - 1980) << 25 | month << 21 | day << 16 |
                          hour << 11 | minute << 5 | second / 2);
}

}  // namespace

uint64_t UnixToFileTime(int64_t seconds, uint32_t nanoseconds) {
  // The extra second taken off leaves room for the fraction added below, so the sum stays under
  // kMaxFileTime.
  constexpr int64_t kMaxSeconds =
      static_cast<int64_t>(kMaxFileTime / kTicksPerSecond) - kEpochDelta - 1;
  if (seconds < -kEpochDelta) return 0;
  if (seconds > kMaxSeconds) return kMaxFileTime;
  return static_cast<uint64_t>(seconds + kEpochDelta) * kTicksPerSecond + nanoseconds % 1000000000 / 100;
}

void FileTimeToUnix(uint64_t filetime, int64_t* seconds, uint32_t* nanoseconds) {
  *seconds = static_cast<int64_t>(filetime / kTicksPerSecond) - kEpochDelta;
  *nanoseconds = static_cast<uint32_t>(filetime % kTicksPerSecond) * 100;
}

int FileTimeToLocalDos(uint64_t filetime) {
  if (filetime > kMaxFileTime) filetime = kMaxFileTime;
  LocalTime local;
  if (!ToLocalTime(filetime, &local)) return Dos(1980, 1, 1, 0, 0, 0);
  // The year is tested after the shift to local time, so the zone can decide which side of a limit
  // a time falls on.
  if (local.year < 1980) return Dos(1980, 1, 1, 0, 0, 0);
  if (local.year > 2107) return Dos(2107, 12, 31, 23, 59, 58);
  return Dos(local.year, local.month, local.day, local.hour, local.minute, local.second);
}

}  // namespace qarvtc
