// The part of the file module that is the same on every platform: the fault
// seam, fresh names and temporary files, over the primitives each platform's
// half (file-win32.cc, file-posix.cc) offers.
#include "plugin/platform/file.h"

#include <atomic>
#include <utility>

namespace qarvtc {

namespace {

std::atomic<FileFaults*> g_faults{nullptr};

}  // namespace

void SetFileFaults(FileFaults* faults) { g_faults = faults; }

bool FileFaultAllows(FileOp op) {
  FileFaults* faults = g_faults.load();
  return !faults || faults->Allow(op);
}

std::wstring FreshName(const std::wstring& dir, const std::wstring& stem) {
  static const wchar_t kHex[] = L"0123456789abcdef";
  std::wstring name;
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint64_t r = RandomBits();
    name = dir + stem + kTempMark;
    for (int i = 60; i >= 0; i -= 4) name += kHex[(r >> i) & 15];
    name += L".tmp";
    if (!PathExists(name)) break;
  }
  return name;
}

TempFile::~TempFile() { Remove(); }

void TempFile::Remove() {
  if (path_.empty()) return;
  file_.Close();
  hold_.Remove();
  path_.clear();
}

bool TempFile::Create(const std::wstring& dir, const std::wstring& stem, uint32_t mode) {
  Remove();
  std::wstring path = FreshName(dir, stem);
  if (!hold_.CreateNew(path, file_, mode)) return false;
  path_ = std::move(path);
  return true;
}

bool TempFile::Moved(bool ok) {
  if (ok) path_.clear();
  return ok;
}

bool TempFile::MoveOver(const std::wstring& to, bool durable) {
  return Moved(hold_.MoveTo(to, /*replace=*/true, durable));
}

bool TempFile::MoveToNew(const std::wstring& to, bool durable) {
  return Moved(hold_.MoveTo(to, /*replace=*/false, durable));
}

NewFile::~NewFile() { Remove(); }

bool NewFile::Keep() {
  if (path_.empty()) return false;
  if (!file_.Close()) {
    Remove();
    return false;
  }
  path_.clear();
  return true;
}

}  // namespace qarvtc
