#include "plugin/archive/work/work_crew.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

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
  std::vector<std::thread> threads;
  // Every worker counts from the start, so that none sees itself alone
  // while the others are still being started.
  {
    std::lock_guard<Mutex> lock(mu_);
    running_ = workers;
    staying_ = workers;
  }
  for (int i = 0; i < workers; ++i) {
    try {
      threads.emplace_back(run);
    } catch (const std::system_error&) {
      std::lock_guard<Mutex> lock(mu_);
      running_ -= workers - i;
      staying_ -= workers - i;
      break;
    }
  }
  if (threads.empty()) {
    running_ = 1;
    staying_ = 1;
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
  for (std::thread& t : threads) t.join();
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

bool WorkCrew::StepAside() {
  std::lock_guard<Mutex> lock(mu_);
  // A worker that leaves normally has found every part claimed, so only
  // those who step aside need counting: one always stays.
  if (staying_ <= 1) return false;
  --staying_;
  return true;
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
