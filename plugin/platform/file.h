// Files for the plug-in: an owning handle with whole reads and writes (the
// ByteInput and ByteSink of the zstd framing), temporary files that never
// outlive their writer, the lock file that keeps writers apart, and the small
// file-system and path operations around them. Paths are wide strings, in the
// system's own spelling ('\' or '/' between components on Windows, '/' on
// POSIX systems).
#ifndef QARV_PLUGIN_PLATFORM_FILE_H_
#define QARV_PLUGIN_PLATFORM_FILE_H_

#include <cstdint>
#include <string>

#include "plugin/io/byte_io.h"

namespace qarvtc {

// The seam where tests make file operations fail, as a full disk, a lost
// network drive or a broken device would: every write, flush and close of a
// file opened for writing, every read, and every rename of this module, asks
// it first.
enum class FileOp { kWrite, kFlush, kClose, kRename, kRead };
class FileFaults {
 public:
  virtual ~FileFaults() = default;
  // False makes the operation fail (a close still lets go of the file).
  virtual bool Allow(FileOp op) = 0;
};
// Installs faults for the whole process; nullptr for none.
void SetFileFaults(FileFaults* faults);
// Whether the installed faults let the operation go ahead (asked by each
// platform's half, which then sets the system's error as a failing disk
// would).
bool FileFaultAllows(FileOp op);

// What each platform's half offers the shared part: 64 random bits (enough
// to keep concurrent writers apart; CreateNew catches a clash), whether
// anything is at a path, and removing a file.
uint64_t RandomBits();
bool PathExists(const std::wstring& path);
bool RemoveFileAt(const std::wstring& path);

// Whether the last failure of this module on this thread came from another
// process holding the file (a reader of an archive being replaced, on
// Windows); such a failure is worth trying again after a while.
bool LastFailureWasBusy();

// What the system says about a file or folder.
struct FileInfo {
  uint64_t size = 0;
  uint64_t write_time = 0;  // FILETIME units: 100 ns since 1601, UTC
  bool directory = false;
  bool read_only = false;
  // Permission bits (07777) as tar stores them: the system's own on POSIX;
  // on Windows 0755 for a folder, and 0444 or 0644 for a file by its
  // read-only mark.
  uint32_t mode = 0644;
  // Owner and group ids on POSIX; 0 on Windows, whose owners are of another
  // kind.
  uint32_t uid = 0;
  uint32_t gid = 0;
  // The Windows marks a replacement keeps (hidden, system, not
  // content-indexed), as FILE_ATTRIBUTE_* bits; 0 on POSIX.
  uint32_t marks = 0;
};
bool PathInfo(const std::wstring& path, FileInfo* info);
// What is at path itself: a symbolic link (on Windows any reparse point) is
// not followed, and shows as neither a folder nor read-only.
bool LinkInfo(const std::wstring& path, FileInfo* info);
// What tells one file from every other, whatever its names: the device and
// the file's number there.
struct FileId {
  uint64_t device = 0;
  uint64_t number = 0;
  bool operator==(const FileId& other) const {
    return device == other.device && number == other.number;
  }
};
// The id of the regular file at path itself, a symbolic link not followed:
// false for anything else, and on Windows, where extraction makes no hard
// links (MakeHardLink).
bool RegularFileId(const std::wstring& path, FileId* id);
// Makes path a new name of the file at existing (a hard link), neither
// followed where it is a link; fails when anything is at path, and on
// Windows, whose builds write a hard link's bytes as a file of its own.
bool MakeHardLink(const std::wstring& existing, const std::wstring& path);
// Marks a file read-only (no one may write it) or lifts that mark. A
// symbolic link (a reparse point) at path is left alone and never followed:
// false.
bool SetReadOnly(const std::wstring& path, bool read_only);
// Creates a folder; true also when a folder is there already (a symbolic
// link or reparse point there, even to a folder, is none). A new one gets
// the permission bits of `mode` that POSIX systems keep (less the umask, and
// always open to its owner, so that it can be filled: SetFolderMode gives it
// its own mode once it is); Windows gives folders none.
bool MakeFolder(const std::wstring& path, uint32_t mode = 0777);

// Paths below the folder a host extracts into. `below` counts the trailing
// components of path that lie below it (the last one, path's own name,
// included); the folders among them are never passed through when they are
// symbolic links or, on Windows, reparse points (junctions included),
// whoever made them.
//
// True when one of those folders is such a link: *link gets its path, up to
// and including that component. A folder that is not there ends the search
// (nothing can be followed beyond it).
bool FindLinkBelow(const std::wstring& path, size_t below, std::wstring* link);
// Gives the folder at path the permission bits of an archive entry's mode as
// tar gives them to a user who is not root: the read, write and execute bits
// less the process's umask; setuid, setgid and sticky bits never. No link
// below the destination is followed, the folder's own name included: false
// then. Windows keeps no folder modes: true, and nothing changes.
bool SetFolderMode(const std::wstring& path, size_t below, uint32_t mode);

// Symbolic links, which POSIX systems keep as links in archives; Windows
// follows them as the files they name, and there both are false.
// True when path itself is a symbolic link (followed no further, so a link
// to nothing too): *target gets its target as the system stores it, and
// *info what the system says of the link itself (its own time and owner).
bool ReadSymlink(const std::wstring& path, std::string* target, FileInfo* info);
// Makes path a symbolic link to target, in place of a file or link there.
bool MakeSymlink(const std::string& target, const std::wstring& path);
// Removes a folder that is empty.
bool RemoveFolder(const std::wstring& path);

class File : public ByteInput, public ByteSink {
 public:
  File() = default;
  ~File() override;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Open an existing file to read; others may go on reading, writing,
  // renaming or deleting it. False on failure; the system's last error tells
  // why.
  bool OpenRead(const std::wstring& path);
  // Open the file that `other` has open once more, to read, with a position
  // of its own: the same file whatever its path names by now (another file
  // renamed over it, or its removal, changes nothing). False on failure; the
  // system's last error tells why.
  bool OpenSame(const File& other);
  // Create a new file to write; fails when the path exists. `mode` as
  // NameHold::CreateNew takes it.
  bool CreateNew(const std::wstring& path, uint32_t mode = 0666);

  bool is_open() const;

  // Reads up to n bytes: 0 with *got > 0 for a piece, 0 with *got == 0 at
  // the end of the file, E_EREAD on an error (the system's last error tells
  // why).
  int ReadSome(void* buf, size_t n, size_t* got) override;
  // Writes all n bytes. False on an error.
  bool WriteAll(const void* buf, size_t n) override;
  bool Seek(uint64_t offset) override;
  int ReadAt(uint64_t offset, void* buf, size_t n, size_t* got) override;
  // Reads up to n bytes at offset, as ReadAt does, except that several
  // threads may read one open file this way at once (ReadAt serves one
  // thread at a time). Meant for large pieces: under Wine each call costs a
  // call to its server. Where Seek stands afterwards is unspecified.
  int ReadAtShared(uint64_t offset, void* buf, size_t n, size_t* got);
  // Writes all n bytes at offset, as WriteAll does: several threads may write
  // distinct parts of one open file at once. Where Seek stands afterwards is
  // unspecified.
  bool WriteAt(uint64_t offset, const void* buf, size_t n);
  bool Tell(uint64_t* offset);
  bool Size(uint64_t* size) override;
  // Size, time and marks of the open file.
  bool Info(FileInfo* info);
  // Which file is open (RegularFileId): false on Windows, as there.
  bool Id(FileId* id);
  // Gives this new file, which is to take the place of the file `replaced`
  // describes, what that file had, so that it stays the file its user had:
  // on POSIX its permission bits, and its owner and group as far as the
  // process may set them (a change of owner it is not allowed is left out);
  // on Windows its hidden, system and not-content-indexed marks. A file
  // system that keeps no permission bits of its own leaves them as it gives
  // them. False when the permission bits or marks cannot be set; the
  // system's last error tells why.
  bool AdoptTraits(const FileInfo& replaced);
  bool Flush();
  // Sets the last-write time (FILETIME units: 100 ns since 1601).
  bool SetWriteTime(uint64_t filetime);
  bool Close();

 private:
#ifdef _WIN32
  void* h_ = reinterpret_cast<void*>(-1);  // INVALID_HANDLE_VALUE
#else
  int fd_ = -1;
#endif
  bool writing_ = false;  // made by CreateNew or NameHold::CreateNew

  friend class NameHold;
  friend class NewFile;
};

// Holds the name of a new file for the one who made it: while held, no other
// process can remove or rename the file (RemoveStaleTemps passes it by), also
// after its writer has closed it, and only the holder moves or removes it.
// So a writer can close its file, and learn of a failed close, before the
// file gets its final name, with no moment in which it is up for grabs.
class NameHold {
 public:
  NameHold() = default;
  ~NameHold();  // lets go of the name; the file stays
  NameHold(const NameHold&) = delete;
  NameHold& operator=(const NameHold&) = delete;

  // Creates a new file at path (fails when anything is there), holds it, and
  // opens `writer` on it to read and write. False on failure; the system's
  // last error tells why.
  // `mode`: the permission bits that POSIX systems give the new file from
  // the start (less the umask; the writer may write it whatever they say);
  // Windows gives it none.
  bool CreateNew(const std::wstring& path, File& writer, uint32_t mode = 0666);
  // Moves the held file to `to`. With `replace`, what is there is replaced in
  // one step; without it, the move fails when anything is there by now. With
  // `durable` the move is on the disk when this returns. Lets go of the file
  // once it has moved; a failed move leaves it where it was, still held.
  bool MoveTo(const std::wstring& to, bool replace, bool durable);
  // Removes the held file and lets go.
  void Remove();
  void Release();

 private:

  std::wstring path_;  // where the held file is now
#ifdef _WIN32
  void* h_ = reinterpret_cast<void*>(-1);  // INVALID_HANDLE_VALUE
#else
  int fd_ = -1;
#endif
};

// A name in dir for a new file that does not exist yet: stem, kTempMark, 16
// random hex digits and ".tmp". dir ends with a separator or is empty. Create
// the file with CreateNew (or NameHold::CreateNew), which fails rather than
// reuse a name taken meanwhile.
std::wstring FreshName(const std::wstring& dir, const std::wstring& stem);
// What marks the plug-in's temporary files: FreshName gives dir, stem, this
// mark, 16 hex digits and ".tmp".
inline constexpr wchar_t kTempMark[] = L"~qarvtc-";
// Removes the temporary files of the given stem in dir that no process holds
// any more: leftovers of runs that were killed. A TempFile holds its name
// (NameHold) until it is moved into place, so the ones in use stay.
void RemoveStaleTemps(const std::wstring& dir, const std::wstring& stem);

// A new file under a fresh name (FreshName(dir, stem)) that is removed again
// unless it was moved into place: a half-written file never outlives its
// writer. Its name is held (NameHold) from its creation until it is moved or
// removed: close file() first, then move it.
class TempFile {
 public:
  TempFile() = default;
  ~TempFile();  // closes and deletes the file unless it was moved
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates the file, open to read and write. False on failure;
  // GetLastError() tells why. A file made by an earlier call is removed first
  // (or, when moved, left alone).
  // `mode` as NameHold::CreateNew takes it.
  bool Create(const std::wstring& dir, const std::wstring& stem, uint32_t mode = 0666);
  File& file() { return file_; }
  const std::wstring& path() const { return path_; }
  // Moves the file over `to` in one step; what was there is replaced. With
  // `durable` (archives, settings) the move is on the disk when this returns;
  // without it (extracted files) it is as lasting as the system makes it. From
  // then on the file is left alone.
  bool MoveOver(const std::wstring& to, bool durable = true);
  // Moves the file to the name `to`, where nothing is; fails when something
  // is there by now. With `durable` the move is on the disk when this
  // returns. From then on the file is left alone.
  bool MoveToNew(const std::wstring& to, bool durable);

 private:
  void Remove();
  bool Moved(bool ok);

  File file_;
  NameHold hold_;
  std::wstring path_;  // empty until a file was created, and once it moved
};

// A new file made straight under its final name, for a writer that has all
// of its bytes at hand and checked: created only where nothing is, so that
// nothing else is overwritten, and removed again unless kept. A crash while
// it is written may leave it cut short.
class NewFile {
 public:
  NewFile() = default;
  ~NewFile();  // closes and removes the file unless it was kept
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Creates the file, open to write. False when anything is at path (a
  // symbolic link too, which is never followed) or the file cannot be made;
  // the system's last error tells why. `mode` as NameHold::CreateNew takes it.
  bool Create(const std::wstring& path, uint32_t mode = 0666);
  File& file() { return file_; }
  // Closes the file and keeps it. False when the close failed: the file is
  // removed then.
  bool Keep();

 private:
  // Removes the file made here (not one that took its name meanwhile), open
  // or closed.
  void Remove();

  File file_;
  std::wstring path_;  // empty until a file was created, and once it is kept
};

// The last component of a path: what follows its last separator, the whole
// path when it has none.
std::wstring FileNamePart(const std::wstring& path);
// A path made absolute against the current folder (GetFullPathNameW); the
// path itself when it cannot be.
std::wstring FullPath(const std::wstring& path);
// A folder as the prefix that names are joined to: with a separator added
// unless it ends in one, is empty, or (on Windows) is a drive such as "D:",
// which keeps its drive-relative meaning.
std::wstring FolderPrefix(const std::wstring& folder);
// The directory part of a path (up to and including its last \, / or the
// colon of a drive-relative path such as C:name); empty for a bare name.
std::wstring DirectoryOf(const std::wstring& path);
// The file a full path leads to, named as the file system holds it, for
// changing that file where it is: symbolic links (and on Windows junctions)
// are followed to the final file, those among its folders too, and an 8.3
// short name becomes the long name it stands for (Windows). Where nothing is
// at the path yet, the folder is resolved so and the name kept (on POSIX a
// link to nothing leads to the name it points to, where a new file would be
// made). The path as given when it cannot be resolved.
std::wstring ResolvedPath(const std::wstring& path);

// A file that one process at a time holds, removed when its holder lets go
// (on Windows also when the holder dies; on POSIX the next holder takes over
// one left behind): what keeps the writers of one archive apart.
class HeldFile {
 public:
  enum class Take {
    kTaken,
    kBusy,    // another process holds it or is letting go: trying again helps
    kFailed,  // it cannot be made there (an access error, a read-only medium,
              // a missing folder): waiting cannot help
  };
  HeldFile() = default;
  ~HeldFile();  // lets go
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // Tries once to make or open the lock file at path and hold it alone.
  Take TryTake(const std::wstring& path);
  void Release();

 private:
#ifdef _WIN32
  void* h_ = reinterpret_cast<void*>(-1);  // INVALID_HANDLE_VALUE
#else
  int fd_ = -1;
  std::string path_;  // removed as the lock is let go
#endif
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_PLATFORM_FILE_H_
