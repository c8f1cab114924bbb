// How much memory a piece of work takes at its peak, for tests that bound it:
// what the process holds resident (its working set) above what it held
// before. Natively the work runs in a child process, whose own peak the
// system keeps. On Windows it runs in the test's own process: the process's
// peak working set is exact when the work raised it, and otherwise a sampler
// thread keeps the most it saw meanwhile; never less than what the work
// charged to the memory budget, which a heap may place in memory it kept.
// Header-only, for test programs.
#ifndef QARV_PLUGIN_ARCHIVE_TESTING_PEAK_MEMORY_H_
#define QARV_PLUGIN_ARCHIVE_TESTING_PEAK_MEMORY_H_

#include <cstddef>
#include <functional>

#include "plugin/archive/work/memory_budget.h"

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace qarvtc {
namespace testmemory {

// The process's working set now, and *peak its largest so far.
inline size_t WorkingSet(size_t* peak) {
  PROCESS_MEMORY_COUNTERS c{};
  c.cb = sizeof c;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c)) return *peak = 0;
  *peak = c.PeakWorkingSetSize;
  return c.WorkingSetSize;
}

// Runs work; *status gets what it returned.
inline size_t PeakGrowth(const std::function<int()>& work, int* status) {
  size_t peak_before = 0;
  const size_t before = WorkingSet(&peak_before);
  std::atomic<bool> done{false};
  std::atomic<size_t> most{before};
  std::thread sampler([&] {
    while (!done.load()) {
      size_t peak = 0;
      const size_t now = WorkingSet(&peak);
      if (now > most.load()) most.store(now);
      Sleep(1);
    }
  });
  const size_t charged = Charged();
  ResetPeakCharged();
  *status = work();
  done.store(true);
  sampler.join();
  size_t peak_after = 0;
  const size_t now = WorkingSet(&peak_after);
  const size_t seen = std::max(now, peak_after > peak_before ? peak_after : most.load());
  return std::max(seen > before ? seen - before : 0, PeakCharged() - charged);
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

#endif  // QARV_PLUGIN_ARCHIVE_TESTING_PEAK_MEMORY_H_
