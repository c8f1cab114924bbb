#include "plugin/progress.h"

#include <climits>
#include <mutex>
#include <vector>

#include "plugin/names.h"

namespace qarvtc {

namespace {

constexpr uint64_t kReportEvery = 1 << 20;

std::mutex g_mutex;
ProgressCallbacks g_callbacks;

}  // namespace

ProgressCallbacks GlobalProgressCallbacks() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_callbacks;
}

void SetGlobalProgressCallback(tProcessDataProc ansi) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_callbacks.ansi = ansi;
}

void SetGlobalProgressCallbackW(tProcessDataProcW wide) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_callbacks.wide = wide;
}

Progress::Progress(const ProgressCallbacks& callbacks) : callbacks_(callbacks) {}

bool Progress::Add(const std::wstring& name, uint64_t bytes) {
  if (stopped_) return false;
  if (name != name_) {
    if (!Flush()) return false;
    name_ = name;
  }
  pending_ += bytes;
  if (pending_ >= kReportEvery) return Flush();
  return true;
}

bool Progress::Flush() {
  if (stopped_) return false;
  if (!callbacks_.ansi && !callbacks_.wide) {
    pending_ = 0;
    return true;
  }
  // The callbacks take writable strings: hand them copies.
  std::vector<wchar_t> wide;
  std::vector<char> ansi;
  if (callbacks_.wide) {
    wide.assign(name_.begin(), name_.end());
    wide.push_back(L'\0');
  } else {
    std::string a = WideToAnsi(name_);
    ansi.assign(a.begin(), a.end());
    ansi.push_back('\0');
  }
  while (pending_ > 0) {
    int size = static_cast<int>(pending_ < INT_MAX ? pending_ : INT_MAX);
    pending_ -= static_cast<uint64_t>(size);
    int go_on = callbacks_.wide ? callbacks_.wide(wide.data(), size)
                                : callbacks_.ansi(ansi.data(), size);
    if (go_on == 0) {
      stopped_ = true;
      return false;
    }
  }
  return true;
}

bool Progress::Waiting(const std::wstring& name) {
  if (!Add(name, 0) || !Flush()) return false;
  if (!callbacks_.ansi && !callbacks_.wide) return true;
  // -1000: 0 percent of the whole operation.
  constexpr int kNothingOfTheWhole = -1000;
  std::vector<wchar_t> wide(name_.begin(), name_.end());
  wide.push_back(L'\0');
  std::string a = WideToAnsi(name_);
  std::vector<char> ansi(a.begin(), a.end());
  ansi.push_back('\0');
  int go_on = callbacks_.wide ? callbacks_.wide(wide.data(), kNothingOfTheWhole)
                              : callbacks_.ansi(ansi.data(), kNothingOfTheWhole);
  if (go_on == 0) stopped_ = true;
  return !stopped_;
}

}  // namespace qarvtc
