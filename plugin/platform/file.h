// Files for the plug-in: an owning handle with whole reads and writes (the
// ByteInput and ByteSink of the zstd framing), temporary files that never
// outlive their writer, and the small file-system and path operations around
// them. Paths are wide strings, in the system's own spelling ('\' or '/'
// between components on Windows, '/' on POSIX systems).
#ifndef QARV_PLUGIN_PLATFORM_FILE_H_
#define QARV_PLUGIN_PLATFORM_FILE_H_

#include <cstdint>
#include <string>

#include "plugin/archive/byte_io.h"

namespace qarvtc {

// The seam where tests make file operations fail, as a full disk, a lost
// network drive or a broken device would: every write, flush and close of a
// file opened for writing, and every rename of this module, asks it first.
enum class FileOp { kWrite, kFlush, kClose, kRename };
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
};
bool PathInfo(const std::wstring& path, FileInfo* info);
// Marks a file read-only (no one may write it) or lifts that mark.
bool SetReadOnly(const std::wstring& path, bool read_only);
// Creates a folder; true also when a folder is there already.
bool MakeFolder(const std::wstring& path);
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
  // Create a new file to write; fails when the path exists.
  bool CreateNew(const std::wstring& path);

  bool is_open() const;

  // Reads up to n bytes; *got is 0 at the end of the file. False on an error.
  bool ReadSome(void* buf, size_t n, size_t* got) override;
  // Writes all n bytes. False on an error.
  bool WriteAll(const void* buf, size_t n) override;
  bool Seek(uint64_t offset) override;
  bool Tell(uint64_t* offset);
  bool Size(uint64_t* size) override;
  // Size, time and marks of the open file.
  bool Info(FileInfo* info);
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
  bool writing_ = false;  // made by CreateNew
};

// A name in dir for a new file that does not exist yet: stem, kTempMark, 16
// random hex digits and ".tmp". dir ends with a separator or is empty. Create
// the file with CreateNew, which fails rather than reuse a name taken
// meanwhile.
std::wstring FreshName(const std::wstring& dir, const std::wstring& stem);
// What marks the plug-in's temporary files: FreshName gives dir, stem, this
// mark, 16 hex digits and ".tmp".
inline constexpr wchar_t kTempMark[] = L"~qarvtc-";
// Removes the temporary files of the given stem in dir that no process holds
// any more: leftovers of runs that were killed. A writer keeps its file open
// without delete sharing, so the ones in use stay.
void RemoveStaleTemps(const std::wstring& dir, const std::wstring& stem);

// A file that marks something as taken by one holder at a time: made at its
// path when missing, held exclusively, and removed when let go. A holder that
// dies lets go too; on POSIX systems its file stays behind, free for the next
// holder to take over.
class HeldFile {
 public:
  enum class Take { kTaken, kBusy, kFailed };
  HeldFile() = default;
  ~HeldFile();  // lets go
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // kBusy while another holder has it (or is letting go of it); kFailed when
  // the file cannot be made.
  Take TryTake(const std::wstring& path);

 private:
#ifdef _WIN32
  void* h_ = reinterpret_cast<void*>(-1);  // INVALID_HANDLE_VALUE
#else
  int fd_ = -1;
  std::wstring path_;
#endif
};

// A new file under a fresh name (FreshName(dir, stem)) that is removed again
// unless Keep() was called: a half-written file never outlives its writer.
class TempFile {
 public:
  TempFile() = default;
  ~TempFile();  // closes and deletes the file unless kept
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates the file, open to read and write. False on failure;
  // GetLastError() tells why. A file made by an earlier call is removed first
  // (or, when kept, left alone).
  bool Create(const std::wstring& dir, const std::wstring& stem);
  File& file() { return file_; }
  const std::wstring& path() const { return path_; }
  // The file was moved into place or must stay: it is left alone from now on.
  void Keep() { kept_ = true; }

 private:
  void Remove();

  File file_;
  std::wstring path_;  // empty until a file was created
  bool kept_ = false;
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
// Replaces `to` with `from` in one step (MoveFileExW with
// MOVEFILE_REPLACE_EXISTING), flushed to disk.
bool ReplaceWith(const std::wstring& from, const std::wstring& to);
// Moves `from` to the name `to`, where nothing is; fails when something is
// there by now. With `durable` the move is on the disk when this returns.
bool MoveToNewName(const std::wstring& from, const std::wstring& to, bool durable);

}  // namespace qarvtc

#endif  // QARV_PLUGIN_PLATFORM_FILE_H_
