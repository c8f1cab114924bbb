// Keeps the writers of one archive apart, so that no update is lost: a writer
// holds the lock from reading the old archive until the new one is in place,
// and another writer waits for it, then works on the new archive. Readers
// are not held up: they see the old archive or the new one, whole.
#ifndef QARV_PLUGIN_ARCHIVE_OPS_ARCHIVE_LOCK_H_
#define QARV_PLUGIN_ARCHIVE_OPS_ARCHIVE_LOCK_H_

#include <cstdint>
#include <string>

#include "plugin/archive/work/progress.h"
#include "plugin/platform/file.h"

namespace qarvtc {

// The lock is a file beside the archive, "<archive>.~qarvtc.lock", named
// after the file the archive's path leads to (ResolvedPath: symbolic links
// followed, 8.3 short names made long), so that every path to it (through a
// link, or a folder's link, or a short name) meets the same lock.
class ArchiveLock {
 public:
  ArchiveLock() = default;
  ArchiveLock(const ArchiveLock&) = delete;
  ArchiveLock& operator=(const ArchiveLock&) = delete;

  // Takes the lock on the archive at this full path. While another writer
  // holds it, waits up to wait_ms, asking the host through `progress` every
  // 50 ms whether to go on. 0; E_EABORTED; E_ECREATE when it is still held
  // after the wait, and at once when the lock file cannot be made at all (an
  // access error, a read-only medium, a missing folder): waiting would not
  // help.
  int Acquire(const std::wstring& archive, Progress& progress, uint32_t wait_ms = 30000);

  // Once the lock is taken: the file it keeps, the one the archive's path
  // led to then. It is that file that a writer replaces.
  const std::wstring& archive() const { return archive_; }

 private:
  HeldFile file_;
  std::wstring archive_;
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_OPS_ARCHIVE_LOCK_H_
