// Progress reports to the host and its way to stop the work: the bytes of an
// operation counted and handed on, with the current file's name, at least
// once every 1 MiB (a new name starts a report of its own, unless the host
// heard from the work within the last 20 ms: then the bytes so far go with
// the new name); as byte counts where the host knows the total (the files
// it hands over, the entry it extracts), as a percentage of the whole
// operation where it cannot (copying an archive's old entries). Free of any platform: where the reports go is the
// caller's (host_progress.h hands them to a host's callbacks).
#ifndef QARV_PLUGIN_ARCHIVE_WORK_PROGRESS_H_
#define QARV_PLUGIN_ARCHIVE_WORK_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace qarvtc {

class Progress {
 public:
  // Takes one report: a name, and a size as the host's callbacks take it
  // (bytes done since the last report, or -1000 minus a percentage of the
  // whole operation). False when the host asks to stop.
  using Report = std::function<bool(const std::wstring& name, int size)>;

  // Reports nowhere.
  Progress() = default;
  explicit Progress(Report report);

  // Adds bytes done on the named file (as hosts see it). False once the host
  // has asked to stop; the caller then cleans up and returns E_EABORTED.
  bool Add(const std::wstring& name, uint64_t bytes);
  // Reports what has been counted but not yet reported. False as above.
  bool Flush();
  // While the work waits (for another writer): tells the host that nothing
  // of the whole is done yet, which gives it the chance to stop. False as
  // above.
  bool Waiting(const std::wstring& name);

  // From now on the bytes added are counted against `whole`, and reported as
  // the share of it done so far (-1000 minus a percentage rounded up, at most
  // 100, each share reported once) instead of as byte counts; 0 goes back to
  // byte counts. Reports first what was counted before. False as above.
  bool CountAgainst(uint64_t whole);

 private:
  // Hands one report to report_, and notes when.
  bool Tell(int size);

  Report report_;
  std::wstring name_;
  uint64_t pending_ = 0;
  uint64_t whole_ = 0;  // 0: reports are byte counts
  uint64_t done_ = 0;   // of whole_
  uint64_t reported_percent_ = 0;  // the share of whole_ the host was told last
  bool reported_ = false;
  std::chrono::steady_clock::time_point last_report_;
  bool stopped_ = false;
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_WORK_PROGRESS_H_
