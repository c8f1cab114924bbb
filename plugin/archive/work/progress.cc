#include "plugin/archive/work/progress.h"

#include <chrono>
#include <climits>

namespace qarvtc {

namespace {

constexpr uint64_t kReportEvery = 1 << 20;
// A new file's name waits for the next report while the host heard from the
// work this recently: many small files in a row would otherwise call the
// host once each, and a host call made from a worker thread costs a hand-over
// to the host's thread (host_call.h).
constexpr auto kNameGap = std::chrono::milliseconds(20);
// 0 percent of the whole operation.
constexpr int kNothingOfTheWhole = -1000;

}  // namespace

Progress::Progress(Report report) : report_(std::move(report)) {}

bool Progress::Add(const std::wstring& name, uint64_t bytes) {
  if (stopped_) return false;
  if (name != name_) {
    // Within the gap the bytes counted so far go with the new name.
    const bool lately =
        reported_ && std::chrono::steady_clock::now() - last_report_ < kNameGap;
    if (!lately && !Flush()) return false;
    name_ = name;
  }
  pending_ += bytes;
  if (pending_ >= kReportEvery) return Flush();
  return true;
}

bool Progress::Flush() {
  if (stopped_) return false;
  if (!report_) {
    pending_ = 0;
    return true;
  }
  if (whole_ > 0 && pending_ > 0) {
    done_ += pending_;
    pending_ = 0;
    // Rounded up: once anything is done, the share is never the 0 % by which
    // Waiting says that nothing is.
    const uint64_t percent = done_ >= whole_ ? 100 : (done_ * 100 + whole_ - 1) / whole_;
    // The host is told each share once: a change of many small entries
    // would otherwise call it for every entry with the same figure.
    if (percent == reported_percent_) return true;
    reported_percent_ = percent;
    if (!Tell(kNothingOfTheWhole - static_cast<int>(percent))) stopped_ = true;
    return !stopped_;
  }
  while (pending_ > 0) {
    int size = static_cast<int>(pending_ < INT_MAX ? pending_ : INT_MAX);
    pending_ -= static_cast<uint64_t>(size);
    if (!Tell(size)) {
      stopped_ = true;
      return false;
    }
  }
  return true;
}

bool Progress::Tell(int size) {
  reported_ = true;
  last_report_ = std::chrono::steady_clock::now();
  return report_(name_, size);
}

bool Progress::Waiting(const std::wstring& name) {
  if (!Add(name, 0) || !Flush()) return false;
  if (report_ && !Tell(kNothingOfTheWhole)) stopped_ = true;
  return !stopped_;
}

bool Progress::CountAgainst(uint64_t whole) {
  if (!Flush()) return false;
  whole_ = whole;
  done_ = 0;
  reported_percent_ = 0;
  return true;
}

}  // namespace qarvtc
