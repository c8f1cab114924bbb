// Testing and extracting the entry an ArchiveReader stands at. Nothing is
// trusted before every frame that holds any of the entry's bytes has passed
// its check: frames the reader decodes to their end are checked as they end;
// a frame the entry ends inside of (in archives that peers write, the whole
// tar is often one frame) is decoded to its end by FrameChecks, on a second
// handle to the same file, and its verdict kept for the other entries in it.
// An extracted file reaches its name only once all of that has passed.
#ifndef QARV_PLUGIN_ARCHIVE_OPS_EXTRACT_H_
#define QARV_PLUGIN_ARCHIVE_OPS_EXTRACT_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "plugin/archive/entries/archive_reader.h"
#include "plugin/archive/work/progress.h"
#include "plugin/archive/work/worker_pool.h"
#include "plugin/platform/file.h"
#include "plugin/platform/sync.h"

namespace qarvtc {

// Verdicts on the frames of one archive file (see tar_frame_check.h), each
// decoded to its end at most once. One check at a time runs in the
// background; Verdict runs the others on the calling thread. A frame's
// verdict is kept for every entry that ends inside it: the first check of a
// frame comes from its earliest entry, and so covers the headers after the
// later ones too.
class FrameChecks {
 public:
  // Checks frames of the file the reader opened, whatever its path names by
  // now, each through a handle of its own.
  explicit FrameChecks(const ArchiveReader& reader);
  // Stops a check under way and waits for its thread.
  ~FrameChecks();
  FrameChecks(const FrameChecks&) = delete;
  FrameChecks& operator=(const FrameChecks&) = delete;

  // Starts checking the frame on a thread of its own, unless its verdict is
  // known, it is under way, another check is, or it starts in the archive's
  // last 64 KiB (Verdict checks it then).
  void Start(const OpenFramePlace& place);
  // 0 when the frame passes its check; E_BAD_DATA, E_NOT_SUPPORTED,
  // E_EREAD, E_EOPEN, E_NO_MEMORY otherwise. Waits for a check under way, or
  // checks the frame here.
  int Verdict(const OpenFramePlace& place);

 private:
  int Check(const OpenFramePlace& place);
  // Keeps a verdict that says something about the frame; under mu_.
  void Keep(uint64_t frame, int verdict);

  File archive_;  // only opened again (File::OpenSame), never read
  uint64_t archive_size_ = 0;  // as it was opened: where its last 64 KiB begin
  Mutex mu_;
  CondVar done_;
  std::map<uint64_t, int> verdicts_;
  bool running_ = false;
  uint64_t running_offset_ = 0;
  std::atomic<bool> cancel_{false};
  WorkerPool checker_;  // the thread of the check under way, or of the last one
};

// The symbolic links that extraction through one archive handle made: no
// later entry is written through one of them, so that an archive holding
// "dir -> /etc" and then "dir/passwd" cannot write outside the folder it is
// extracted into.
class MadeLinks {
 public:
  void Add(const std::wstring& path);
  // Whether target lies below one of them: *link gets that one.
  bool Through(const std::wstring& target, std::wstring* link) const;

 private:
  std::vector<std::wstring> links_;  // full paths, each with a separator at its end
};

// The folders that extraction through one archive handle made or met, and
// the modes their entries give them: each folder gets its mode once its
// contents are in, so that a read-only folder can still be filled.
class FolderModes {
 public:
  // path and below as SetFolderMode (file.h) takes them.
  void Add(const std::wstring& path, size_t below, uint32_t mode);
  // Gives each folder its mode, the deepest first, and forgets them. A folder
  // that is gone, or has become a link, is passed over.
  void Apply();

 private:
  struct Folder {
    std::wstring path;
    size_t below;
    uint32_t mode;
  };
  std::vector<Folder> folders_;
};

// The files that extraction through one archive handle wrote, by their
// place among the archive's entries, with where each went and which file it
// is there: a later hard link to one of them, where that file is still the
// one written, becomes another name of it, as tar makes it, instead of a
// copy of its bytes. What it remembers is charged to the memory budget and
// kept within kWrittenFilesBytes; past that, links are written as copies.
class WrittenFiles {
 public:
  WrittenFiles() = default;
  ~WrittenFiles();
  WrittenFiles(const WrittenFiles&) = delete;
  WrittenFiles& operator=(const WrittenFiles&) = delete;

  // Remembers that the file entry at `index`, later than any before, was
  // written to path as the file `id` (File::Id; none where the system tells
  // none), when there is room.
  void Add(uint64_t index, const std::wstring& path, const FileId& id);
  // Makes target another name of the file the entry at `index` was written
  // to, when that file is still there under that name: false otherwise, and
  // where anything is at target (the caller then writes the bytes).
  bool LinkTo(uint64_t index, const std::wstring& target) const;

 private:
  struct Written {
    uint64_t index;
    FileId id;
    size_t path_start;  // in paths_
    size_t path_size;
  };
  std::vector<Written> files_;  // in the order of their entries
  std::wstring paths_;          // every path, one after another
  size_t charged_ = 0;
};
inline constexpr size_t kWrittenFilesBytes = size_t{8} << 20;

// What extraction through one archive handle has made so far: the links no
// later entry goes through, the folders still to get their modes, the files
// a later hard link may name.
struct Extracted {
  MadeLinks links;
  FolderModes folders;
  WrittenFiles files;
  // The folder of the last target found with no link below the destination,
  // and how many components of that target lay below it: the entries of one
  // folder mostly come in a row, and their folder is walked once for them.
  // It is kept only when it was there as a folder: an archive handle makes
  // links only where no folder is (MakeSymlink), so only another program
  // could put a link in its place meanwhile.
  std::wstring checked_folder;
  size_t checked_below = 0;
};

// How many of target's last components lie below the folder a host extracts
// into, when the host gives only the whole target: those that spell the end
// of the entry's name as the host was shown it (shown), the target's own
// name always counted, whatever the host calls it. A host that renames the
// entry's folders, or extracts it without them, has chosen the folders
// itself.
size_t ComponentsBelow(const std::wstring& target, const std::wstring& shown);
// The number of components of a relative path (a host's DestName under its
// DestPath): all of them lie below DestPath.
size_t ComponentCount(const std::wstring& relative);

// Results are WCX result codes.

// Decodes and checks the reader's current entry, writing nothing: 0,
// E_BAD_DATA, E_EABORTED, and the reader's failures. For a hard link that is
// the file it names, read again from the archive where the walk found it
// (ArchiveReader::OpenLinkTarget), as extracting reads it (E_BAD_ARCHIVE
// when it names no file before it).
int TestEntry(ArchiveReader& reader, FrameChecks& checks, Progress& progress);

// Writes the reader's current entry to target:
// - a file: a small one (up to 1 MiB) is read whole into memory and checked,
//   then written straight under target's name where nothing is there
//   (created exclusively, so that nothing else is overwritten); a large one,
//   or one that replaces what is there, goes into a temporary file beside
//   target, moved over it only once complete and checked. Then its time and
//   mode are set (POSIX: made with the entry's permission bits less the
//   umask, no setuid, setgid or sticky bit; Windows: the read-only attribute
//   when the mode has no owner-write bit); a read-only file already there is
//   replaced. Files are not flushed to disk one by one;
// - a hard link: another name of the file it names, where this handle
//   wrote that file and it is still there (Extracted::files), as tar makes
//   it; otherwise the bytes of that file, read again from the archive where
//   the walk found it (E_BAD_ARCHIVE when it names no file before it);
// - a folder: created (one that exists already is success), its mode added
//   to made.folders, to be given once its contents are in;
// - a symbolic link: made as a link in place of a file or link there, and
//   added to made.links (E_ECREATE where the system makes no links, see
//   MakeSymlink);
// No link is followed below the destination (`below` as FindLinkBelow in
// file.h takes it): where one of the target's folders there is a symbolic
// link or a reparse point, whoever made it, or the target lies below a link
// in made.links, nothing is written: E_ECREATE, and *refused_by names the link.
// What is at the target itself is replaced, never followed. Devices and the
// like are never written: E_NOT_SUPPORTED. On any failure or abort no file is
// left behind: E_ECREATE, E_EWRITE, E_ECLOSE, E_BAD_DATA, E_EABORTED.
int ExtractEntry(ArchiveReader& reader, FrameChecks& checks, Extracted& made,
                 const std::wstring& target, size_t below, Progress& progress,
                 std::wstring* refused_by);

// Whether testing or extracting the entry holds no file, lock or thread of
// its own while it reports progress, only memory: a small file (read whole
// before anything is written), a hard link to one (read whole through a
// second reader that is gone before anything is reported), a folder, a
// symbolic link. A large file holds its temporary file and its workers.
bool HoldsOnlyMemoryWhileReporting(const TarEntry& entry);

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_OPS_EXTRACT_H_
