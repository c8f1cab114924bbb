#include "plugin/archive/ops/extract.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <new>
#include <optional>
#include <vector>

#include "plugin/archive/work/background_io.h"
#include "plugin/archive/work/memory_budget.h"
#include "plugin/archive/tar/dos_time.h"
#include "plugin/archive/zstd/frame_workers.h"
#include "plugin/archive/entries/frames_to_file.h"
#include "plugin/platform/file.h"
#include "plugin/platform/sync.h"
#include "plugin/platform/system.h"
#include "plugin/archive/tar/names.h"
#include "plugin/archive/entries/tar_frame_check.h"
#include "wcx_results.h"

namespace qarvtc {

namespace {

// Entry data moves in pieces of this size when it is only tested: large
// enough for fast decoding, and small enough that progress is reported at
// least once per MiB.
constexpr size_t kTestPiece = 1 << 20;

// Files up to this size are read whole into memory, and checked, before
// anything is written, then written with one call of exactly their size. A
// file of this size held whole takes no more memory than a larger file's
// write-behind does (up to three pieces of kIoPiece bytes), and most files
// of a tree are smaller.
constexpr uint64_t kSmallFile = uint64_t{1} << 20;

// A frame that starts within this many bytes of the archive's end is checked
// on the calling thread (FrameChecks).
constexpr uint64_t kCheckHere = 64 << 10;

// Moves the finished file over target. A read-only file already there is
// replaced too (the host asked for it); its attribute comes back when the move
// fails. Extracted files are not flushed one by one: the move is atomic, not
// durable.
bool MoveIntoPlace(TempFile& temp, const std::wstring& target) {
  FileInfo old;
  // A link there is replaced: what it names is neither looked at nor changed.
  bool cleared = LinkInfo(target, &old) && !old.directory && old.read_only &&
                 SetReadOnly(target, false);
  if (temp.MoveOver(target, /*durable=*/false)) return true;
  if (cleared) SetReadOnly(target, true);
  return false;
}

// Leftovers of killed extractions go from a folder the first time this
// process extracts into it. The files of one folder mostly come one after
// another: the folder of the last one is known without a search.
void RemoveStaleTempsOnce(const std::wstring& dir) {
  static Mutex mu;
  static std::set<std::wstring> done;
  static std::wstring last;
  std::lock_guard<Mutex> lock(mu);
  if (dir == last) return;
  if (done.insert(dir).second) RemoveStaleTemps(dir, L"");
  last = dir;
}

// After the reader handed out the entry's end: the verdict on the frame the
// entry ended inside of, if any.
int CheckOpenFrame(ArchiveReader& reader, FrameChecks& checks) {
  std::optional<OpenFramePlace> frame = reader.OpenFrame();
  return frame ? checks.Verdict(*frame) : 0;
}

// Reads the entry to its end without keeping anything (folders, links),
// with the verdict on the frame it ended inside of.
int FinishEntry(ArchiveReader& reader, FrameChecks& checks) {
  if (int rc = reader.ReadToEnd()) return rc;
  return CheckOpenFrame(reader, checks);
}

// Writes the data of the entry the reader stands at to file, a piece while the
// next is decoded.
int WriteData(ArchiveReader& reader, File& file, const std::wstring& target, Progress& progress) {
  // Leaving this function stops the writing before the file is removed.
  WriteBehind out(file);
  for (bool done = false; !done;) {
    char* buf = out.Buffer();
    if (!buf) break;  // a write failed: Finish says so
    // Fill the buffer before writing: the decoder hands out smaller pieces.
    size_t filled = 0;
    while (filled < kIoPiece) {
      size_t got = 0;
      if (int rc = reader.ReadData(buf + filled, kIoPiece - filled, &got)) return rc;
      if (got == 0) {
        done = true;
        break;
      }
      filled += got;
    }
    if (filled > 0) {
      out.Write(filled);
      if (!progress.Add(target, filled)) return E_EABORTED;
    }
  }
  return out.Finish() ? 0 : E_EWRITE;
}

// Writes the data of the entry the reader stands at to out, decoding its
// own data frames side by side, each straight to its place in the file.
int WriteDataFrames(ArchiveReader& reader, const std::vector<uint64_t>& frames, File& out,
                    const std::wstring& target, Progress& progress) {
  int rc = DecodeFramesToFile(reader.file(), frames, reader.entry().size, out,
                              WorkerCount(reader.threads()),
                              [&](uint64_t n) { return progress.Add(target, n); });
  return reader.DataFramesRead(rc);
}

// Gives the temporary file holding a finished entry its time and moves it
// over target.
int PlaceTemp(TempFile& temp, const TarEntry& entry, const std::wstring& target) {
  if (!temp.file().SetWriteTime(UnixToFileTime(entry.mtime, entry.mtime_nsec))) return E_EWRITE;
  // Closed while its name is still held (TempFile), so that no clean-up of
  // leftovers can take it before it has moved.
  if (!temp.file().Close()) return E_ECLOSE;
  return MoveIntoPlace(temp, target) ? 0 : E_ECREATE;
}

// Writes a large file entry through a temporary file beside target, moved
// over it once complete and checked.
int ExtractLargeFile(ArchiveReader& reader, FrameChecks& checks, const std::wstring& target,
                     Progress& progress) {
  const TarEntry& entry = reader.entry();
  TempFile temp;
  if (!temp.Create(DirectoryOf(target), L"", entry.mode)) return E_ECREATE;
  const std::vector<uint64_t>* frames = reader.DataFrames();
  if (int rc = frames ? WriteDataFrames(reader, *frames, temp.file(), target, progress)
                      : WriteData(reader, temp.file(), target, progress)) {
    return rc;
  }
  if (int rc = CheckOpenFrame(reader, checks)) return rc;
  if (!progress.Flush()) return E_EABORTED;
  return PlaceTemp(temp, entry, target);
}

// Reads the data of the small file entry the reader stands at whole into
// data (entry().size bytes) and checks every frame it touched.
int ReadSmallFile(ArchiveReader& reader, FrameChecks& checks, char* data) {
  const size_t size = static_cast<size_t>(reader.entry().size);
  size_t filled = 0;
  for (;;) {
    size_t got = 0;
    if (int rc = reader.ReadData(data + filled, size - filled, &got)) return rc;
    if (got == 0) break;
    filled += got;
  }
  if (filled != size) return E_BAD_DATA;
  return CheckOpenFrame(reader, checks);
}

// Writes the checked bytes of a small file to target: straight under its
// name where nothing is there (created exclusively, removed again on any
// failure), else through a temporary file moved over what is there.
int WriteSmallFile(const TarEntry& entry, const char* data, const std::wstring& target,
                   FileId* written) {
  const uint64_t time = UnixToFileTime(entry.mtime, entry.mtime_nsec);
  const size_t size = static_cast<size_t>(entry.size);
  NewFile fresh;
  if (fresh.Create(target, entry.mode)) {
    if (!fresh.file().WriteAll(data, size)) return E_EWRITE;
    if (!fresh.file().SetWriteTime(time)) return E_EWRITE;
    if (!fresh.file().Id(written)) *written = FileId();
    return fresh.Keep() ? 0 : E_ECLOSE;
  }
  // Something is there (a file, a link, a folder that the move then fails
  // on), or the folder takes no new file, which the temporary then shows.
  if (!PathExists(target)) return E_ECREATE;
  TempFile temp;
  if (!temp.Create(DirectoryOf(target), L"", entry.mode)) return E_ECREATE;
  if (!temp.file().WriteAll(data, size)) return E_EWRITE;
  if (!temp.file().Id(written)) *written = FileId();
  return PlaceTemp(temp, entry, target);
}

// A small file entry's header and its bytes, read whole and checked.
struct WholeFile {
  TarEntry entry;
  std::unique_ptr<char[]> data;
};

// Reads the small file entry the reader stands at whole into *file, and
// checks every frame it touched: afterwards the reader may go, and what
// follows holds nothing but memory while it reports progress.
int ReadWhole(ArchiveReader& reader, FrameChecks& checks, WholeFile* file) {
  file->entry = reader.entry();
  file->data.reset(new (std::nothrow) char[static_cast<size_t>(file->entry.size)]);
  if (!file->data) return E_NO_MEMORY;
  return ReadSmallFile(reader, checks, file->data.get());
}

// Gives a file just written at target what its mode says beyond its
// permission bits, which it was made with where the system keeps them:
// Windows marks it read-only once it has its name.
int Marked(const TarEntry& entry, const std::wstring& target, int rc) {
  if (rc == 0 && !(entry.mode & 0200)) SetReadOnly(target, true);
  return rc;
}

// Writes a small file, read whole and checked, to target: nothing is
// touched for a damaged or aborted one. *written gets which file it is, where
// the system tells (File::Id).
int PlaceSmallFile(const WholeFile& file, const std::wstring& target, Progress& progress,
                   FileId* written) {
  RemoveStaleTempsOnce(DirectoryOf(target));
  if (!progress.Add(target, file.entry.size) || !progress.Flush()) return E_EABORTED;
  return Marked(file.entry, target,
                WriteSmallFile(file.entry, file.data.get(), target, written));
}

// Writes the file entry the reader stands at to target; *written as above.
int ExtractFile(ArchiveReader& reader, FrameChecks& checks, const std::wstring& target,
                Progress& progress, FileId* written) {
  const TarEntry& entry = reader.entry();
  if (entry.size > kSmallFile) {
    RemoveStaleTempsOnce(DirectoryOf(target));
    int rc = Marked(entry, target, ExtractLargeFile(reader, checks, target, progress));
    if (rc == 0 && !RegularFileId(target, written)) *written = FileId();
    return rc;
  }
  WholeFile file;
  if (int rc = ReadWhole(reader, checks, &file)) return rc;
  return PlaceSmallFile(file, target, progress, written);
}

// Stands `again`, a second reader of the archive, at the file entry whose
// bytes the hard link the reader stands at shares, once the link's own data
// was read to its end: its frames are covered by the same checks.
int OpenLinked(ArchiveReader& link, FrameChecks& checks, ArchiveReader& again) {
  if (int rc = FinishEntry(link, checks)) return rc;
  return link.OpenLinkTarget(&again);
}

}  // namespace

FrameChecks::FrameChecks(const ArchiveReader& reader) {
  if (archive_.OpenSame(reader.file()) && !archive_.Size(&archive_size_)) archive_size_ = 0;
}

FrameChecks::~FrameChecks() {
  cancel_ = true;
  checker_.Join();
}

int FrameChecks::Check(const OpenFramePlace& place) {
  File file;
  if (!file.OpenSame(archive_)) return E_EOPEN;
  return CheckTarFrame(file, place.frame, place.next_header, &cancel_);
}

void FrameChecks::Start(const OpenFramePlace& place) {
  const uint64_t offset = place.frame;
  // A frame in the last bytes of the archive is checked faster than a
  // thread starts: Verdict checks it when it is due.
  if (archive_size_ >= offset && archive_size_ - offset < kCheckHere) return;
  std::lock_guard<Mutex> lock(mu_);
  if (running_ || verdicts_.count(offset)) return;
  checker_.Join();  // the last check has ended
  running_ = true;
  running_offset_ = offset;
  const int started = checker_.Start(1, [this, place] {
    int verdict = Check(place);
    {
      std::lock_guard<Mutex> lock(mu_);
      Keep(place.frame, verdict);
      running_ = false;
    }
    done_.NotifyAll();
  });
  if (started == 0) running_ = false;  // Verdict checks it on the caller's thread instead
}

int FrameChecks::Verdict(const OpenFramePlace& place) {
  const uint64_t offset = place.frame;
  {
    std::unique_lock<Mutex> lock(mu_);
    done_.Wait(lock, [&] { return !running_ || running_offset_ != offset; });
    auto it = verdicts_.find(offset);
    if (it != verdicts_.end()) return it->second;
  }
  int verdict = Check(place);
  std::lock_guard<Mutex> lock(mu_);
  Keep(offset, verdict);
  return verdict;
}

void FrameChecks::Keep(uint64_t frame, int verdict) {
  // A check stopped by the destructor, short of memory or unable to read
  // says nothing about the frame: the next entry in it is checked afresh.
  if (verdict == E_EABORTED || verdict == E_NO_MEMORY || verdict == E_EREAD ||
      verdict == E_EOPEN) {
    return;
  }
  verdicts_[frame] = verdict;
}

int TestEntry(ArchiveReader& reader, FrameChecks& checks, Progress& progress) {
  if (reader.entry().type == EntryType::kHardLink) {
    // A link's bytes are its target's: those are what extracting it reads.
    // A small one is read whole through a second reader that is gone before
    // anything is reported.
    WholeFile file;
    {
      ArchiveReader again(reader.threads());
      if (int rc = OpenLinked(reader, checks, again)) return rc;
      if (again.entry().size > kSmallFile) return TestEntry(again, checks, progress);
      if (int rc = ReadWhole(again, checks, &file)) return rc;
    }
    const bool reported = progress.Add(ShownName(file.entry.name), file.entry.size);
    return reported && progress.Flush() ? 0 : E_EABORTED;
  }
  const std::wstring name = ShownName(reader.entry().name);
  // No larger than the entry: a small one is read in one piece.
  const size_t piece = static_cast<size_t>(std::min<uint64_t>(reader.entry().size, kTestPiece));
  std::unique_ptr<char[]> buf(new char[piece]);
  for (;;) {
    size_t got = 0;
    if (int rc = reader.ReadData(buf.get(), piece, &got)) return rc;
    if (got == 0) break;
    if (!progress.Add(name, got)) return E_EABORTED;
  }
  if (int rc = CheckOpenFrame(reader, checks)) return rc;
  return progress.Flush() ? 0 : E_EABORTED;
}

WrittenFiles::~WrittenFiles() { Uncharge(charged_); }

void WrittenFiles::Add(uint64_t index, const std::wstring& path, const FileId& id) {
  if (id == FileId()) return;
  // Entries come in their order: a record for an earlier one is never added.
  if (!files_.empty() && index <= files_.back().index) return;
  const size_t cost = sizeof(Written) + path.size() * sizeof(wchar_t);
  if (charged_ + cost > kWrittenFilesBytes || !TryCharge(cost)) return;
  charged_ += cost;
  files_.push_back(Written{index, id, paths_.size(), path.size()});
  paths_ += path;
}

bool WrittenFiles::LinkTo(uint64_t index, const std::wstring& target) const {
  auto it = std::lower_bound(files_.begin(), files_.end(), index,
                             [](const Written& w, uint64_t i) { return w.index < i; });
  if (it == files_.end() || it->index != index) return false;
  const std::wstring path = paths_.substr(it->path_start, it->path_size);
  FileId now;
  if (!RegularFileId(path, &now) || !(now == it->id)) return false;
  return MakeHardLink(path, target);
}

void MadeLinks::Add(const std::wstring& path) {
  std::wstring full = FullPath(path);
  if (full.empty() || !IsPathSeparator(full.back())) full += kPathSeparator;
  links_.push_back(std::move(full));
}

bool MadeLinks::Through(const std::wstring& target, std::wstring* link) const {
  if (links_.empty()) return false;
  const std::wstring full = FullPath(target);
  for (const std::wstring& made : links_) {
    if (full.compare(0, made.size(), made) == 0) {
      *link = made.substr(0, made.size() - 1);
      return true;
    }
  }
  return false;
}

void FolderModes::Add(const std::wstring& path, size_t below, uint32_t mode) {
  folders_.push_back({path, below, mode});
}

void FolderModes::Apply() {
  // A folder's path is longer than those of the folders that hold it: the
  // longest first gives each its mode after its contents have theirs.
  std::stable_sort(folders_.begin(), folders_.end(), [](const Folder& a, const Folder& b) {
    return a.path.size() > b.path.size();
  });
  for (const Folder& folder : folders_) SetFolderMode(folder.path, folder.below, folder.mode);
  folders_.clear();
}

size_t ComponentsBelow(const std::wstring& target, const std::wstring& shown) {
  // Compares from the end, component by component.
  size_t t = target.size(), s = shown.size(), count = 0;
  for (;;) {
    while (t > 0 && IsPathSeparator(target[t - 1])) --t;
    while (s > 0 && IsPathSeparator(shown[s - 1])) --s;
    size_t t0 = t, s0 = s;
    while (t0 > 0 && !IsPathSeparator(target[t0 - 1])) --t0;
    while (s0 > 0 && !IsPathSeparator(shown[s0 - 1])) --s0;
    if (t0 == t) return count;  // target has no more components
    if (count > 0 && (s0 == s || FileNameKey(target.substr(t0, t - t0)) !=
                                     FileNameKey(shown.substr(s0, s - s0)))) {
      return count;
    }
    ++count;
    t = t0;
    s = s0;
  }
}

size_t ComponentCount(const std::wstring& relative) {
  size_t count = 0;
  for (size_t i = 0; i < relative.size(); ++i) {
    if (!IsPathSeparator(relative[i]) && (i == 0 || IsPathSeparator(relative[i - 1]))) ++count;
  }
  return count;
}

int ExtractEntry(ArchiveReader& reader, FrameChecks& checks, Extracted& made,
                 const std::wstring& target, size_t below, Progress& progress,
                 std::wstring* refused_by) {
  std::wstring folder = DirectoryOf(target);
  if (below != made.checked_below || folder != made.checked_folder) {
    if (FindLinkBelow(target, below, refused_by)) return E_ECREATE;
    // Kept only for a folder that is there, and no link: no archive handle
    // makes a link in place of a folder, but one may where nothing is yet.
    // Looked at without its last separator, which would follow a link.
    std::wstring bare = folder;
    while (bare.size() > 1 && IsPathSeparator(bare.back())) bare.pop_back();
    FileInfo info;
    if (!bare.empty() && LinkInfo(bare, &info) && info.directory) {
      made.checked_folder = std::move(folder);
      made.checked_below = below;
    }
  }
  if (made.links.Through(target, refused_by)) return E_ECREATE;
  switch (reader.entry().type) {
    case EntryType::kFile: {
      FileId written;
      int rc = ExtractFile(reader, checks, target, progress, &written);
      if (rc == 0) made.files.Add(reader.index(), target, written);
      return rc;
    }
    case EntryType::kHardLink: {
      if (int rc = FinishEntry(reader, checks)) return rc;
      const std::optional<uint64_t> linked = reader.LinkTarget();
      if (linked && made.files.LinkTo(*linked, target)) {
        return progress.Add(target, reader.entry().size) && progress.Flush() ? 0 : E_EABORTED;
      }
      // A small file is read whole through a second reader that is gone
      // before anything is reported (HoldsOnlyMemoryWhileReporting).
      // The copy is a file of its own, which no later link names.
      FileId copy;
      WholeFile file;
      {
        ArchiveReader again(reader.threads());
        if (int rc = reader.OpenLinkTarget(&again)) return rc;
        if (again.entry().size > kSmallFile) {
          return ExtractFile(again, checks, target, progress, &copy);
        }
        if (int rc = ReadWhole(again, checks, &file)) return rc;
      }
      return PlaceSmallFile(file, target, progress, &copy);
    }
    case EntryType::kDirectory:
      if (int rc = FinishEntry(reader, checks)) return rc;
      if (!MakeFolder(target, reader.entry().mode)) return E_ECREATE;
      made.folders.Add(target, below, reader.entry().mode);
      return 0;
    case EntryType::kSymlink:
      if (int rc = FinishEntry(reader, checks)) return rc;
      if (!MakeSymlink(reader.entry().link_target, target)) return E_ECREATE;
      made.links.Add(target);
      return 0;
    default:
      return E_NOT_SUPPORTED;
  }
}

bool HoldsOnlyMemoryWhileReporting(const TarEntry& entry) {
  switch (entry.type) {
    case EntryType::kFile:
    case EntryType::kHardLink:  // its size is its file's
      return entry.size <= kSmallFile;
    case EntryType::kDirectory:
    case EntryType::kSymlink:
      return true;
    default:
      return false;
  }
}

}  // namespace qarvtc
