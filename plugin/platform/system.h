// What the plug-in asks of the system besides files: a clock to wait by, the
// local time zone, text in the system's code pages, the names of owners and
// groups, and how the system spells and compares paths.
#ifndef QARV_PLUGIN_PLATFORM_SYSTEM_H_
#define QARV_PLUGIN_PLATFORM_SYSTEM_H_

#include <cstdint>
#include <string>
#include <unordered_map>

namespace qarvtc {

// Milliseconds on a clock that only moves forward; for waits and timeouts.
uint64_t MonotonicMs();
// Waits this many milliseconds.
void SleepMs(uint32_t ms);

// A date and time of day in the local time zone.
struct LocalTime {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
};
// The local time of a FILETIME (100 ns units since 1601, UTC), under the
// zone's rules for that date. False when the system cannot say.
bool ToLocalTime(uint64_t filetime, LocalTime* local);

// The system's code pages: the ANSI one that the char* functions of hosts
// use (UTF-8 on POSIX systems), and UTF-8.
enum class CodePage { kAnsi, kUtf8 };
// Bytes that are not valid in the code page become U+FFFD.
std::wstring ToWide(CodePage code_page, const std::string& bytes);
// Characters the code page cannot hold become its default character, never a
// look-alike; *mapped, when given, says whether every character had a
// mapping.
std::string FromWide(CodePage code_page, const std::wstring& wide, bool* mapped = nullptr);

// The form in which two file names are the same when the system takes them
// for the same file: upper-cased on Windows, as they are on POSIX systems.
std::wstring FileNameKey(const std::wstring& name);

// The names of owner and group ids, as tar stores them beside the ids; each
// id is asked of the system once. Empty where the system knows no name, and
// always on Windows, whose owners are of another kind.
class AccountNames {
 public:
  const std::string& User(uint32_t uid);
  const std::string& Group(uint32_t gid);

 private:
  std::unordered_map<uint32_t, std::string> users_;
  std::unordered_map<uint32_t, std::string> groups_;
};

// The end of a line in the system's text files.
#ifdef _WIN32
inline constexpr char kLineEnd[] = "\r\n";
#else
inline constexpr char kLineEnd[] = "\n";
#endif

// The separator of path components: '\' on Windows (which takes '/' too),
// '/' on POSIX systems.
#ifdef _WIN32
inline constexpr wchar_t kPathSeparator = L'\\';
inline bool IsPathSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
#else
inline constexpr wchar_t kPathSeparator = L'/';
inline bool IsPathSeparator(wchar_t c) { return c == L'/'; }
#endif

}  // namespace qarvtc

#endif  // QARV_PLUGIN_PLATFORM_SYSTEM_H_
