// The POSIX half of sync.h: the standard lock and condition variable.
#include "plugin/platform/sync.h"

namespace qarvtc {

void Mutex::lock() { mu_.lock(); }
void Mutex::unlock() { mu_.unlock(); }

void CondVar::Wait(std::unique_lock<Mutex>& lock) {
  // The standard condition variable waits with a lock of the standard mutex
  // that `lock` holds through this one.
  std::unique_lock<std::mutex> inner(lock.mutex()->mu_, std::adopt_lock);
  cv_.wait(inner);
  inner.release();
}

void CondVar::NotifyAll() { cv_.notify_all(); }

}  // namespace qarvtc
