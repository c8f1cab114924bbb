#include "plugin/wcx/options.h"

#include <algorithm>

#include "plugin/archive/entries/file_to_frames.h"
#include "plugin/archive/zstd/frame_workers.h"
#include "plugin/archive/work/memory_budget.h"
#include "plugin/wcx/settings.h"

namespace qarvtc {

namespace {

std::wstring Number(size_t n) { return std::to_wstring(n); }

// Whole MiB, rounded up: what is needed is never shown smaller than it is.
size_t WholeMiB(size_t bytes) { return (bytes + (size_t{1} << 20) - 1) >> 20; }

}  // namespace

std::wstring LevelItem(int level) {
  return Number(level) + (level == kDefaultLevel ? L" (default)" : L"");
}

std::wstring ThreadsItem(int threads) {
  if (threads > 0) return Number(threads);
  return L"0 (one per core: " + Number(WorkerCount(0)) + L")";
}

std::wstring LevelCost(int level) {
  const wchar_t* cost = level <= 2    ? L"fastest packing, largest archive"
                        : level == 3  ? L"fast packing, a good ratio"
                        : level <= 9  ? L"slower packing, a somewhat smaller archive"
                        : level <= 15 ? L"several times slower packing, a smaller archive"
                                      : L"slowest packing, many times level 3, smallest archive";
  return L"Level " + Number(level) + L": " + cost + L". Unpacking is as fast at every level.";
}

std::wstring MemoryNeed(const CompressionSettings& settings) {
  const size_t asked = static_cast<size_t>(WorkerCount(settings.threads));
  const size_t fit = BudgetedEncoders(settings.level);
  const size_t workers = std::min(asked, fit);
  const size_t each = WholeMiB(EncoderBytes(settings.level));
  std::wstring text = L"Packing a large file: " + Number(workers) +
                      (workers == 1 ? L" worker of " : L" workers of ") + Number(each) +
                      L" MiB = " + Number(workers * each) + L" MiB of the " +
                      Number(WholeMiB(kWriteShare)) + L" MiB the memory budget gives packing.";
  if (asked > fit) {
    text += L" Only " + Number(fit) + L" of the " + Number(asked) +
            L" threads fit at this level; the others are not started.";
  }
  return text;
}

std::wstring SettingsPlace() {
  const std::wstring file = SettingsFile();
  if (file.empty()) {
    return L"The host named no settings file: OK keeps the choice for this session only.";
  }
  return L"OK saves to " + file + L", section [qarvtc].";
}

}  // namespace qarvtc
