#include "plugin/archive/entries/compact_table.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "plugin/archive/work/memory_budget.h"

namespace qarvtc {
namespace {

// Keys 0..count-1 put with values key * 3, then each looked for; then the
// first ones updated in place. Past its bound a table turns new keys away and
// keeps what it holds, charging the budget no more than the bound.
TEST(CompactTableTest, HoldsKeysUpToItsBoundAndSaysWhenFull) {
  const struct {
    const char* what;
    size_t max_bytes;
    uint64_t count;
    uint64_t held;  // how many of the keys it holds
  } cases[] = {
      {"room for all, growing many times", size_t{8} << 20, 100'000, 100'000},
      {"three quarters of 2^14 slots of 24 bytes, then full", 24 << 14, 20'000, 12'288},
      {"no room at all", 0, 10, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t charged = Charged();
    {
      CompactTable<uint64_t, uint64_t> table(c.max_bytes);
      for (uint64_t key = 0; key < c.count; ++key) {
        EXPECT_EQ(table.Put(key, key * 3), key < c.held) << key;
        EXPECT_LE(Charged() - charged, c.max_bytes * 3 / 2);
      }
      EXPECT_EQ(table.full(), c.held < c.count);
      for (uint64_t key = 0; key < c.count; ++key) {
        const uint64_t* value = table.Find(key);
        ASSERT_EQ(value != nullptr, key < c.held) << key;
        if (value) {
          EXPECT_EQ(*value, key * 3);
        }
      }
      for (uint64_t key = 0; key < c.held && key < 100; ++key) {
        EXPECT_TRUE(table.Put(key, key + 1));
        EXPECT_EQ(*table.Find(key), key + 1);
      }
      EXPECT_EQ(table.Find(c.count + 1), nullptr);
    }
    EXPECT_EQ(Charged(), charged);
  }
}

TEST(CompactTableTest, NameDigestsAreKeys) {
  CompactTable<NameDigest, uint64_t> table(size_t{1} << 20);
  EXPECT_TRUE(table.Put(DigestOf("a/b"), 1));
  EXPECT_TRUE(table.Put(DigestOf("a/c"), 2));
  EXPECT_EQ(*table.Find(DigestOf("a/b")), 1u);
  EXPECT_EQ(*table.Find(DigestOf("a/c")), 2u);
  EXPECT_EQ(table.Find(DigestOf("a/d")), nullptr);
}

}  // namespace
}  // namespace qarvtc
