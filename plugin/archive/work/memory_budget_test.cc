/*
 * Checks that buffers, bare charges and zstd contexts move the shared count as they take and give
 * back memory, and that requests over the limit are refused. Each test compares Charged() with its
 * value at the start, as the counter outlives a single test. Each ends by checking that the count
 * is back there.
 */
#include "plugin/archive/work/memory_budget.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "plugin/archive/zstd/zstd_format.h"

namespace qarvtc {
namespace {

TEST(MemoryBudgetTest, BuffersAreChargedWhileTheyHoldBytes) {
  const size_t before = Charged();
  BudgetBuffer a;
  ASSERT_TRUE(a.Reserve(1000));
  EXPECT_EQ(Charged(), before + 1000);
  ASSERT_TRUE(a.Reserve(10));  // enough already: kept
  EXPECT_EQ(a.capacity(), 1000u);
  // The old 1000 bytes are given back before the 5000 are charged, so the count does not reach
  // 6000.
  ASSERT_TRUE(a.Reserve(5000));
  EXPECT_EQ(Charged(), before + 5000);
  BudgetBuffer b = std::move(a);
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(Charged(), before + 5000);
  b.Free();
  EXPECT_EQ(Charged(), before);
}

TEST(MemoryBudgetTest, WhatDoesNotFitIsRefused) {
  const size_t before = Charged();
  BudgetBuffer all;
  EXPECT_FALSE(all.Reserve(kChargeLimit - before + 1));
  EXPECT_EQ(all.data(), nullptr);
  EXPECT_EQ(Charged(), before);
  // A bare charge fills the budget without allocating; no object owns it, so it is uncharged by
  // hand below.
  ASSERT_TRUE(TryCharge(kChargeLimit - before));
  EXPECT_FALSE(TryCharge(1));
  BudgetBuffer none;
  EXPECT_FALSE(none.Reserve(1));
  // A decoder cannot be made either: zstd's own memory is charged.
  EXPECT_EQ(NewDecoder(), nullptr);
  Uncharge(kChargeLimit - before);
  EXPECT_EQ(Charged(), before);
}

TEST(MemoryBudgetTest, GrowingKeepsTheBytesAskedFor) {
  const size_t before = Charged();
  BudgetBuffer a;
  ASSERT_TRUE(a.Grow(4, 0));
  std::memcpy(a.data(), "keep", 4);
  ASSERT_TRUE(a.Grow(2, 4));  // enough already: kept
  EXPECT_EQ(a.capacity(), 4u);
  ASSERT_TRUE(a.Grow(1 << 20, 4));
  EXPECT_EQ(std::memcmp(a.data(), "keep", 4), 0);
  EXPECT_EQ(Charged(), before + (1 << 20));
  // Refused: what it held stays, bytes and charge.
  EXPECT_FALSE(a.Grow(kChargeLimit, 4));
  EXPECT_EQ(a.capacity(), size_t{1} << 20);
  EXPECT_EQ(std::memcmp(a.data(), "keep", 4), 0);
  EXPECT_EQ(Charged(), before + (1 << 20));
  a.Free();
  EXPECT_EQ(Charged(), before);
}

TEST(MemoryBudgetTest, ZstdContextsAreChargedUntilFreed) {
  const size_t before = Charged();
  {
    // Both contexts are freed at the end of this block, before the count is compared again.
    DecoderPtr d = NewDecoder();
    CCtxPtr c = NewEncoder(19);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_GT(Charged(), before);
  }
  EXPECT_EQ(Charged(), before);
}

}  // namespace
}  // namespace qarvtc
