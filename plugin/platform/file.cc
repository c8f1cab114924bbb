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
  if (path_.empty() || kept_) return;
  file_.Close();
  RemoveFileAt(path_);
  path_.clear();
}

bool TempFile::Create(const std::wstring& dir, const std::wstring& stem) {
  Remove();
  file_.Close();
  path_.clear();
  kept_ = false;
  std::wstring path = FreshName(dir, stem);
  if (!file_.CreateNew(path)) return false;
  path_ = std::move(path);
  return true;
}

}  // namespace qarvtc
