#include "plugin/archive_reader.h"

#include <algorithm>
#include <cstring>

#include "plugin/background_io.h"
#include "plugin/dos_time.h"
#include "plugin/names.h"
#include "wcxhead.h"

namespace qarvtc {

namespace {

// Entry data moves in pieces of this size: large enough for fast I/O, and
// small enough that progress is reported at least once per MiB.
constexpr size_t kCopyBuffer = 1 << 20;

// Hands out a block that was read ahead of time first, then the stream's own
// bytes: the first header block is looked at before the tar reader sees it.
class ReplaySource : public ByteSource {
 public:
  explicit ReplaySource(ByteSource& inner) : inner_(inner) {}

  void Replay(const char* data, size_t n) {
    ahead_.assign(data, n);
    pos_ = 0;
  }

  int Read(void* buf, size_t n) override {
    size_t from_ahead = Take(buf, n);
    if (from_ahead == n) return 0;
    int rc = inner_.Read(static_cast<char*>(buf) + from_ahead, n - from_ahead);
    return rc == E_END_ARCHIVE && from_ahead > 0 ? E_BAD_DATA : rc;
  }

  int ReadSome(void* buf, size_t n, size_t* got) override {
    if (pos_ < ahead_.size()) {
      *got = Take(buf, n);
      return 0;
    }
    return inner_.ReadSome(buf, n, got);
  }

  int Skip(uint64_t n) override {
    size_t from_ahead = static_cast<size_t>(std::min<uint64_t>(n, ahead_.size() - pos_));
    pos_ += from_ahead;
    if (from_ahead == n) return 0;
    int rc = inner_.Skip(n - from_ahead);
    return rc == E_END_ARCHIVE && from_ahead > 0 ? E_BAD_DATA : rc;
  }

 private:
  size_t Take(void* buf, size_t n) {
    size_t k = std::min(n, ahead_.size() - pos_);
    memcpy(buf, ahead_.data() + pos_, k);
    pos_ += k;
    return k;
  }

  ByteSource& inner_;
  std::string ahead_;
  size_t pos_ = 0;
};

bool AllZero(const unsigned char* block) {
  return std::all_of(block, block + kTarBlock, [](unsigned char c) { return c == 0; });
}

bool HasUstarMagic(const unsigned char* block) { return memcmp(block + 257, "ustar", 5) == 0; }

// A read or skip failure while moving between headers: the stream cannot be
// followed any further.
int HeaderError(int rc) { return rc == E_EREAD ? E_EREAD : E_BAD_ARCHIVE; }

// A failure while reading an entry's data.
int DataError(int rc) { return rc == E_EREAD ? E_EREAD : E_BAD_DATA; }

// A temporary file that is removed unless it was moved into place.
class TempFile {
 public:
  explicit TempFile(std::wstring path) : path_(std::move(path)) {}
  ~TempFile() {
    if (!kept_) {
      file_.Close();
      DeleteFileW(path_.c_str());
    }
  }
  File& file() { return file_; }
  const std::wstring& path() const { return path_; }
  void Keep() { kept_ = true; }

 private:
  std::wstring path_;
  File file_;
  bool kept_ = false;
};

// Moves the finished file over target. A read-only file already there is
// replaced too (the host asked for it); its attribute comes back when the move
// fails.
bool MoveIntoPlace(const std::wstring& from, const std::wstring& target) {
  DWORD old = GetFileAttributesW(target.c_str());
  bool cleared = old != INVALID_FILE_ATTRIBUTES && !(old & FILE_ATTRIBUTE_DIRECTORY) &&
                 (old & FILE_ATTRIBUTE_READONLY) &&
                 SetFileAttributesW(target.c_str(), old & ~FILE_ATTRIBUTE_READONLY);
  if (ReplaceWith(from, target)) return true;
  if (cleared) SetFileAttributesW(target.c_str(), old);
  return false;
}

}  // namespace

struct ArchiveReader::Impl {
  File file;
  std::unique_ptr<ZstdReader> zstd;
  std::unique_ptr<ReplaySource> source;

  // The first header, read by Open to judge the format.
  bool peeked = false;
  int peeked_rc = 0;
  TarEntry peeked_entry;

  bool has_entry = false;
  TarEntry entry;
  uint64_t data_left = 0;     // data bytes of the entry not yet read
  uint64_t padding_left = 0;  // zero bytes after them, up to the block's end
  bool verified = false;      // all data read and the frame's checksum checked

  bool ended = false;   // the end blocks were read
  bool broken = false;  // the stream cannot be followed any further

  std::unique_ptr<char[]> buffer;

  char* Buffer() {
    if (!buffer) buffer.reset(new char[kCopyBuffer]);
    return buffer.get();
  }

  void SetEntry(const TarEntry& e) {
    entry = e;
    has_entry = true;
    data_left = e.size;
    padding_left = PaddedSize(e.size) - e.size;
    verified = false;
  }

  int Fail(int rc) {
    broken = true;
    has_entry = false;
    return HeaderError(rc);
  }
};

ArchiveReader::ArchiveReader() : impl_(std::make_unique<Impl>()) {}
ArchiveReader::~ArchiveReader() = default;

int ArchiveReader::Open(const std::wstring& path) {
  Impl& s = *impl_;
  if (!s.file.OpenRead(path)) return E_EOPEN;
  uint64_t size = 0;
  if (!s.file.Size(&size)) return E_EREAD;
  if (size == 0) return E_UNKNOWN_FORMAT;
  s.zstd = std::make_unique<ZstdReader>(s.file);
  if (!s.zstd->LooksLikeZstd()) return E_UNKNOWN_FORMAT;

  // The first decoded block tells a tar stream from other zstd content.
  unsigned char block[kTarBlock];
  size_t have = 0;
  while (have < kTarBlock) {
    size_t got = 0;
    int rc = s.zstd->ReadSome(block + have, kTarBlock - have, &got);
    if (rc == E_END_ARCHIVE) return E_UNKNOWN_FORMAT;  // shorter than one tar block
    if (rc != 0) return HeaderError(rc);
    have += got;
  }
  // A header with the tar magic but a wrong checksum is a damaged archive;
  // without the magic it is some other content.
  if (!AllZero(block) && !LooksLikeTarHeader(reinterpret_cast<const char*>(block))) {
    return HasUstarMagic(block) ? E_BAD_ARCHIVE : E_UNKNOWN_FORMAT;
  }

  s.source = std::make_unique<ReplaySource>(*s.zstd);
  s.source->Replay(reinterpret_cast<const char*>(block), kTarBlock);
  s.peeked_rc = ReadHeader(*s.source, &s.peeked_entry);
  if (s.peeked_rc != 0 && s.peeked_rc != E_END_ARCHIVE) return HeaderError(s.peeked_rc);
  s.peeked = true;
  return 0;
}

int ArchiveReader::Next(TarEntry* entry) {
  Impl& s = *impl_;
  if (!s.source) return E_NOT_SUPPORTED;
  if (s.ended) return E_END_ARCHIVE;
  if (s.broken) return E_BAD_ARCHIVE;

  TarEntry e;
  int rc;
  if (s.peeked) {
    s.peeked = false;
    rc = s.peeked_rc;
    e = s.peeked_entry;
  } else {
    if (s.has_entry) {
      uint64_t rest = s.data_left + s.padding_left;
      s.has_entry = false;
      s.data_left = s.padding_left = 0;
      if (rest > 0 && (rc = s.source->Skip(rest)) != 0) return s.Fail(rc);
    }
    rc = ReadHeader(*s.source, &e);
  }
  // Links, devices and the like are passed over.
  while (rc == 0 && e.type == EntryType::kOther) {
    int skipped = s.source->Skip(PaddedSize(e.size));
    if (skipped != 0) return s.Fail(skipped);
    rc = ReadHeader(*s.source, &e);
  }
  if (rc == E_END_ARCHIVE) {
    s.ended = true;
    s.has_entry = false;
    return E_END_ARCHIVE;
  }
  if (rc != 0) return s.Fail(rc);
  s.SetEntry(e);
  *entry = e;
  return 0;
}

int ArchiveReader::ReadData(void* buf, size_t n, size_t* got) {
  Impl& s = *impl_;
  *got = 0;
  if (!s.has_entry) return E_NOT_SUPPORTED;
  if (s.broken) return E_BAD_DATA;
  if (s.data_left > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(n, s.data_left));
    int rc = s.source->ReadSome(buf, want, got);
    if (rc != 0) {
      *got = 0;
      s.broken = true;
      return DataError(rc);
    }
    s.data_left -= *got;
    return 0;
  }
  if (!s.verified) {
    if (s.padding_left > 0) {
      char padding[kTarBlock];
      int rc = s.source->Read(padding, static_cast<size_t>(s.padding_left));
      if (rc != 0) {
        s.broken = true;
        return DataError(rc);
      }
      s.padding_left = 0;
    }
    int rc = s.zstd->VerifyFrameEnd();
    if (rc != 0) {
      s.broken = true;
      return DataError(rc);
    }
    s.verified = true;
  }
  return 0;
}

int ArchiveReader::Test(Progress& progress) {
  Impl& s = *impl_;
  if (!s.has_entry) return E_NOT_SUPPORTED;
  const std::wstring name = StoredToHost(s.entry.name);
  char* buf = s.Buffer();
  for (;;) {
    size_t got = 0;
    int rc = ReadData(buf, kCopyBuffer, &got);
    if (rc != 0) return rc;
    if (got == 0) break;
    if (!progress.Add(name, got)) return E_EABORTED;
  }
  return progress.Flush() ? 0 : E_EABORTED;
}

int ArchiveReader::Extract(const std::wstring& target, Progress& progress) {
  Impl& s = *impl_;
  if (!s.has_entry) return E_NOT_SUPPORTED;
  if (s.entry.type == EntryType::kDirectory) return 0;

  TempFile temp(FreshName(DirectoryOf(target), L"~qarvtc"));
  if (!temp.file().CreateNew(temp.path())) return E_ECREATE;
  {
    // Each piece is written while the next is decoded. Leaving this block
    // stops the writing before the temporary file is removed.
    WriteBehind out(temp.file());
    for (bool done = false; !done;) {
      char* buf = out.Buffer();
      if (!buf) break;  // a write failed: Finish says so
      // Fill the buffer before writing: the decoder hands out smaller pieces.
      size_t filled = 0;
      while (filled < kIoPiece) {
        size_t got = 0;
        if (int rc = ReadData(buf + filled, kIoPiece - filled, &got)) return rc;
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
    if (!out.Finish()) return E_EWRITE;
  }
  if (!progress.Flush()) return E_EABORTED;
  if (!temp.file().SetWriteTime(UnixToFileTime(s.entry.mtime, s.entry.mtime_nsec))) {
    return E_EWRITE;
  }
  if (!temp.file().Close()) return E_EWRITE;
  if (!MoveIntoPlace(temp.path(), target)) return E_ECREATE;
  temp.Keep();
  if (!(s.entry.mode & 0200)) {
    DWORD attr = GetFileAttributesW(target.c_str());
    if (attr != INVALID_FILE_ATTRIBUTES) {
      SetFileAttributesW(target.c_str(), attr | FILE_ATTRIBUTE_READONLY);
    }
  }
  return 0;
}

}  // namespace qarvtc
