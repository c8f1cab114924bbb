// The Windows half of file.h.
#include "plugin/platform/file.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

#include "wcx_results.h"

namespace qarvtc {
namespace {

// ReadFile and WriteFile take 32-bit counts: larger requests go in pieces.
constexpr size_t kMaxPiece = size_t{1} << 30;
// Reads up to this size are made as asked.
constexpr size_t kSmallRead = size_t{64} << 10;

// A 64-bit mix of the inputs (the finaliser of splitmix64).
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// An OVERLAPPED that only says where a synchronous read or write goes.
OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

}  // namespace

// Unpredictable enough to keep concurrent writers (threads, processes) apart;
// a clash is still caught because new files are created with CREATE_NEW.
uint64_t RandomBits() {
  static std::atomic<uint64_t> counter{0};
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  uint64_t x = Mix(static_cast<uint64_t>(now.QuadPart));
  x = Mix(x ^ (uint64_t{GetCurrentProcessId()} << 32 | GetCurrentThreadId()));
  x = Mix(x ^ counter.fetch_add(1, std::memory_order_relaxed));
  return Mix(x ^ GetTickCount64());
}

File::~File() { Close(); }

namespace {

// Whether the fault seam lets the operation go ahead; when not, the system's
// last error says what a failing disk would.
bool Allowed(FileOp op) {
  if (FileFaultAllows(op)) return true;
  SetLastError(op == FileOp::kWrite  ? ERROR_DISK_FULL
               : op == FileOp::kRead ? ERROR_READ_FAULT
                                     : ERROR_WRITE_FAULT);
  return false;
}

}  // namespace

bool File::is_open() const { return h_ != INVALID_HANDLE_VALUE; }

File::File(File&& other) noexcept
    : h_(std::exchange(other.h_, INVALID_HANDLE_VALUE)),
      writing_(std::exchange(other.writing_, false)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    h_ = std::exchange(other.h_, INVALID_HANDLE_VALUE);
    writing_ = std::exchange(other.writing_, false);
  }
  return *this;
}

bool File::OpenRead(const std::wstring& path) {
  Close();
  // Others may go on writing, renaming or deleting it: a log that grows can
  // be packed, and an archive being read can be replaced.
  h_ = CreateFileW(path.c_str(), GENERIC_READ,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  return is_open();
}

bool File::OpenSame(const File& other) {
  Close();
  if (!other.is_open()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  h_ = ReOpenFile(other.h_, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  FILE_FLAG_SEQUENTIAL_SCAN);
  return is_open();
}

bool File::CreateNew(const std::wstring& path, uint32_t /*mode*/) {
  Close();
  h_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  writing_ = is_open();
  return writing_;
}

int File::ReadSome(void* buf, size_t n, size_t* got) {
  *got = 0;
  if (!Allowed(FileOp::kRead)) return E_EREAD;
  if (n > kSmallRead) {
    // ReadFile can cost in proportion to the request rather than to what it
    // reads (Wine checks every page of the buffer), so a big buffer asks only
    // for what is left of the file.
    LARGE_INTEGER zero{}, at{}, size{};
    if (SetFilePointerEx(h_, zero, &at, FILE_CURRENT) && GetFileSizeEx(h_, &size)) {
      uint64_t left = at.QuadPart < size.QuadPart ? size.QuadPart - at.QuadPart : 0;
      if (left < n) n = left < kSmallRead ? kSmallRead : static_cast<size_t>(left);
    }
  }
  DWORD done = 0;
  DWORD want = static_cast<DWORD>(n < kMaxPiece ? n : kMaxPiece);
  if (!ReadFile(h_, buf, want, &done, nullptr)) return E_EREAD;
  *got = done;
  return 0;
}

bool File::WriteAll(const void* buf, size_t n) {
  if (writing_ && !Allowed(FileOp::kWrite)) return false;
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    DWORD done = 0;
    DWORD want = static_cast<DWORD>(n < kMaxPiece ? n : kMaxPiece);
    if (!WriteFile(h_, p, want, &done, nullptr)) return false;
    if (done == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    p += done;
    n -= done;
  }
  return true;
}

bool File::WriteAt(uint64_t offset, const void* buf, size_t n) {
  if (writing_ && !Allowed(FileOp::kWrite)) return false;
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    DWORD done = 0;
    OVERLAPPED at = At(offset);
    if (!WriteFile(h_, p, static_cast<DWORD>(n < kMaxPiece ? n : kMaxPiece), &done, &at)) {
      return false;
    }
    if (done == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    p += done;
    offset += done;
    n -= done;
  }
  return true;
}

bool File::Seek(uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(h_, to, nullptr, FILE_BEGIN) != 0;
}

int File::ReadAtShared(uint64_t offset, void* buf, size_t n, size_t* got) {
  *got = 0;
  if (!Allowed(FileOp::kRead)) return E_EREAD;
  DWORD done = 0;
  OVERLAPPED at = At(offset);
  if (!ReadFile(h_, buf, static_cast<DWORD>(n < kMaxPiece ? n : kMaxPiece), &done, &at)) {
    // At or past the end a read with an offset fails instead of reading
    // nothing.
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : E_EREAD;
  }
  *got = done;
  return 0;
}

int File::ReadAt(uint64_t offset, void* buf, size_t n, size_t* got) {
  // A seek and a plain read: a read with an OVERLAPPED offset may post a
  // completion for the handle, which under Wine is a call to its server
  // every time.
  *got = 0;
  if (!Seek(offset)) return E_EREAD;
  return ReadSome(buf, n, got);
}

bool File::Tell(uint64_t* offset) {
  LARGE_INTEGER zero{}, at{};
  if (!SetFilePointerEx(h_, zero, &at, FILE_CURRENT)) return false;
  *offset = static_cast<uint64_t>(at.QuadPart);
  return true;
}

bool File::Size(uint64_t* size) {
  LARGE_INTEGER s{};
  if (!GetFileSizeEx(h_, &s)) return false;
  *size = static_cast<uint64_t>(s.QuadPart);
  return true;
}

namespace {

uint64_t Ticks(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The marks a replacement of a file keeps.
constexpr DWORD kKeptMarks =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// What FileInfo says of a file's attributes.
void FillAttributes(DWORD attributes, FileInfo* info) {
  info->directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info->read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  info->mode = info->directory ? 0755 : info->read_only ? 0444 : 0644;
  info->marks = attributes & kKeptMarks;
}

}  // namespace

bool File::Id(FileId*) { return false; }

bool File::Info(FileInfo* info) {
  BY_HANDLE_FILE_INFORMATION found;
  if (!GetFileInformationByHandle(h_, &found)) return false;
  info->size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
  info->write_time = Ticks(found.ftLastWriteTime);
  FillAttributes(found.dwFileAttributes, info);
  return true;
}

bool File::AdoptTraits(const FileInfo& replaced) {
  // A new file has none of the marks.
  if ((replaced.marks & kKeptMarks) == 0) return true;
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(h_, FileBasicInfo, &basic, sizeof basic)) return false;
  const DWORD wanted = (basic.FileAttributes & ~kKeptMarks) | (replaced.marks & kKeptMarks);
  if (wanted == basic.FileAttributes) return true;
  // Zero times leave the file's times as they are.
  FILE_BASIC_INFO change{};
  change.FileAttributes = wanted;
  return SetFileInformationByHandle(h_, FileBasicInfo, &change, sizeof change) != 0;
}

bool File::Flush() {
  if (writing_ && !Allowed(FileOp::kFlush)) return false;
  return FlushFileBuffers(h_) != 0;
}

bool File::SetWriteTime(uint64_t filetime) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(filetime);
  ft.dwHighDateTime = static_cast<DWORD>(filetime >> 32);
  return SetFileTime(h_, nullptr, nullptr, &ft) != 0;
}

bool File::Close() {
  if (!is_open()) return true;
  bool allowed = !std::exchange(writing_, false) || Allowed(FileOp::kClose);
  DWORD error = GetLastError();
  HANDLE h = std::exchange(h_, INVALID_HANDLE_VALUE);
  bool closed = CloseHandle(h) != 0;
  if (!allowed) SetLastError(error);
  return closed && allowed;
}

bool PathExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool RemoveFileAt(const std::wstring& path) { return DeleteFileW(path.c_str()) != 0; }

bool LastFailureWasBusy() {
  DWORD error = GetLastError();
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

bool PathInfo(const std::wstring& path, FileInfo* info) {
  WIN32_FILE_ATTRIBUTE_DATA found;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &found)) return false;
  info->size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
  info->write_time = Ticks(found.ftLastWriteTime);
  FillAttributes(found.dwFileAttributes, info);
  return true;
}

bool LinkInfo(const std::wstring& path, FileInfo* info) {
  // The attributes of a reparse point are its own: nothing is followed.
  WIN32_FILE_ATTRIBUTE_DATA found;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &found)) return false;
  const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  info->size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
  info->write_time = Ticks(found.ftLastWriteTime);
  info->directory = !link && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info->read_only = !link && (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  return true;
}

bool RegularFileId(const std::wstring&, FileId*) { return false; }

bool MakeHardLink(const std::wstring&, const std::wstring&) { return false; }

bool SetReadOnly(const std::wstring& path, bool read_only) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
  DWORD wanted = read_only ? attributes | FILE_ATTRIBUTE_READONLY
                           : attributes & ~FILE_ATTRIBUTE_READONLY;
  return wanted == attributes || SetFileAttributesW(path.c_str(), wanted) != 0;
}

bool MakeFolder(const std::wstring& path, uint32_t /*mode*/) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return true;
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool RemoveFolder(const std::wstring& path) { return RemoveDirectoryW(path.c_str()) != 0; }

bool FindLinkBelow(const std::wstring& path, size_t below, std::wstring* link) {
  // The folders among the last `below` components, outermost first.
  std::vector<size_t> ends;
  size_t end = path.size();
  for (size_t n = 0; n < below && end > 0; ++n) {
    while (end > 0 && (path[end - 1] == L'\\' || path[end - 1] == L'/')) --end;
    const size_t cut = path.find_last_of(L"\\/:", end == 0 ? 0 : end - 1);
    const size_t start = cut == std::wstring::npos || end == 0 ? 0 : cut + 1;
    if (start == end) break;
    if (n > 0) ends.push_back(end);
    end = start;
  }
  for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
    const std::wstring folder = path.substr(0, *it);
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      *link = folder;
      return true;
    }
  }
  return false;
}

bool SetFolderMode(const std::wstring&, size_t, uint32_t) { return true; }

bool ReadSymlink(const std::wstring&, std::string*, FileInfo*) { return false; }

bool MakeSymlink(const std::string&, const std::wstring&) { return false; }

void RemoveStaleTemps(const std::wstring& dir, const std::wstring& stem) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((dir + stem + kTempMark + L"*.tmp").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    // One a writer still holds is open without delete sharing: this fails.
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      DeleteFileW((dir + found.cFileName).c_str());
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

std::wstring FileNamePart(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring FullPath(const std::wstring& path) {
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  return full;
}

std::wstring FolderPrefix(const std::wstring& folder) {
  if (folder.empty() || folder.back() == L'\\' || folder.back() == L'/' || folder.back() == L':') {
    return folder;
  }
  return folder + L'\\';
}

std::wstring DirectoryOf(const std::wstring& path) {
  size_t cut = path.find_last_of(L"\\/:");
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

NameHold::~NameHold() { Release(); }

void NameHold::Release() {
  if (h_ != INVALID_HANDLE_VALUE) CloseHandle(std::exchange(h_, INVALID_HANDLE_VALUE));
  path_.clear();
}

bool NameHold::CreateNew(const std::wstring& path, File& writer, uint32_t /*mode*/) {
  Release();
  writer.Close();
  // The hold can delete and rename, and lets nobody else do either: its share
  // mode leaves out delete sharing. The writer, opened second, lets the hold
  // do its part.
  h_ = CreateFileW(path.c_str(), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h_ == INVALID_HANDLE_VALUE) return false;
  path_ = path;
  writer.h_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!writer.is_open()) {
    DWORD error = GetLastError();
    Remove();
    SetLastError(error);
    return false;
  }
  writer.writing_ = true;
  return true;
}

bool NameHold::MoveTo(const std::wstring& to, bool replace, bool /*durable*/) {
  if (!Allowed(FileOp::kRename)) return false;
  // Renamed through the hold itself: a rename by name would need delete
  // sharing, which the hold denies to everyone. A rename within one volume,
  // as here, is as durable as MoveFileExW's write-through makes it.
  const std::wstring full = FullPath(to);
  const size_t name_bytes = full.size() * sizeof(wchar_t);
  std::vector<char> buf(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->ReplaceIfExists = replace;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, full.data(), name_bytes);
  if (!SetFileInformationByHandle(h_, FileRenameInfo, info, static_cast<DWORD>(buf.size()))) {
    return false;
  }
  Release();
  return true;
}

void NameHold::Remove() {
  if (h_ == INVALID_HANDLE_VALUE) return;
  FILE_DISPOSITION_INFO dispose{};
  dispose.DeleteFile = TRUE;
  SetFileInformationByHandle(h_, FileDispositionInfo, &dispose, sizeof dispose);
  Release();
}

bool NewFile::Create(const std::wstring& path, uint32_t /*mode*/) {
  Remove();
  // With delete access, so that a failure removes this very file through its
  // handle.
  file_.h_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!file_.is_open()) return false;
  file_.writing_ = true;
  path_ = path;
  return true;
}

void NewFile::Remove() {
  if (path_.empty()) return;
  if (file_.is_open()) {
    FILE_DISPOSITION_INFO dispose{};
    dispose.DeleteFile = TRUE;
    SetFileInformationByHandle(file_.h_, FileDispositionInfo, &dispose, sizeof dispose);
    file_.Close();
  } else {
    DeleteFileW(path_.c_str());  // a failed close: the name is still the one just made
  }
  path_.clear();
}

namespace {

// The final path of the file or folder at path, links and junctions
// followed, in the path's own form: with the "\\?\" prefix only where path
// has it. Empty when nothing is there or the system cannot say.
std::wstring FinalPath(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  constexpr DWORD kFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  std::wstring final;
  DWORD n = GetFinalPathNameByHandleW(h, nullptr, 0, kFlags);
  if (n > 0) {
    final.resize(n);
    n = GetFinalPathNameByHandleW(h, final.data(), n, kFlags);
    final.resize(n > 0 && n < final.size() ? n : 0);
  }
  CloseHandle(h);
  if (!path.starts_with(L"\\\\?\\")) {
    if (final.rfind(L"\\\\?\\UNC\\", 0) == 0) {
      final.replace(0, 8, L"\\\\");
    } else if (final.rfind(L"\\\\?\\", 0) == 0) {
      final.erase(0, 4);
    }
  }
  return final;
}

}  // namespace

std::wstring ResolvedPath(const std::wstring& path) {
  if (std::wstring final = FinalPath(path); !final.empty()) return final;
  // Nothing there yet: its folder resolved, and its name.
  const std::wstring dir = DirectoryOf(path);
  if (!dir.empty() && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES &&
      GetLastError() == ERROR_FILE_NOT_FOUND) {
    if (std::wstring folder = FinalPath(dir); !folder.empty()) {
      return FolderPrefix(folder) + FileNamePart(path);
    }
  }
  DWORD n = GetLongPathNameW(path.c_str(), nullptr, 0);
  if (n == 0) return path;
  std::wstring long_path(n, L'\0');
  n = GetLongPathNameW(path.c_str(), long_path.data(), n);
  if (n == 0 || n >= long_path.size()) return path;
  long_path.resize(n);
  return long_path;
}

HeldFile::~HeldFile() { Release(); }

void HeldFile::Release() {
  if (h_ != INVALID_HANDLE_VALUE) CloseHandle(std::exchange(h_, INVALID_HANDLE_VALUE));
}

HeldFile::Take HeldFile::TryTake(const std::wstring& path) {
  Release();
  // Open without sharing, removed as the handle closes, also when the
  // process dies.
  h_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                   FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h_ != INVALID_HANDLE_VALUE) return Take::kTaken;
  const DWORD error = GetLastError();
  if (error == ERROR_SHARING_VIOLATION) return Take::kBusy;
  if (error == ERROR_ACCESS_DENIED) {
    // Denied also while the last holder's file is being removed; then the
    // file is still there. Where none is, the folder refuses new files.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const DWORD why = GetLastError();
    SetLastError(error);
    if (attributes != INVALID_FILE_ATTRIBUTES ||
        (why != ERROR_FILE_NOT_FOUND && why != ERROR_PATH_NOT_FOUND)) {
      return Take::kBusy;
    }
  }
  return Take::kFailed;
}

}  // namespace qarvtc
