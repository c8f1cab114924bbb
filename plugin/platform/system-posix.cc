// The POSIX half of system.h. Wide strings hold one Unicode scalar value per
// wchar_t, and both code pages are UTF-8.
#include "plugin/platform/system.h"

#include <grp.h>
#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace qarvtc {

uint64_t MonotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

void SleepMs(uint32_t ms) {
  struct timespec left = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

bool ToLocalTime(uint64_t filetime, LocalTime* local) {
  // Seconds from 1601-01-01 to 1970-01-01.
  constexpr int64_t kEpochDelta = 11644473600;
  const time_t seconds = static_cast<time_t>(static_cast<int64_t>(filetime / 10000000) - kEpochDelta);
  struct tm here;
  if (!localtime_r(&seconds, &here)) return false;
  *local = {here.tm_year + 1900, here.tm_mon + 1, here.tm_mday,
            here.tm_hour,        here.tm_min,     here.tm_sec};
  return true;
}

std::wstring ToWide(CodePage, const std::string& bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    const size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    uint32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len > 0 && i + len <= bytes.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const unsigned char cont = static_cast<unsigned char>(bytes[i + k]);
      ok = (cont & 0xC0) == 0x80;
      c = c << 6 | (cont & 0x3F);
    }
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    ok = ok && c >= kLeast[len] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    out += ok ? static_cast<wchar_t>(c) : L'\uFFFD';
    i += ok ? len : 1;
  }
  return out;
}

// What is no Unicode scalar value (a lone surrogate, a value past U+10FFFF)
// becomes U+FFFD.
std::string FromWide(CodePage, const std::wstring& wide, bool* mapped) {
  if (mapped) *mapped = true;
  std::string out;
  out.reserve(wide.size());
  for (wchar_t wc : wide) {
    uint32_t c = static_cast<uint32_t>(wc);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      c = 0xFFFD;
      if (mapped) *mapped = false;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::wstring FileNameKey(const std::wstring& name) { return name; }

namespace {

// The name lookup(id, record, buffer, size, &found) gives, as getpwuid_r and
// getgrgid_r do; the buffer grows while it is too small. Empty where the
// system knows none.
template <typename Record, typename Lookup, typename NameOf>
std::string LookUpName(uint32_t id, long size_hint, Lookup lookup, NameOf name_of) {
  std::vector<char> buffer(size_hint > 0 ? static_cast<size_t>(size_hint) : 1024);
  for (;;) {
    Record record;
    Record* found = nullptr;
    const int rc = lookup(id, &record, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    return rc == 0 && found ? std::string(name_of(*found)) : std::string();
  }
}

}  // namespace

const std::string& AccountNames::User(uint32_t uid) {
  auto [at, added] = users_.try_emplace(uid);
  if (added) {
    at->second = LookUpName<struct passwd>(uid, sysconf(_SC_GETPW_R_SIZE_MAX), getpwuid_r,
                                           [](const struct passwd& p) { return p.pw_name; });
  }
  return at->second;
}

const std::string& AccountNames::Group(uint32_t gid) {
  auto [at, added] = groups_.try_emplace(gid);
  if (added) {
    at->second = LookUpName<struct group>(gid, sysconf(_SC_GETGR_R_SIZE_MAX), getgrgid_r,
                                          [](const struct group& g) { return g.gr_name; });
  }
  return at->second;
}

}  // namespace qarvtc
