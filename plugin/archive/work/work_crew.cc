#include "plugin/archive/work/work_crew.h"

#include <algorithm>

#include "wcx_results.h"

namespace qarvtc {
namespace {

constexpr uint64_t kReportStep = uint64_t{1} << 20;

}  // namespace

int WorkCrew::Run(int workers, const std::function<void()>& work, const DoneFn& done) {
  auto run = [this, &work] {
    work();
    {
      std::lock_guard<Mutex> lock(mu_);
      --running_;
    }
    cv_.NotifyAll();
  };
  // Every worker counts as running from the start, so that the crew does
  // not end while the others are still being started.
  {
    std::lock_guard<Mutex> lock(mu_);
    running_ = workers;
  }
  const int started = pool_.Start(workers, run);
  {
    std::lock_guard<Mutex> lock(mu_);
    running_ -= workers - started;
  }
  if (started == 0) {
    running_ = 1;
    run();
  }
  uint64_t reported = 0;
  bool stopping = false;
  for (bool ended = false; !ended;) {
    uint64_t now;
    {
      std::unique_lock<Mutex> lock(mu_);
      cv_.Wait(lock, [&] { return running_ == 0 || finished_ - reported >= kReportStep; });
      now = finished_;
      ended = running_ == 0;
    }
    // Up to the last whole MiB until the end, so that each step ends at one.
    const uint64_t upto = ended ? now : now / kReportStep * kReportStep;
    while (reported < upto) {
      const uint64_t next = std::min(upto, (reported / kReportStep + 1) * kReportStep);
      if (!stopping && !done(next - reported)) {
        stopping = true;
        Fail(E_EABORTED);
      }
      reported = next;
    }
  }
  pool_.Join();
  return failure_;
}

bool WorkCrew::Claim(size_t* part) {
  std::lock_guard<Mutex> lock(mu_);
  if (stopped() || next_ >= parts_) return false;
  *part = next_++;
  return true;
}

void WorkCrew::Finished(uint64_t bytes) {
  bool step;
  {
    std::lock_guard<Mutex> lock(mu_);
    step = (finished_ + bytes) / kReportStep != finished_ / kReportStep;
    finished_ += bytes;
  }
  if (step) cv_.NotifyAll();
}

void WorkCrew::Fail(int rc) {
  {
    std::lock_guard<Mutex> lock(mu_);
    if (failure_ == 0) failure_ = rc;
    stop_ = true;
  }
  cv_.NotifyAll();
}

bool WorkCrew::WaitTurn(size_t part) {
  std::unique_lock<Mutex> lock(mu_);
  cv_.Wait(lock, [&] { return turn_ == part || stopped(); });
  return !stopped();
}

void WorkCrew::HandedIn() {
  {
    std::lock_guard<Mutex> lock(mu_);
    ++turn_;
  }
  cv_.NotifyAll();
}

}  // namespace qarvtc
