// Worker threads that share one job, with the caller's thread reporting what
// they get done: the workers claim numbered parts of the job in order, count
// the bytes they finish, and may hand in results in the order of their parts.
// The first failure stops everyone.
#ifndef QARV_PLUGIN_ARCHIVE_WORK_WORK_CREW_H_
#define QARV_PLUGIN_ARCHIVE_WORK_WORK_CREW_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "plugin/archive/work/worker_pool.h"
#include "plugin/platform/sync.h"

namespace qarvtc {

// Takes the bytes finished since its last call; false stops the work.
using DoneFn = std::function<bool(uint64_t bytes)>;

class WorkCrew {
 public:
  // A job of `parts` numbered parts.
  explicit WorkCrew(size_t parts) : parts_(parts) {}
  WorkCrew(const WorkCrew&) = delete;
  WorkCrew& operator=(const WorkCrew&) = delete;

  // Runs `work` on `workers` threads (on this thread when none can start)
  // and passes what they finish to `done`, on this thread, in steps of at
  // most 1 MiB that each end at a whole MiB (or at the end): every MiB is
  // reported on its own, however late this thread wakes. `done` saying stop
  // fails the crew with E_EABORTED. Returns the first failure, 0 if none.
  int Run(int workers, const std::function<void()>& work, const DoneFn& done);

  // For the workers. Claims the next part: false once every part is claimed
  // or the crew has stopped.
  bool Claim(size_t* part);
  // Counts finished bytes.
  void Finished(uint64_t bytes);
  // Keeps the first failure and stops the crew.
  void Fail(int rc);
  // For a worker that could not get what it needs to work (memory), before
  // claiming any part: WorkerPool::StepAside.
  bool StepAside() { return pool_.StepAside(); }
  bool stopped() const { return stop_.load(std::memory_order_relaxed); }
  // Waits until every earlier part was handed in: false when the crew
  // stopped first. The caller then hands in its part and calls HandedIn.
  bool WaitTurn(size_t part);
  void HandedIn();

 private:
  const size_t parts_;
  Mutex mu_;
  CondVar cv_;
  size_t next_ = 0;      // the next part to claim
  size_t turn_ = 0;      // the next part to hand in
  int running_ = 0;      // workers started and not yet done
  uint64_t finished_ = 0;
  int failure_ = 0;
  std::atomic<bool> stop_{false};
  WorkerPool pool_;
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_WORK_WORK_CREW_H_
