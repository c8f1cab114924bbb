#include "plugin/archive/archive_lock.h"

#include "plugin/platform/system.h"
#include "wcx_results.h"

namespace qarvtc {

namespace {

constexpr uint32_t kPollMs = 50;

}  // namespace

int ArchiveLock::Acquire(const std::wstring& archive, Progress& progress, uint32_t wait_ms) {
  const std::wstring path = archive + L".~qarvtc.lock";
  const uint64_t give_up = MonotonicMs() + wait_ms;
  for (;;) {
    switch (file_.TryTake(path)) {
      case HeldFile::Take::kTaken:
        return 0;
      case HeldFile::Take::kFailed:
        return E_ECREATE;
      case HeldFile::Take::kBusy:
        break;
    }
    if (MonotonicMs() >= give_up) return E_ECREATE;
    if (!progress.Waiting(archive)) return E_EABORTED;
    SleepMs(kPollMs);
  }
}

}  // namespace qarvtc
