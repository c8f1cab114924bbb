#include "plugin/archive/ops/archive_lock.h"

#include "plugin/platform/system.h"
#include "wcx_results.h"

namespace qarvtc {

namespace {

constexpr uint32_t kPollMs = 50;

std::wstring LockPathFor(const std::wstring& archive) {
  return LongPath(archive) + L".~qarvtc.lock";
}

}  // namespace

int ArchiveLock::Acquire(const std::wstring& archive, Progress& progress, uint32_t wait_ms) {
  const uint64_t give_up = MonotonicMs() + wait_ms;
  for (;;) {
    const std::wstring path = LockPathFor(archive);
    switch (file_.TryTake(path)) {
      case HeldFile::Take::kTaken:
        // An archive that did not exist yet may have been made meanwhile,
        // under a long name this spelling stands for: its writers meet at
        // that name's lock, so take that one instead.
        if (LockPathFor(archive) == path) return 0;
        file_.Release();
        continue;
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
