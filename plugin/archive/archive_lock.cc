#include "plugin/archive/archive_lock.h"

#include "wcxhead.h"

namespace qarvtc {

namespace {

constexpr DWORD kPollMs = 50;

}  // namespace

ArchiveLock::~ArchiveLock() {
  if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
}

int ArchiveLock::Acquire(const std::wstring& archive, Progress& progress, DWORD wait_ms) {
  const std::wstring path = archive + L".~qarvtc.lock";
  const ULONGLONG give_up = GetTickCount64() + wait_ms;
  for (;;) {
    h_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h_ != INVALID_HANDLE_VALUE) return 0;
    // Held by another writer, or being removed as that writer lets go.
    DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) return E_ECREATE;
    if (GetTickCount64() >= give_up) return E_ECREATE;
    if (!progress.Waiting(archive)) return E_EABORTED;
    Sleep(kPollMs);
  }
}

}  // namespace qarvtc
