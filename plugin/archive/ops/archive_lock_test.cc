#include "plugin/archive/ops/archive_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "plugin/wcx/host_progress.h"
#include "plugin/archive/tar/names.h"
#include "testkit/files.h"
#include "wcxhead.h"

namespace qarvtc {
namespace {

std::atomic<int> g_asked{0};
int g_answer = 1;

int WINAPI Answer(WCHAR*, int size) {
  if (size == -1000) ++g_asked;
  return g_answer;
}

// A second writer waits while the first holds the lock, asking the host as
// it waits; it gets the lock once the first lets go, or gives up.
TEST(ArchiveLockTest, SecondWriterWaitsAsksAndGivesUp) {
  testkit::TempDir dir;
  const std::wstring archive = AnsiToWide(dir / "a.qarv");
  Progress quiet;
  struct Case {
    const char* what;
    int answer;
    uint32_t wait_ms;
    bool released;  // the first writer lets go during the wait
    int rc;
  } cases[] = {
      {"released during the wait", 1, 5000, true, 0},
      {"held longer than the wait", 1, 600, false, E_ECREATE},
      {"the host stops the wait", 0, 5000, false, E_EABORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto first = std::make_unique<ArchiveLock>();
    ASSERT_EQ(first->Acquire(archive, quiet), 0);
    std::thread release;
    if (c.released) {
      release = std::thread([&first] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        first.reset();
      });
    }
    g_asked = 0;
    g_answer = c.answer;
    Progress asking(HostReport({nullptr, Answer}));
    ArchiveLock second;
    EXPECT_EQ(second.Acquire(archive, asking, c.wait_ms), c.rc);
    EXPECT_GE(g_asked.load(), 1);
    if (release.joinable()) release.join();
  }
  // Once every holder has let go, the lock file is gone.
  EXPECT_TRUE(testkit::ListDir(dir / "").empty());
}

// Every spelling of an archive's path meets the same lock: its 8.3 short name
// and its long name, either way round.
TEST(ArchiveLockTest, ShortAndLongSpellingShareOneLock) {
  testkit::TempDir dir;
  const std::wstring long_name = AnsiToWide(dir / "an archive with a long name.qarv");
  testkit::WriteFile(dir / "an archive with a long name.qarv", "x");
  const std::wstring short_name = testkit::ShortPath(long_name);
  if (short_name.empty()) GTEST_SKIP() << "no short spellings on this system";
  Progress quiet;
  for (const auto& [first_name, second_name] :
       {std::pair{long_name, short_name}, std::pair{short_name, long_name}}) {
    ArchiveLock first;
    ASSERT_EQ(first.Acquire(first_name, quiet), 0);
    ArchiveLock second;
    EXPECT_EQ(second.Acquire(second_name, quiet, 200), E_ECREATE);
  }
}

}  // namespace
}  // namespace qarvtc
