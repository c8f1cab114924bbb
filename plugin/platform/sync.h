// A lock and a wake-up for threads that hand work to each other, and a mark
// by which one thread tells whether another has ended. On Windows
// they are the system's slim lock and condition variable, which wait inside
// the process; the standard ones of the Windows tool chain wait on a kernel
// object each time, which costs far more (under Wine, a call to its server).
// Elsewhere they are the standard ones.
#ifndef QARV_PLUGIN_PLATFORM_SYNC_H_
#define QARV_PLUGIN_PLATFORM_SYNC_H_

#include <mutex>

#ifndef _WIN32
#include <condition_variable>
#endif

namespace qarvtc {

// Usable with std::lock_guard and std::unique_lock.
class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock();
  void unlock();

 private:
  friend class CondVar;
#ifdef _WIN32
  void* srw_ = nullptr;  // an SRWLOCK, which starts as all zeros
#else
  std::mutex mu_;
#endif
};

class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Lets go of the lock held by `lock` until woken, then takes it again. A
  // wait may also end without a wake-up.
  void Wait(std::unique_lock<Mutex>& lock);
  // Waits until pred() holds.
  template <typename Pred>
  void Wait(std::unique_lock<Mutex>& lock, Pred pred) {
    while (!pred()) Wait(lock);
  }
  void NotifyAll();

 private:
#ifdef _WIN32
  void* cv_ = nullptr;  // a CONDITION_VARIABLE, which starts as all zeros
#else
  std::condition_variable cv_;
#endif
};

// The thread that made it, for any thread to ask whether it has ended (as a
// host's thread ends that a call into the plug-in never came back to).
class ThreadMark {
 public:
  // A mark of the calling thread.
  ThreadMark();
  ~ThreadMark();
  ThreadMark(const ThreadMark&) = delete;
  ThreadMark& operator=(const ThreadMark&) = delete;

  bool IsCurrent() const;
  bool Ended() const;

 private:
#ifdef _WIN32
  void* thread_ = nullptr;  // a handle that can be waited for
  unsigned long id_ = 0;
#else
  long tid_ = 0;
#endif
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_PLATFORM_SYNC_H_
