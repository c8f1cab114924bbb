// The threads of every stage that runs workers, and the rule they share: a
// worker that cannot get the memory it needs to work (a zstd context, say)
// leaves the work to the others, unless it is the last one, which then does
// the work or fails it. Threads that cannot be started are left out: the
// stage runs with those that did start, or on the caller's thread.
#ifndef QARV_PLUGIN_ARCHIVE_WORK_WORKER_POOL_H_
#define QARV_PLUGIN_ARCHIVE_WORK_WORKER_POOL_H_

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include "plugin/platform/sync.h"

namespace qarvtc {

class WorkerPool {
 public:
  WorkerPool() = default;
  // Waits for the workers (Join).
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts up to `workers` threads, each running `work`: how many started,
  // 0 when none could. Every one counts as staying from the start, so that
  // none sees itself alone while the others are still being started.
  int Start(int workers, const std::function<void()>& work);
  // For a worker that could not get its memory, before it takes any work:
  // true when it may leave the work to the others, who go on; false when
  // no other is left to do it (or no thread was started), so that this one
  // must do it or fail it.
  bool StepAside();
  // Waits until every thread started has returned; the pool can then start
  // again.
  void Join();
  // The threads started and not yet joined.
  size_t size() const { return threads_.size(); }

 private:
  Mutex mu_;
  int staying_ = 0;  // workers started that did not step aside
  std::vector<std::thread> threads_;
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_WORK_WORKER_POOL_H_
