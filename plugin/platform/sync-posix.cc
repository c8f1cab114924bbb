// The POSIX half of sync.h: the standard lock and condition variable, and
// threads told apart by their kernel ids.
#include "plugin/platform/sync.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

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

ThreadMark::ThreadMark() : tid_(syscall(SYS_gettid)) {}
ThreadMark::~ThreadMark() = default;

bool ThreadMark::IsCurrent() const { return syscall(SYS_gettid) == tid_; }

// A thread's entry under /proc goes as the thread ends.
bool ThreadMark::Ended() const {
  struct stat st;
  return stat(("/proc/self/task/" + std::to_string(tid_)).c_str(), &st) != 0;
}

}  // namespace qarvtc
