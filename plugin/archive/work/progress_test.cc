#include "plugin/archive/work/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/wcx/host_progress.h"
#include "plugin/wcx/host_text.h"

namespace qarvtc {
namespace {

struct Call {
  std::wstring name;
  int size;
  bool wide;
};
std::vector<Call> g_calls;
int g_answer = 1;

int WINAPI RecordAnsi(char* name, int size) {
  std::string n = name;
  g_calls.push_back({std::wstring(n.begin(), n.end()), size, false});
  return g_answer;
}
int WINAPI RecordWide(WCHAR* name, int size) {
  g_calls.push_back({FromHost(name), size, true});
  return g_answer;
}

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_answer = 1;
  }
};

constexpr uint64_t kMiB = 1 << 20;

TEST_F(ProgressTest, ReportsEachMebibyteAndTheRestOnFlush) {
  Progress p(HostReport({RecordAnsi, nullptr}));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(p.Add(L"a.txt", 300 * 1024));
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].name, L"a.txt");
  EXPECT_EQ(g_calls[0].size, 4 * 300 * 1024);
  EXPECT_TRUE(p.Flush());
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[1].size, 300 * 1024);
  EXPECT_TRUE(p.Flush());
  EXPECT_EQ(g_calls.size(), 2u);  // nothing pending, nothing reported
}

TEST_F(ProgressTest, ANewNameFirstReportsTheOldOnesBytes) {
  Progress p(HostReport({nullptr, RecordWide}));
  EXPECT_TRUE(p.Add(L"a", 10));
  EXPECT_TRUE(p.Add(L"b", 20));
  EXPECT_TRUE(p.Flush());
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].name, L"a");
  EXPECT_EQ(g_calls[0].size, 10);
  EXPECT_EQ(g_calls[1].name, L"b");
  EXPECT_EQ(g_calls[1].size, 20);
}

TEST_F(ProgressTest, WideIsPreferredAndHugeCountsAreSplit) {
  Progress p(HostReport({RecordAnsi, RecordWide}));
  EXPECT_TRUE(p.Add(L"big", 5 * 1024 * kMiB));
  uint64_t total = 0;
  for (const Call& c : g_calls) {
    EXPECT_TRUE(c.wide);
    EXPECT_GT(c.size, 0);
    total += static_cast<uint64_t>(c.size);
  }
  EXPECT_EQ(total, 5 * 1024 * kMiB);
}

TEST_F(ProgressTest, AZeroAnswerStopsForGood) {
  g_answer = 0;
  Progress p(HostReport({RecordAnsi, nullptr}));
  EXPECT_FALSE(p.Add(L"a", 2 * kMiB));
  g_answer = 1;
  EXPECT_FALSE(p.Add(L"a", 1));
  EXPECT_FALSE(p.Flush());
  EXPECT_EQ(g_calls.size(), 1u);
}

// Work whose total the host cannot know (copying an archive's old entries,
// the whole of a delete) is reported as a share of the whole, never as byte
// counts: a host that divides bytes by its own total has none to divide by.
TEST_F(ProgressTest, CountedAgainstAWholeReportsOnlyPercentages) {
  Progress p(HostReport({RecordAnsi, nullptr}));
  EXPECT_TRUE(p.Add(L"a", 100));
  EXPECT_TRUE(p.CountAgainst(4 * kMiB));
  EXPECT_TRUE(p.Add(L"a", kMiB));
  EXPECT_TRUE(p.Add(L"b", 3 * kMiB));
  EXPECT_TRUE(p.Add(L"b", kMiB));  // more than the whole: held at 100%
  EXPECT_TRUE(p.CountAgainst(0));
  EXPECT_TRUE(p.Add(L"c", 2 * kMiB));
  ASSERT_GE(g_calls.size(), 4u);
  EXPECT_EQ(g_calls.front().size, 100);
  EXPECT_EQ(g_calls.back().size, static_cast<int>(2 * kMiB));
  int last = -1000;
  for (size_t i = 1; i + 1 < g_calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LE(g_calls[i].size, last);
    EXPECT_GE(g_calls[i].size, -1100);
    last = g_calls[i].size;
  }
  EXPECT_EQ(g_calls[1].size, -1025);
  EXPECT_EQ(last, -1100);
}

TEST_F(ProgressTest, EachShareOfTheWholeIsReportedOnce) {
  Progress p(HostReport({RecordAnsi, nullptr}));
  EXPECT_TRUE(p.CountAgainst(100000));
  // Many small entries of their own names, as a change of a folder archive
  // carries them: at most one report for each share, not one for each
  // entry, and the whole at the end.
  for (int i = 0; i < 10000; ++i) EXPECT_TRUE(p.Add(std::to_wstring(i), 10));
  EXPECT_TRUE(p.Flush());
  ASSERT_FALSE(g_calls.empty());
  EXPECT_LE(g_calls.size(), 100u);
  for (size_t i = 1; i < g_calls.size(); ++i) EXPECT_LT(g_calls[i].size, g_calls[i - 1].size);
  EXPECT_EQ(g_calls.back().size, -1100);
}

TEST_F(ProgressTest, NamesInQuickSuccessionShareAReport) {
  Progress p(HostReport({nullptr, RecordWide}));
  // The first name is reported as the next one comes; the many that follow
  // within moments share reports, and no byte is lost.
  EXPECT_TRUE(p.Add(L"first", 10));
  for (int i = 0; i < 10000; ++i) EXPECT_TRUE(p.Add(std::to_wstring(i), 10));
  EXPECT_TRUE(p.Flush());
  ASSERT_GE(g_calls.size(), 2u);
  EXPECT_LT(g_calls.size(), 1000u);
  EXPECT_EQ(g_calls[0].name, L"first");
  EXPECT_EQ(g_calls.back().name, L"9999");
  uint64_t total = 0;
  for (const Call& c : g_calls) total += static_cast<uint64_t>(c.size);
  EXPECT_EQ(total, 10u * 10001);
}

TEST_F(ProgressTest, WithoutCallbacksWorkGoesOn) {
  Progress p(HostReport({}));
  EXPECT_TRUE(p.Add(L"a", 3 * kMiB));
  EXPECT_TRUE(p.Flush());
}

TEST_F(ProgressTest, GlobalCallbacksAreKept) {
  ProgressCallbacks before = GlobalProgressCallbacks();
  SetGlobalProgressCallback(RecordAnsi);
  SetGlobalProgressCallbackW(RecordWide);
  ProgressCallbacks now = GlobalProgressCallbacks();
  EXPECT_EQ(now.ansi, RecordAnsi);
  EXPECT_EQ(now.wide, RecordWide);
  SetGlobalProgressCallback(before.ansi);
  SetGlobalProgressCallbackW(before.wide);
}

}  // namespace
}  // namespace qarvtc
