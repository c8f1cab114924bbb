// How much memory a piece of work takes at its peak, for tests that bound it.
// Natively the work runs in a child process and its peak resident memory is
// measured above what it started with; on Windows it runs in the test's own
// process and what it charged to the memory budget is counted.
// Header-only, for test programs.
#ifndef QARV_PLUGIN_ARCHIVE_PEAK_MEMORY_H_
#define QARV_PLUGIN_ARCHIVE_PEAK_MEMORY_H_

#include <cstddef>
#include <functional>

#include "plugin/archive/memory_budget.h"

#ifdef _WIN32
namespace qarvtc {
namespace testmemory {

// Runs work; *status gets what it returned.
inline size_t PeakGrowth(const std::function<int()>& work, int* status) {
  const size_t before = Charged();
  ResetPeakCharged();
  *status = work();
  return PeakCharged() - before;
}

}  // namespace testmemory
}  // namespace qarvtc
#else
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace qarvtc {
namespace testmemory {

inline size_t ResidentNow() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Runs work in a child process; *status gets its exit status (what work
// returned, or -1 when the child did not exit normally).
inline size_t PeakGrowth(const std::function<int()>& work, int* status) {
  const size_t before = ResidentNow();
  const pid_t child = fork();
  if (child == 0) _exit(work());
  int wstatus = 0;
  struct rusage usage {};
  if (child < 0 || wait4(child, &wstatus, 0, &usage) != child) {
    *status = -1;
    return 0;
  }
  *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  const size_t peak = static_cast<size_t>(usage.ru_maxrss) * 1024;
  return peak > before ? peak - before : 0;
}

}  // namespace testmemory
}  // namespace qarvtc
#endif

#endif  // QARV_PLUGIN_ARCHIVE_PEAK_MEMORY_H_
