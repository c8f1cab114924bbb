// The Windows half of sync.h.
#include "plugin/platform/sync.h"

#include <windows.h>

namespace qarvtc {
namespace {

static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*),
              "the system's lock and condition variable are one pointer each");

SRWLOCK* Srw(void** p) { return reinterpret_cast<SRWLOCK*>(p); }

}  // namespace

void Mutex::lock() { AcquireSRWLockExclusive(Srw(&srw_)); }
void Mutex::unlock() { ReleaseSRWLockExclusive(Srw(&srw_)); }

void CondVar::Wait(std::unique_lock<Mutex>& lock) {
  SleepConditionVariableSRW(reinterpret_cast<CONDITION_VARIABLE*>(&cv_), Srw(&lock.mutex()->srw_),
                            INFINITE, 0);
}

void CondVar::NotifyAll() { WakeAllConditionVariable(reinterpret_cast<CONDITION_VARIABLE*>(&cv_)); }

ThreadMark::ThreadMark() : id_(GetCurrentThreadId()) {
  HANDLE thread = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread,
                      SYNCHRONIZE, FALSE, 0)) {
    thread_ = thread;
  }
}

ThreadMark::~ThreadMark() {
  if (thread_) CloseHandle(thread_);
}

bool ThreadMark::IsCurrent() const { return GetCurrentThreadId() == id_; }

// Without a handle to wait for, the thread is taken as still running.
bool ThreadMark::Ended() const {
  return thread_ && WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0;
}

}  // namespace qarvtc
