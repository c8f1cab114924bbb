// The crew's hand-offs: every part is claimed once and handed in in order
// whatever the number of workers, a failure wakes the workers waiting for
// their turn, and what the workers finish reaches the caller in steps of at
// most 1 MiB that each end at a whole MiB, even when a worker counts far
// more at once; workers that cannot work leave the parts to one that stays.
#include "plugin/archive/work/work_crew.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "wcx_results.h"

namespace qarvtc {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

TEST(WorkCrew, PartsAreClaimedOnceAndHandedInInOrder) {
  for (int workers : {1, 2, 7}) {
    SCOPED_TRACE(workers);
    const size_t parts = 50;
    WorkCrew crew(parts);
    std::vector<size_t> handed;
    std::atomic<int> claims{0};
    auto work = [&] {
      for (size_t part; crew.Claim(&part);) {
        ++claims;
        if (!crew.WaitTurn(part)) return;
        handed.push_back(part);
        crew.HandedIn();
      }
    };
    ASSERT_EQ(crew.Run(workers, work, [](uint64_t) { return true; }), 0);
    EXPECT_EQ(claims, static_cast<int>(parts));
    ASSERT_EQ(handed.size(), parts);
    for (size_t i = 0; i < parts; ++i) EXPECT_EQ(handed[i], i);
  }
}

TEST(WorkCrew, TheFirstFailureWakesTheWaitersAndIsReturned) {
  WorkCrew crew(4);
  auto work = [&] {
    for (size_t part; crew.Claim(&part);) {
      // Part 0 fails before it is handed in: whoever waits for a later turn
      // must not wait for ever.
      if (part == 0) {
        crew.Fail(E_EREAD);
        crew.Fail(E_EWRITE);
        return;
      }
      if (!crew.WaitTurn(part)) return;
      crew.HandedIn();
    }
  };
  EXPECT_EQ(crew.Run(3, work, [](uint64_t) { return true; }), E_EREAD);
}

// Workers that cannot work step aside, however many try at once, and one
// always stays to do every part.
TEST(WorkCrew, OneWorkerAlwaysStaysWhenTheOthersStepAside) {
  for (int workers : {1, 2, 7}) {
    SCOPED_TRACE(workers);
    const size_t parts = 20;
    WorkCrew crew(parts);
    std::atomic<int> stayed{0};
    std::atomic<int> claims{0};
    auto work = [&] {
      if (crew.StepAside()) return;
      ++stayed;
      for (size_t part; crew.Claim(&part);) ++claims;
    };
    ASSERT_EQ(crew.Run(workers, work, [](uint64_t) { return true; }), 0);
    EXPECT_EQ(stayed, 1);
    EXPECT_EQ(claims, static_cast<int>(parts));
  }
}

TEST(WorkCrew, ProgressComesInStepsThatEndAtWholeMiB) {
  struct Case {
    const char* what;
    std::vector<uint64_t> counts;  // what the one worker counts, in order
  } cases[] = {
      {"small counts", std::vector<uint64_t>(40, 100000)},
      {"one big count", {5 * kMiB + 123}},
      {"counts across MiB bounds", {kMiB - 1, 2, kMiB + 7, 3 * kMiB}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorkCrew crew(1);
    uint64_t total = 0;
    for (uint64_t n : c.counts) total += n;
    std::vector<uint64_t> ends;
    uint64_t reported = 0;
    auto done = [&](uint64_t n) {
      EXPECT_GT(n, 0u);
      EXPECT_LE(n, kMiB);
      reported += n;
      ends.push_back(reported);
      return true;
    };
    auto work = [&] {
      for (uint64_t n : c.counts) crew.Finished(n);
    };
    ASSERT_EQ(crew.Run(1, work, done), 0);
    EXPECT_EQ(reported, total);
    for (size_t i = 0; i + 1 < ends.size(); ++i) EXPECT_EQ(ends[i] % kMiB, 0u) << ends[i];
  }
}

TEST(WorkCrew, AStopFromTheReportFailsTheCrew) {
  WorkCrew crew(1000);
  auto work = [&] {
    for (size_t part; crew.Claim(&part);) crew.Finished(kMiB);
  };
  int reports = 0;
  EXPECT_EQ(crew.Run(2, work, [&](uint64_t) { return ++reports < 3; }), E_EABORTED);
  EXPECT_EQ(reports, 3);
}

}  // namespace
}  // namespace qarvtc
