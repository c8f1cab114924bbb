#include "plugin/archive/ops/archive_lock.h"

#include "plugin/platform/system.h"
#include "wcx_results.h"

namespace qarvtc {

namespace {

constexpr uint32_t kPollMs = 50;

constexpr wchar_t kLockSuffix[] = L".~qarvtc.lock";

}  // namespace

int ArchiveLock::Acquire(const std::wstring& archive, Progress& progress, uint32_t wait_ms) {
  const uint64_t give_up = MonotonicMs() + wait_ms;
  for (;;) {
    const std::wstring resolved = ResolvedPath(archive);
    switch (file_.TryTake(resolved + kLockSuffix)) {
      case HeldFile::Take::kTaken:
        // The path may lead elsewhere by now: an archive that did not exist
        // yet was made meanwhile under a long name this spelling stands for,
        // or a link was changed. The writers of the file it leads to meet at
        // that file's lock, so take that one instead.
        if (ResolvedPath(archive) == resolved) {
          archive_ = resolved;
          return 0;
        }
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
