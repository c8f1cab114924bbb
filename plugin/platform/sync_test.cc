#include "plugin/platform/sync.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace qarvtc {
namespace {

// Two threads take turns many times, each waiting for the other's turn: every
// wake-up reaches its waiter, and the lock keeps their counts apart.
TEST(SyncTest, ThreadsTakeTurns) {
  constexpr int kTurns = 2000;
  Mutex mu;
  CondVar cv;
  int turn = 0;  // even: the first thread's, odd: the second's
  int first = 0, second = 0;
  auto take_turns = [&](int parity, int* count) {
    for (int i = 0; i < kTurns; ++i) {
      std::unique_lock<Mutex> lock(mu);
      cv.Wait(lock, [&] { return turn % 2 == parity; });
      ++*count;
      ++turn;
      cv.NotifyAll();
    }
  };
  std::thread other(take_turns, 1, &second);
  take_turns(0, &first);
  other.join();
  std::lock_guard<Mutex> lock(mu);
  EXPECT_EQ(first, kTurns);
  EXPECT_EQ(second, kTurns);
  EXPECT_EQ(turn, 2 * kTurns);
}

}  // namespace
}  // namespace qarvtc
