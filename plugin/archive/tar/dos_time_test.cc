/*
 * Checks the conversions against fixed tick counts, a round trip, Windows' own DOS conversion and
 * the clamps at both ends.
 */
#include "plugin/archive/tar/dos_time.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <climits>

namespace qarvtc {
namespace {

TEST(DosTime, UnixAndFileTimeRoundTrip) {
  EXPECT_EQ(UnixToFileTime(0, 0), 116444736000000000ull);
  EXPECT_EQ(UnixToFileTime(1, 123456789), 116444736000000000ull + 10000000 + 1234567);
  int64_t s;
  uint32_t ns;
  // The nanoseconds are a multiple of 100, so whole ticks hold them and the round trip loses
  // nothing.
  FileTimeToUnix(UnixToFileTime(1700000000, 987654300), &s, &ns);
  EXPECT_EQ(s, 1700000000);
  EXPECT_EQ(ns, 987654300u);
  FileTimeToUnix(0, &s, &ns);
  EXPECT_EQ(s, -11644473600);
  // Out of range either way: clamped, never wrapped.
  EXPECT_EQ(UnixToFileTime(-20000000000, 0), 0u);
  EXPECT_EQ(UnixToFileTime(LLONG_MAX, 0), 0x7FFFFFFFFFFFFFFFull);
}

TEST(DosTime, LocalDosDateTime) {
  // 2021-01-15 12:34:56 UTC, a winter date: Windows' own conversion through
  // the current zone offset agrees there.
  uint64_t t = UnixToFileTime(1610714096, 0);
  FILETIME utc{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}, local;
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
  WORD date, time;
  ASSERT_TRUE(FileTimeToDosDateTime(&local, &date, &time));
  EXPECT_EQ(FileTimeToLocalDos(t), date << 16 | time);

  // Month and day count from 1, so even the earliest date has bits set.
  constexpr int k1980 = 0 << 25 | 1 << 21 | 1 << 16;
  EXPECT_EQ(FileTimeToLocalDos(UnixToFileTime(0, 0)), k1980);
  EXPECT_EQ(FileTimeToLocalDos(0), k1980);
  // 127 is 2107 - 1980 and 29 is second 58 halved.
  const int k2107 = static_cast<int>(127u << 25 | 12 << 21 | 31 << 16 | 23 << 11 | 59 << 5 | 29);
  EXPECT_EQ(FileTimeToLocalDos(UnixToFileTime(40000000000, 0)), k2107);
  // All bits set exceeds the largest FILETIME taken, so it is cut down before the conversion to
  // local time.
  EXPECT_EQ(FileTimeToLocalDos(~0ull), k2107);
}

}  // namespace
}  // namespace qarvtc
