#include "plugin/archive/extract.h"

#include <memory>
#include <mutex>
#include <set>
#include <new>
#include <system_error>
#include <vector>

#include "plugin/archive/background_io.h"
#include "plugin/archive/dos_time.h"
#include "plugin/archive/frame_workers.h"
#include "plugin/archive/frames_to_file.h"
#include "plugin/platform/file.h"
#include "plugin/platform/system.h"
#include "plugin/archive/names.h"
#include "plugin/archive/tar_frame_check.h"
#include "wcx_results.h"

namespace qarvtc {

namespace {

// Entry data moves in pieces of this size when it is only tested: large
// enough for fast decoding, and small enough that progress is reported at
// least once per MiB.
constexpr size_t kTestPiece = 1 << 20;

// A frame that starts within this many bytes of the archive's end is checked
// on the calling thread (FrameChecks).
constexpr uint64_t kCheckHere = 64 << 10;

// Moves the finished file over target. A read-only file already there is
// replaced too (the host asked for it); its attribute comes back when the move
// fails.
bool MoveIntoPlace(TempFile& temp, const std::wstring& target) {
  FileInfo old;
  bool cleared = PathInfo(target, &old) && !old.directory && old.read_only &&
                 SetReadOnly(target, false);
  if (temp.MoveOver(target)) return true;
  if (cleared) SetReadOnly(target, true);
  return false;
}

// Leftovers of killed extractions go from a folder the first time this
// process extracts into it.
void RemoveStaleTempsOnce(const std::wstring& dir) {
  static std::mutex mu;
  static std::set<std::wstring> done;
  std::lock_guard<std::mutex> lock(mu);
  if (done.insert(dir).second) RemoveStaleTemps(dir, L"");
}

// After the reader handed out the entry's end: the verdict on the frame the
// entry ended inside of, if any.
int CheckOpenFrame(ArchiveReader& reader, FrameChecks& checks) {
  std::optional<OpenFramePlace> frame = reader.OpenFrame();
  return frame ? checks.Verdict(*frame) : 0;
}

// Reads the entry to its end without keeping anything (folders, links).
int Drain(ArchiveReader& reader, FrameChecks& checks) {
  char piece[4096];
  for (;;) {
    size_t got = 0;
    if (int rc = reader.ReadData(piece, sizeof piece, &got)) return rc;
    if (got == 0) return CheckOpenFrame(reader, checks);
  }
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

// Writes the file entry the reader stands at to target.
int ExtractFile(ArchiveReader& reader, FrameChecks& checks, const std::wstring& target,
                Progress& progress) {
  const TarEntry entry = reader.entry();
  const std::wstring dir = DirectoryOf(target);
  RemoveStaleTempsOnce(dir);
  TempFile temp;
  if (!temp.Create(dir, L"")) return E_ECREATE;
  const std::vector<uint64_t>* frames = reader.DataFrames();
  if (int rc = frames ? WriteDataFrames(reader, *frames, temp.file(), target, progress)
                      : WriteData(reader, temp.file(), target, progress)) {
    return rc;
  }
  if (int rc = CheckOpenFrame(reader, checks)) return rc;
  if (!progress.Flush()) return E_EABORTED;
  if (!temp.file().SetWriteTime(UnixToFileTime(entry.mtime, entry.mtime_nsec))) return E_EWRITE;
  // Closed while its name is still held (TempFile), so that no clean-up of
  // leftovers can take it before it has moved.
  if (!temp.file().Close()) return E_ECLOSE;
  if (!MoveIntoPlace(temp, target)) return E_ECREATE;
  if (!(entry.mode & 0200)) SetReadOnly(target, true);
  return 0;
}

// Moves `again`, a second reader of the archive, to the file entry whose
// bytes the hard link the reader stands at shares, once the link's own data
// was read to its end: its frames are covered by the same checks.
int OpenLinked(ArchiveReader& link, FrameChecks& checks, ArchiveReader& again) {
  if (int rc = Drain(link, checks)) return rc;
  std::optional<uint64_t> wanted = link.LinkTarget();
  if (!wanted) return E_BAD_ARCHIVE;
  if (int rc = again.OpenSame(link)) return rc == E_EOPEN ? E_EOPEN : E_BAD_ARCHIVE;
  TarEntry entry;
  if (int rc = again.MoveTo(*wanted, &entry)) return rc;
  return entry.type == EntryType::kFile ? 0 : E_BAD_ARCHIVE;
}

}  // namespace

FrameChecks::FrameChecks(const ArchiveReader& reader) { archive_.OpenSame(reader.file()); }

FrameChecks::~FrameChecks() {
  cancel_ = true;
  if (thread_.joinable()) thread_.join();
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
  uint64_t size = 0;
  if (archive_.Size(&size) && size >= offset && size - offset < kCheckHere) return;
  std::lock_guard<Mutex> lock(mu_);
  if (running_ || verdicts_.count(offset)) return;
  if (thread_.joinable()) thread_.join();  // the last check has ended
  running_ = true;
  running_offset_ = offset;
  try {
    thread_ = std::thread([this, place] {
      int verdict = Check(place);
      {
        std::lock_guard<Mutex> lock(mu_);
        Keep(place.frame, verdict);
        running_ = false;
      }
      done_.NotifyAll();
    });
  } catch (const std::system_error&) {
    running_ = false;  // Verdict checks it on the caller's thread instead
  }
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
    ArchiveReader again(reader.threads());
    if (int rc = OpenLinked(reader, checks, again)) return rc;
    return TestEntry(again, checks, progress);
  }
  const std::wstring name = ShownName(reader.entry().name);
  std::unique_ptr<char[]> buf(new char[kTestPiece]);
  for (;;) {
    size_t got = 0;
    if (int rc = reader.ReadData(buf.get(), kTestPiece, &got)) return rc;
    if (got == 0) break;
    if (!progress.Add(name, got)) return E_EABORTED;
  }
  if (int rc = CheckOpenFrame(reader, checks)) return rc;
  return progress.Flush() ? 0 : E_EABORTED;
}

void MadeLinks::Add(const std::wstring& path) {
  std::wstring full = FullPath(path);
  if (full.empty() || !IsPathSeparator(full.back())) full += kPathSeparator;
  links_.push_back(std::move(full));
}

bool MadeLinks::Through(const std::wstring& target) const {
  const std::wstring full = FullPath(target);
  for (const std::wstring& link : links_) {
    if (full.compare(0, link.size(), link) == 0) return true;
  }
  return false;
}

int ExtractEntry(ArchiveReader& reader, FrameChecks& checks, MadeLinks& links,
                 const std::wstring& target, Progress& progress) {
  if (links.Through(target)) return E_ECREATE;
  switch (reader.entry().type) {
    case EntryType::kFile:
      return ExtractFile(reader, checks, target, progress);
    case EntryType::kHardLink: {
      ArchiveReader again(reader.threads());
      if (int rc = OpenLinked(reader, checks, again)) return rc;
      return ExtractFile(again, checks, target, progress);
    }
    case EntryType::kDirectory:
      if (int rc = Drain(reader, checks)) return rc;
      return MakeFolder(target) ? 0 : E_ECREATE;
    case EntryType::kSymlink:
      if (int rc = Drain(reader, checks)) return rc;
      if (!MakeSymlink(reader.entry().link_target, target)) return E_ECREATE;
      links.Add(target);
      return 0;
    default:
      return E_NOT_SUPPORTED;
  }
}

}  // namespace qarvtc
