// The POSIX half of file.h. Paths arrive as wide strings and go to the
// system as UTF-8; '/' is the only separator ('\' and ':' are ordinary name
// characters here).
#include "plugin/platform/file.h"

#include "plugin/platform/system.h"
#include "wcx_results.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace qarvtc {
namespace {

// read() and write() move at most this much at a time on Linux anyway.
constexpr size_t kMaxPiece = size_t{1} << 30;

// Seconds between 1601-01-01 (FILETIME's epoch) and 1970-01-01.
constexpr uint64_t kFiletimeTo1970 = 11644473600ull;

std::string ToUtf8(const std::wstring& wide) { return FromWide(CodePage::kUtf8, wide); }
std::wstring FromUtf8(const std::string& utf8) { return ToWide(CodePage::kUtf8, utf8); }

// Makes the entries of a folder durable: a rename in it is on the disk once
// this returns true.
bool SyncDirectory(const std::string& dir) {
  int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

std::string DirectoryOfUtf8(const std::wstring& path) { return ToUtf8(DirectoryOf(path)); }

// Whether path leads to the regular file open as fd (and not to one that
// took its name meanwhile).
bool SameFile(int fd, const std::string& path) {
  struct stat open_st, named_st;
  return fstat(fd, &open_st) == 0 && lstat(path.c_str(), &named_st) == 0 &&
         S_ISREG(open_st.st_mode) && open_st.st_dev == named_st.st_dev &&
         open_st.st_ino == named_st.st_ino;
}

// Whether the fault seam lets the operation go ahead; when not, errno says
// what a failing disk would.
bool Allowed(FileOp op) {
  if (FileFaultAllows(op)) return true;
  errno = op == FileOp::kWrite ? ENOSPC : EIO;
  return false;
}

// Writes all n bytes of buf through put(piece, size, where in buf), which
// writes some of them as write() does; interrupted and short writes go on.
template <typename Put>
bool PutAll(const void* buf, size_t n, Put put) {
  const char* p = static_cast<const char*>(buf);
  for (uint64_t at = 0; at < n;) {
    ssize_t done = put(p + at, n - at < kMaxPiece ? n - at : kMaxPiece, at);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return false;
    if (done == 0) {
      errno = EIO;
      return false;
    }
    at += static_cast<uint64_t>(done);
  }
  return true;
}

}  // namespace

File::~File() { Close(); }

bool File::is_open() const { return fd_ >= 0; }

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), writing_(std::exchange(other.writing_, false)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    writing_ = std::exchange(other.writing_, false);
  }
  return *this;
}

bool File::OpenRead(const std::wstring& path) {
  Close();
  fd_ = open(ToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
  return is_open();
}

bool File::OpenSame(const File& other) {
  Close();
  if (!other.is_open()) {
    errno = EBADF;
    return false;
  }
  // The process's own entry for the descriptor leads to the open file itself,
  // not to whatever its name leads to now.
  const std::string self = "/proc/self/fd/" + std::to_string(other.fd_);
  fd_ = open(self.c_str(), O_RDONLY | O_CLOEXEC);
  if (!is_open()) return false;
  struct stat mine, theirs;
  if (fstat(fd_, &mine) != 0 || fstat(other.fd_, &theirs) != 0 || mine.st_dev != theirs.st_dev ||
      mine.st_ino != theirs.st_ino) {
    Close();
    errno = ESTALE;
    return false;
  }
  return true;
}

bool File::CreateNew(const std::wstring& path, uint32_t mode) {
  Close();
  fd_ = open(ToUtf8(path).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
             static_cast<mode_t>(mode & 0777));
  writing_ = is_open();
  return writing_;
}

int File::ReadSome(void* buf, size_t n, size_t* got) {
  *got = 0;
  if (!Allowed(FileOp::kRead)) return E_EREAD;
  ssize_t done;
  do {
    done = read(fd_, buf, n < kMaxPiece ? n : kMaxPiece);
  } while (done < 0 && errno == EINTR);
  if (done < 0) return E_EREAD;
  *got = static_cast<size_t>(done);
  return 0;
}

bool File::WriteAll(const void* buf, size_t n) {
  if (writing_ && !Allowed(FileOp::kWrite)) return false;
  return PutAll(buf, n, [this](const char* p, size_t k, uint64_t) { return write(fd_, p, k); });
}

bool File::WriteAt(uint64_t offset, const void* buf, size_t n) {
  if (writing_ && !Allowed(FileOp::kWrite)) return false;
  if (offset > static_cast<uint64_t>(INT64_MAX) - n) {
    errno = EINVAL;
    return false;
  }
  return PutAll(buf, n, [this, offset](const char* p, size_t k, uint64_t at) {
    return pwrite(fd_, p, k, static_cast<off_t>(offset + at));
  });
}

bool File::Seek(uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) {
    errno = EINVAL;
    return false;
  }
  return lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

int File::ReadAt(uint64_t offset, void* buf, size_t n, size_t* got) {
  *got = 0;
  if (!Allowed(FileOp::kRead)) return E_EREAD;
  if (offset > static_cast<uint64_t>(INT64_MAX)) {
    errno = EINVAL;
    return E_EREAD;
  }
  ssize_t done;
  do {
    done = pread(fd_, buf, n < kMaxPiece ? n : kMaxPiece, static_cast<off_t>(offset));
  } while (done < 0 && errno == EINTR);
  if (done < 0) return E_EREAD;
  *got = static_cast<size_t>(done);
  return 0;
}

// pread is a read at an offset for any number of threads already.
int File::ReadAtShared(uint64_t offset, void* buf, size_t n, size_t* got) {
  return ReadAt(offset, buf, n, got);
}

bool File::Tell(uint64_t* offset) {
  off_t at = lseek(fd_, 0, SEEK_CUR);
  if (at < 0) return false;
  *offset = static_cast<uint64_t>(at);
  return true;
}

bool File::Size(uint64_t* size) {
  struct stat st;
  if (fstat(fd_, &st) != 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

namespace {

void FillInfo(const struct stat& st, FileInfo* info) {
  info->size = static_cast<uint64_t>(st.st_size);
  info->write_time =
      static_cast<uint64_t>(static_cast<int64_t>(st.st_mtim.tv_sec) +
                            static_cast<int64_t>(kFiletimeTo1970)) * 10000000 +
      static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100;
  info->directory = S_ISDIR(st.st_mode);
  info->read_only = (st.st_mode & 0222) == 0;
  info->mode = static_cast<uint32_t>(st.st_mode & 07777);
  info->uid = static_cast<uint32_t>(st.st_uid);
  info->gid = static_cast<uint32_t>(st.st_gid);
}

// The target of the symbolic link at name, which lstat found `size_hint`
// bytes long. False when name is no link (any more).
bool ReadLinkTarget(const std::string& name, size_t size_hint, std::string* target) {
  // The size lstat gives may be stale by the time the link is read: a read
  // that fills the buffer is tried again with a larger one.
  std::string buf(size_hint + 1, '\0');
  for (;;) {
    const ssize_t n = readlink(name.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  *target = std::move(buf);
  return true;
}

// The path that realpath makes of name, when it can.
bool RealPath(const std::string& name, std::string* real) {
  char* resolved = realpath(name.c_str(), nullptr);
  if (!resolved) return false;
  *real = resolved;
  free(resolved);
  return true;
}

}  // namespace

bool ReadSymlink(const std::wstring& path, std::string* target, FileInfo* info) {
  const std::string name = ToUtf8(path);
  struct stat st;
  if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  if (!ReadLinkTarget(name, static_cast<size_t>(st.st_size), target)) return false;
  FillInfo(st, info);
  return true;
}

bool MakeSymlink(const std::string& target, const std::wstring& path) {
  const std::string name = ToUtf8(path);
  struct stat st;
  if (lstat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && unlink(name.c_str()) != 0) {
    return false;
  }
  return symlink(target.c_str(), name.c_str()) == 0;
}

bool File::Info(FileInfo* info) {
  struct stat st;
  if (fstat(fd_, &st) != 0) return false;
  FillInfo(st, info);
  return true;
}

bool File::Id(FileId* id) {
  struct stat st;
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  id->device = static_cast<uint64_t>(st.st_dev);
  id->number = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool File::AdoptTraits(const FileInfo& replaced) {
  struct stat st;
  if (fstat(fd_, &st) != 0) return false;
  // The owner first: a change of owner clears set-id bits. Only the owner
  // (root) may give a file away, and only a member of the group may give it
  // that group: where neither is allowed the new file stays this process's.
  if ((st.st_uid != replaced.uid || st.st_gid != replaced.gid) &&
      fchown(fd_, replaced.uid, replaced.gid) != 0) {
    if (errno != EPERM) return false;
    if (st.st_gid != replaced.gid && fchown(fd_, static_cast<uid_t>(-1), replaced.gid) != 0 &&
        errno != EPERM) {
      return false;
    }
  }
  // A file system that keeps no modes of its own (FAT, some network shares)
  // gives every file the same bits, or refuses to change them: then the new
  // file has what that file system gives.
  if ((st.st_mode & 07777) == (replaced.mode & 07777) || fchmod(fd_, replaced.mode & 07777) == 0) {
    return true;
  }
  return errno == EPERM || errno == EOPNOTSUPP;
}

bool File::Flush() {
  if (writing_ && !Allowed(FileOp::kFlush)) return false;
  return fsync(fd_) == 0;
}

bool File::SetWriteTime(uint64_t filetime) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the access time stays
  const uint64_t seconds = filetime / 10000000;
  times[1].tv_sec = static_cast<time_t>(static_cast<int64_t>(seconds) -
                                        static_cast<int64_t>(kFiletimeTo1970));
  times[1].tv_nsec = static_cast<long>(filetime % 10000000 * 100);
  return futimens(fd_, times) == 0;
}

bool File::Close() {
  if (!is_open()) return true;
  bool allowed = !std::exchange(writing_, false) || Allowed(FileOp::kClose);
  int error = errno;
  bool closed = close(std::exchange(fd_, -1)) == 0;
  if (!allowed) errno = error;
  return closed && allowed;
}

uint64_t RandomBits() {
  uint64_t r = 0;
  if (getrandom(&r, sizeof r, 0) == static_cast<ssize_t>(sizeof r)) return r;
  // Without the system's randomness, time and place still keep writers
  // apart; CreateNew catches a clash.
  static std::atomic<uint64_t> counter{0};
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (static_cast<uint64_t>(now.tv_sec) * 1000000007u + static_cast<uint64_t>(now.tv_nsec)) ^
         (static_cast<uint64_t>(getpid()) << 40) ^ counter.fetch_add(1);
}

bool PathExists(const std::wstring& path) {
  struct stat st;
  return lstat(ToUtf8(path).c_str(), &st) == 0 || errno != ENOENT;
}

bool RemoveFileAt(const std::wstring& path) { return unlink(ToUtf8(path).c_str()) == 0; }

// Readers never hold up a rename here.
bool LastFailureWasBusy() { return false; }

bool PathInfo(const std::wstring& path, FileInfo* info) {
  struct stat st;
  if (stat(ToUtf8(path).c_str(), &st) != 0) return false;
  FillInfo(st, info);
  return true;
}

bool LinkInfo(const std::wstring& path, FileInfo* info) {
  struct stat st;
  if (lstat(ToUtf8(path).c_str(), &st) != 0) return false;
  FillInfo(st, info);
  if (S_ISLNK(st.st_mode)) info->read_only = false;
  return true;
}

bool RegularFileId(const std::wstring& path, FileId* id) {
  struct stat st;
  if (lstat(ToUtf8(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  id->device = static_cast<uint64_t>(st.st_dev);
  id->number = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool MakeHardLink(const std::wstring& existing, const std::wstring& path) {
  return linkat(AT_FDCWD, ToUtf8(existing).c_str(), AT_FDCWD, ToUtf8(path).c_str(), 0) == 0;
}

bool SetReadOnly(const std::wstring& path, bool read_only) {
  const std::string name = ToUtf8(path);
  struct stat st;
  if (lstat(name.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
  // Lifting the mark gives the owner write access, as a new file has it.
  mode_t mode = read_only ? st.st_mode & ~0222 : st.st_mode | 0200;
  // Should a link take the name meanwhile, the change fails instead of
  // reaching what it names.
  return (mode & 07777) == (st.st_mode & 07777) ||
         fchmodat(AT_FDCWD, name.c_str(), mode & 07777, AT_SYMLINK_NOFOLLOW) == 0;
}

bool MakeFolder(const std::wstring& path, uint32_t mode) {
  const std::string name = ToUtf8(path);
  if (mkdir(name.c_str(), static_cast<mode_t>((mode & 0777) | 0700)) == 0) return true;
  struct stat st;
  return lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// The process's umask, read without changing it (umask() would change it
// for every thread a moment).
mode_t ProcessUmask() {
  if (FILE* status = fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && fgets(line, sizeof line, status)) {
      found = sscanf(line, "Umask: %o", &mask) == 1;
    }
    fclose(status);
    if (found) return static_cast<mode_t>(mask & 0777);
  }
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

// Opens the folder at the start of path's last `below` components and walks
// down through them, each opened on its own without following a link:
// `through` of them (the folders), or all of them with `whole`. The result
// is an O_PATH handle to the last one reached, or -1: with *link set when a
// component is a symbolic link.
int OpenBelow(const std::string& path, size_t below, bool whole, std::string* link) {
  std::vector<size_t> starts;  // where each trailing component begins
  for (size_t end = path.size(); starts.size() < below && end > 0;) {
    while (end > 0 && path[end - 1] == '/') --end;
    size_t start = path.rfind('/', end == 0 ? 0 : end - 1);
    start = start == std::string::npos || end == 0 ? 0 : start + 1;
    if (start == end) break;
    starts.push_back(start);
    end = start;
  }
  if (starts.empty()) return -1;
  const size_t first = starts.back();
  const std::string root = first == 0 ? "." : path.substr(0, first);
  int fd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const size_t steps = whole ? starts.size() : starts.size() - 1;
  for (size_t i = 0; fd >= 0 && i < steps; ++i) {
    const size_t at = starts[starts.size() - 1 - i];
    const size_t end = path.find('/', at);
    const std::string part = path.substr(at, end == std::string::npos ? end : end - at);
    int next = openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (next < 0 && fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      *link = path.substr(0, at + part.size());
    }
    close(fd);
    fd = next;
  }
  return fd;
}

}  // namespace

bool FindLinkBelow(const std::wstring& path, size_t below, std::wstring* link) {
  // The target itself is replaced, never followed: with no folder below the
  // destination there is nothing to look at.
  if (below <= 1) return false;
  std::string found;
  int fd = OpenBelow(ToUtf8(path), below, /*whole=*/false, &found);
  if (fd >= 0) close(fd);
  if (found.empty()) return false;
  *link = FromUtf8(found);
  return true;
}

bool SetFolderMode(const std::wstring& path, size_t below, uint32_t mode) {
  std::string link;
  int fd = OpenBelow(ToUtf8(path), below, /*whole=*/true, &link);
  if (fd < 0) return false;
  // The folder reached through its handle, not by its name again.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const bool ok = chmod(self.c_str(), static_cast<mode_t>(mode & 0777 & ~ProcessUmask())) == 0;
  close(fd);
  return ok;
}

bool RemoveFolder(const std::wstring& path) { return rmdir(ToUtf8(path).c_str()) == 0; }

void RemoveStaleTemps(const std::wstring& dir, const std::wstring& stem) {
  const std::string folder = ToUtf8(dir);
  const std::string prefix = ToUtf8(stem + kTempMark);
  DIR* d = opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return;
  std::vector<std::string> stale;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() < prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".tmp") != 0) {
      continue;
    }
    stale.push_back(name);
  }
  closedir(d);
  for (const std::string& name : stale) {
    const std::string path = folder + name;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // A holder keeps its file locked (NameHold): only files nobody locks go,
    // and only while the name still leads to the file that was locked.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && SameFile(fd, path)) unlink(path.c_str());
    close(fd);
  }
}

std::wstring FileNamePart(const std::wstring& path) {
  size_t slash = path.find_last_of(L'/');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring FullPath(const std::wstring& path) {
  std::wstring full = path;
  if (full.empty() || full[0] != L'/') {
    std::vector<char> cwd(4096);
    while (!getcwd(cwd.data(), cwd.size())) {
      if (errno != ERANGE) return path;
      cwd.resize(cwd.size() * 2);
    }
    full = FromUtf8(cwd.data()) + L"/" + path;
  }
  // "." and ".." and doubled separators resolved by the name alone, as
  // GetFullPathNameW does; a trailing separator is kept.
  std::vector<std::wstring> parts;
  size_t at = 1;
  while (at <= full.size()) {
    size_t next = full.find(L'/', at);
    if (next == std::wstring::npos) next = full.size();
    std::wstring part = full.substr(at, next - at);
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(std::move(part));
    }
    at = next + 1;
  }
  std::wstring out;
  for (const std::wstring& part : parts) out += L"/" + part;
  if (out.empty() || (full.back() == L'/' && !parts.empty())) out += L"/";
  return out;
}

std::wstring FolderPrefix(const std::wstring& folder) {
  if (folder.empty() || folder.back() == L'/') return folder;
  return folder + L'/';
}

std::wstring DirectoryOf(const std::wstring& path) {
  size_t cut = path.find_last_of(L'/');
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

NameHold::~NameHold() { Release(); }

void NameHold::Release() {
  if (fd_ >= 0) close(std::exchange(fd_, -1));
  path_.clear();
}

bool NameHold::CreateNew(const std::wstring& path, File& writer, uint32_t mode) {
  Release();
  writer.Close();
  const std::string name = ToUtf8(path);
  fd_ = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode & 0777));
  if (fd_ < 0) return false;
  path_ = path;
  // The lock keeps RemoveStaleTemps away. Should one have taken the file in
  // the moment before it was locked, the name no longer leads to it.
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0 || !SameFile(fd_, name)) {
    Release();
    errno = EEXIST;
    return false;
  }
  // The writer shares the hold's open file, and so its lock: closing the
  // writer reports its own errors and leaves the name held.
  writer.fd_ = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (!writer.is_open()) {
    const int error = errno;
    Remove();
    errno = error;
    return false;
  }
  writer.writing_ = true;
  return true;
}

bool NameHold::MoveTo(const std::wstring& to, bool replace, bool durable) {
  if (!Allowed(FileOp::kRename)) return false;
  // RemoveStaleTemps unlinks only what it has locked, and the hold keeps the
  // lock: the name is still this file's.
  const std::string src = ToUtf8(path_), dst = ToUtf8(to);
  if (replace) {
    if (rename(src.c_str(), dst.c_str()) != 0) return false;
  } else if (renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) != 0) {
    // File systems without RENAME_NOREPLACE: a new link fails where a name
    // exists, then the old name goes.
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (link(src.c_str(), dst.c_str()) != 0) return false;
    if (unlink(src.c_str()) != 0) return false;
  }
  const std::string src_dir = DirectoryOfUtf8(path_), dst_dir = DirectoryOfUtf8(to);
  Release();
  if (!durable) return true;
  return SyncDirectory(dst_dir) && (src_dir == dst_dir || SyncDirectory(src_dir));
}

void NameHold::Remove() {
  if (fd_ < 0) return;
  unlink(ToUtf8(path_).c_str());
  Release();
}

bool NewFile::Create(const std::wstring& path, uint32_t mode) {
  Remove();
  if (!file_.CreateNew(path, mode)) return false;
  path_ = path;
  return true;
}

void NewFile::Remove() {
  if (path_.empty()) return;
  const std::string name = ToUtf8(path_);
  // Open, it goes only while its name still leads to it; once closed (a
  // failed close) its name is still the one just made.
  if (!file_.is_open() || SameFile(file_.fd_, name)) unlink(name.c_str());
  file_.Close();
  path_.clear();
}

std::wstring ResolvedPath(const std::wstring& path) {
  std::string name = ToUtf8(path);
  // A chain of links to nothing is followed as far as the system follows one.
  for (int hops = 0; hops <= 40; ++hops) {
    std::string real;
    if (RealPath(name, &real)) {
      const std::wstring wide = FromUtf8(real);
      // A target the wide form cannot hold is no path to work on.
      return ToUtf8(wide) == real ? wide : path;
    }
    if (errno != ENOENT) return path;
    const size_t cut = name.rfind('/');
    const std::string dir = cut == std::string::npos ? "." : cut == 0 ? "/" : name.substr(0, cut);
    const std::string base = name.substr(cut == std::string::npos ? 0 : cut + 1);
    struct stat st;
    if (lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      // A link to nothing: a new file is made where it points.
      std::string target;
      if (!ReadLinkTarget(name, static_cast<size_t>(st.st_size), &target) || target.empty()) {
        return path;
      }
      name = target[0] == '/' ? target : dir + "/" + target;
      continue;
    }
    // Nothing there yet: its folder resolved, and its name.
    std::string real_dir;
    if (base.empty() || !RealPath(dir, &real_dir)) return path;
    if (real_dir.back() != '/') real_dir += '/';
    const std::wstring wide = FromUtf8(real_dir + base);
    return ToUtf8(wide) == real_dir + base ? wide : path;
  }
  return path;
}

HeldFile::~HeldFile() { Release(); }

void HeldFile::Release() {
  if (fd_ < 0) return;
  // Removed while still locked: a writer that opened it meanwhile finds, once
  // it has the lock, that the name no longer leads to its file.
  unlink(path_.c_str());
  close(std::exchange(fd_, -1));
  path_.clear();
}

HeldFile::Take HeldFile::TryTake(const std::wstring& path) {
  Release();
  const std::string name = ToUtf8(path);
  int fd = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno == EINTR ? Take::kBusy : Take::kFailed;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return error == EWOULDBLOCK || error == EINTR ? Take::kBusy : Take::kFailed;
  }
  if (!SameFile(fd, name)) {
    // The last holder removed it as it let go: try the name again.
    close(fd);
    return Take::kBusy;
  }
  fd_ = fd;
  path_ = name;
  return Take::kTaken;
}

}  // namespace qarvtc
