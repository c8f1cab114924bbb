#include "plugin/archive/work/worker_pool.h"

#include <system_error>

namespace qarvtc {

WorkerPool::~WorkerPool() { Join(); }

int WorkerPool::Start(int workers, const std::function<void()>& work) {
  {
    std::lock_guard<Mutex> lock(mu_);
    staying_ += workers;
  }
  for (int i = 0; i < workers; ++i) {
    try {
      threads_.emplace_back(work);
    } catch (const std::system_error&) {
      std::lock_guard<Mutex> lock(mu_);
      staying_ -= workers - i;
      return i;
    }
  }
  return workers;
}

bool WorkerPool::StepAside() {
  std::lock_guard<Mutex> lock(mu_);
  // A worker that leaves normally has found the work done, so only those
  // who step aside need counting: one always stays.
  if (staying_ <= 1) return false;
  --staying_;
  return true;
}

void WorkerPool::Join() {
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  std::lock_guard<Mutex> lock(mu_);
  staying_ = 0;
}

}  // namespace qarvtc
