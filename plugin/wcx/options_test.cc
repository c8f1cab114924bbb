#include "plugin/wcx/options.h"

#include <gtest/gtest.h>

#include "plugin/archive/entries/file_to_frames.h"
#include "plugin/archive/zstd/frame_workers.h"
#include "plugin/archive/work/memory_budget.h"
#include "plugin/wcx/settings.h"

namespace qarvtc {
namespace {

bool Has(const std::wstring& text, const std::wstring& part) {
  return text.find(part) != std::wstring::npos;
}

TEST(OptionsTest, ListItemsAndWhatALevelCosts) {
  EXPECT_EQ(L"1", LevelItem(1));
  EXPECT_EQ(L"3 (default)", LevelItem(kDefaultLevel));
  EXPECT_EQ(L"64", ThreadsItem(64));
  EXPECT_EQ(L"0 (one per core: " + std::to_wstring(WorkerCount(0)) + L")", ThreadsItem(0));
  struct Case {
    int level;
    const wchar_t* says;
  };
  const Case cases[] = {{1, L"fastest packing, largest archive"},
                        {3, L"fast packing"},
                        {9, L"somewhat smaller"},
                        {15, L"several times slower"},
                        {19, L"slowest packing"}};
  for (const Case& c : cases) {
    const std::wstring cost = LevelCost(c.level);
    EXPECT_TRUE(Has(cost, L"Level " + std::to_wstring(c.level) + L": ")) << cost;
    EXPECT_TRUE(Has(cost, c.says)) << cost;
  }
}

// The memory line counts the workers packing runs, which the budget may hold
// to fewer than the threads asked for.
TEST(OptionsTest, MemoryNeedFollowsTheBudget) {
  const std::wstring share = std::to_wstring(kWriteShare >> 20) + L" MiB the memory budget";
  const std::wstring one = MemoryNeed({1, 1});
  EXPECT_TRUE(Has(one, L"Packing a large file: 1 worker of ")) << one;
  EXPECT_TRUE(Has(one, share)) << one;
  EXPECT_FALSE(Has(one, L"Only")) << one;

  const size_t fit = BudgetedEncoders(kMaxLevel);
  ASSERT_LT(fit, size_t{kMaxThreads});
  const std::wstring many = MemoryNeed({kMaxLevel, kMaxThreads});
  const size_t each_mib = (EncoderBytes(kMaxLevel) + (1 << 20) - 1) >> 20;
  // The 32-bit budget holds a single worker at the slowest level.
  const wchar_t* workers = fit == 1 ? L" worker of " : L" workers of ";
  EXPECT_TRUE(Has(many, std::to_wstring(fit) + workers + std::to_wstring(each_mib) + L" MiB = " +
                            std::to_wstring(fit * each_mib) + L" MiB"))
      << many;
  EXPECT_TRUE(Has(many, L"Only " + std::to_wstring(fit) + L" of the 64 threads fit")) << many;
}

TEST(OptionsTest, SettingsPlaceNamesTheFileOrTheSession) {
  SetSettingsFile(L"wcx.ini");
  EXPECT_EQ(L"OK saves to wcx.ini, section [qarvtc].", SettingsPlace());
  SetSettingsFile(L"");
  EXPECT_TRUE(Has(SettingsPlace(), L"no settings file")) << SettingsPlace();
  EXPECT_TRUE(Has(SettingsPlace(), L"this session only")) << SettingsPlace();
}

}  // namespace
}  // namespace qarvtc
