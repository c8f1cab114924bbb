#include "plugin/archive/ops/rewrite.h"

#include <algorithm>
#include <optional>

#include "plugin/archive/ops/archive_lock.h"
#include "plugin/archive/entries/archive_reader.h"
#include "plugin/archive/ops/carry_over.h"
#include "plugin/archive/tar/names.h"
#include "plugin/platform/file.h"
#include "plugin/platform/system.h"
#include "wcx_results.h"

namespace qarvtc {

namespace {

// How long the replacement of an archive waits for readers, and how often it
// tries again meanwhile.
constexpr uint64_t kWaitForReadersMs = 30000;
constexpr uint32_t kWaitPollMs = 50;

}  // namespace

struct ArchiveRewrite::Impl {
  ArchiveLock lock;  // let go last, once the new archive is in place
  std::wstring path;
  std::unique_ptr<ArchiveReader> old;
  bool replaces = false;  // an old archive is there
  uint64_t old_size = 0;
  std::string end_globals;  // the old archive's global headers before its end
  TempFile temp;
  std::optional<ArchiveWriter> writer;

  ~Impl() {
    // The writer's threads stop before the temporary file goes.
    writer.reset();
  }
};

ArchiveRewrite::ArchiveRewrite() : impl_(std::make_unique<Impl>()) {}
ArchiveRewrite::~ArchiveRewrite() = default;

int ArchiveRewrite::Begin(const std::wstring& full_path, bool must_exist,
                          const CompressionSettings& settings, Progress& progress) {
  if (int rc = impl_->lock.Acquire(full_path, progress)) {
    // No lock beside an archive that must be there: say that it is not.
    return rc == E_ECREATE && must_exist && !PathExists(full_path) ? E_EOPEN : rc;
  }
  // What is replaced is the file the path leads to, in its own folder: a
  // symbolic link to it stays a link.
  impl_->path = impl_->lock.archive();
  const std::wstring& path = impl_->path;
  // Holding the lock, no other writer of this archive is at work: temporary
  // files of its name are leftovers of killed runs.
  const std::wstring dir = DirectoryOf(path);
  const std::wstring stem = FileNamePart(path) + L".";
  RemoveStaleTemps(dir, stem);
  FileInfo info;
  if (PathInfo(path, &info)) {
    if (info.directory) return must_exist ? E_EOPEN : E_ECREATE;
    impl_->old = std::make_unique<ArchiveReader>(settings.threads);
    if (int rc = impl_->old->Open(path)) return rc;
    impl_->replaces = true;
    impl_->old_size = info.size;
  } else if (must_exist) {
    return E_EOPEN;
  }
  if (!impl_->temp.Create(dir, stem)) return E_ECREATE;
  // The new archive takes the old one's permissions (and owner) before any
  // of its bytes are written: what only some may read stays so throughout.
  if (impl_->replaces && !impl_->temp.file().AdoptTraits(info)) return E_ECREATE;
  impl_->writer.emplace(impl_->temp.file(), settings);
  return 0;
}

int ArchiveRewrite::OldNames(const std::function<void(const std::string&)>& see) {
  if (!impl_->old) return 0;
  ArchiveReader& reader = *impl_->old;
  for (;;) {
    TarEntry entry;
    int rc = reader.Next(&entry);
    if (rc == E_END_ARCHIVE) break;
    if (rc) return rc;
    see(entry.name);
  }
  // The copy starts from the first entry again, without walking the frames
  // that this pass walked.
  return reader.Rewind();
}

ArchiveWriter& ArchiveRewrite::writer() { return *impl_->writer; }

int ArchiveRewrite::CopyOld(const std::function<bool(const TarEntry&)>& keep,
                            Progress& progress) {
  if (!impl_->old) return 0;
  // Frames are copied through a handle of their own on the same file.
  File frames;
  if (!frames.OpenSame(impl_->old->file())) return E_EOPEN;
  // The host knows nothing of the old entries' bytes (it may be deleting, and
  // know no total at all): their copy is reported as a share of the old
  // archive's size, then reports go back to byte counts.
  if (!progress.CountAgainst(std::max<uint64_t>(impl_->old_size, 1))) return E_EABORTED;
  if (int rc = CarryOver(*impl_->old, frames, *impl_->writer, keep, progress,
                         &impl_->end_globals)) {
    return rc;
  }
  if (!progress.CountAgainst(0)) return E_EABORTED;
  // The old archive must be closed before it can be replaced.
  frames.Close();
  impl_->old.reset();
  return 0;
}

int ArchiveRewrite::Commit(Progress& progress, bool durable) {
  if (int rc = impl_->writer->Finish(impl_->end_globals)) return rc;
  if (!progress.Flush()) return E_EABORTED;
  impl_->writer.reset();
  impl_->old.reset();
  File& out = impl_->temp.file();
  const bool replaces = impl_->replaces;
  if ((replaces || durable) && !out.Flush()) return E_EWRITE;
  if (!out.Close()) return E_ECLOSE;
  if (!replaces) return impl_->temp.MoveToNew(impl_->path, durable) ? 0 : E_ECREATE;
  // A reader that has the old archive open holds up its replacement: wait
  // for it to let go, as for another writer.
  const uint64_t give_up = MonotonicMs() + kWaitForReadersMs;
  while (!impl_->temp.MoveOver(impl_->path)) {
    if (!LastFailureWasBusy() || MonotonicMs() >= give_up) return E_ECREATE;
    if (!progress.Waiting(impl_->path)) return E_EABORTED;
    SleepMs(kWaitPollMs);
  }
  return 0;
}

}  // namespace qarvtc
