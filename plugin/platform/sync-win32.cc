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

}  // namespace qarvtc
