#include "plugin/rewrite.h"

#include <windows.h>

#include <optional>

#include "plugin/names.h"

namespace qarvtc {

namespace {

// The current entry's data of an archive being read.
class ReaderEntryData : public EntryData {
 public:
  explicit ReaderEntryData(ArchiveReader& reader) : reader_(reader) {}
  int ReadSome(void* buf, size_t n, size_t* got) override { return reader_.ReadData(buf, n, got); }

 private:
  ArchiveReader& reader_;
};

std::wstring FileNamePart(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::wstring FullPath(const std::wstring& path) {
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  return full;
}

std::wstring NameKey(const std::string& stored) {
  std::wstring wide = Utf8ToWide(stored);
  if (wide.empty()) return wide;
  int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(),
                        static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr, 0);
  std::wstring key(n > 0 ? n : 0, L'\0');
  if (n <= 0 || LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(),
                              static_cast<int>(wide.size()), key.data(), n, nullptr, nullptr,
                              0) != n) {
    return wide;
  }
  return key;
}

struct ArchiveRewrite::Impl {
  std::wstring path;
  std::wstring temp_path;
  std::unique_ptr<ArchiveReader> old;
  File out;
  std::optional<ArchiveWriter> writer;
  bool committed = false;

  ~Impl() {
    writer.reset();
    old.reset();
    if (!temp_path.empty() && !committed) {
      out.Close();
      DeleteFileW(temp_path.c_str());
    }
  }
};

ArchiveRewrite::ArchiveRewrite() : impl_(std::make_unique<Impl>()) {}
ArchiveRewrite::~ArchiveRewrite() = default;

int ArchiveRewrite::Begin(const std::wstring& full_path, bool must_exist,
                          const CompressionSettings& settings) {
  impl_->path = full_path;
  DWORD attributes = GetFileAttributesW(full_path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return must_exist ? E_EOPEN : E_ECREATE;
    impl_->old = std::make_unique<ArchiveReader>();
    if (int rc = impl_->old->Open(full_path)) return rc;
  } else if (must_exist) {
    return E_EOPEN;
  }

  impl_->temp_path = FreshName(DirectoryOf(full_path), FileNamePart(full_path));
  if (!impl_->out.CreateNew(impl_->temp_path)) {
    impl_->temp_path.clear();
    return E_ECREATE;
  }
  impl_->writer.emplace(impl_->out, settings);
  return 0;
}

ArchiveWriter& ArchiveRewrite::writer() { return *impl_->writer; }

int ArchiveRewrite::CopyOld(const std::function<bool(const std::string&)>& keep,
                            Progress& progress) {
  if (!impl_->old) return 0;
  ArchiveReader& reader = *impl_->old;
  ReaderEntryData data(reader);
  for (;;) {
    TarEntry entry;
    int rc = reader.Next(&entry);
    if (rc == E_END_ARCHIVE) break;
    if (rc) return rc;
    if (!keep(entry.name)) continue;
    rc = entry.type == EntryType::kDirectory
             ? impl_->writer->AddDirectory(entry)
             : impl_->writer->AddFile(entry, data, progress, StoredToHost(entry.name));
    if (rc) return rc;
  }
  // The old archive must be closed before it can be replaced.
  impl_->old.reset();
  return 0;
}

int ArchiveRewrite::Commit(Progress& progress) {
  if (int rc = impl_->writer->Finish()) return rc;
  if (!progress.Flush()) return E_EABORTED;
  impl_->writer.reset();
  impl_->old.reset();
  if (!impl_->out.Flush()) return E_EWRITE;
  if (!impl_->out.Close()) return E_ECLOSE;
  if (!ReplaceWith(impl_->temp_path, impl_->path)) return E_ECREATE;
  impl_->committed = true;
  return 0;
}

}  // namespace qarvtc
