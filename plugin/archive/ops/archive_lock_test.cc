#include "plugin/archive/ops/archive_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "plugin/archive/entries/archive_reader.h"
#include "plugin/archive/ops/pack.h"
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

#ifndef _WIN32

// Every path to an archive meets the same lock, the one beside the file the
// path leads to: through a link to it, through a link to its folder, and
// through a link to where it is yet to be made.
TEST(ArchiveLockTest, PathsThroughLinksShareOneLock) {
  struct Case {
    const char* what;
    std::string link, target;  // a link made in the folder
    std::string via_link;      // the archive's path through it
    bool exists;
  } cases[] = {
      {"a link to the archive", "l.qarv", "real/a.qarv", "l.qarv", true},
      {"a link to its folder", "dir", "real", "dir/a.qarv", true},
      {"a link to where it is to be made", "l.qarv", "real/a.qarv", "l.qarv", false},
  };
  Progress quiet;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir dir;
    testkit::MakeDir(dir / "real");
    if (c.exists) testkit::WriteFile(dir / "real/a.qarv", "x");
    ASSERT_EQ(0, symlink(c.target.c_str(), (dir / c.link).c_str()));
    const std::wstring real = AnsiToWide(dir / "real/a.qarv");
    const std::wstring linked = AnsiToWide(dir / c.via_link);
    for (const auto& [first_path, second_path] :
         {std::pair{real, linked}, std::pair{linked, real}}) {
      ArchiveLock first;
      ASSERT_EQ(first.Acquire(first_path, quiet), 0);
      EXPECT_EQ(first.archive(), real);
      EXPECT_TRUE(testkit::Exists(dir / "real/a.qarv.~qarvtc.lock"));
      ArchiveLock second;
      EXPECT_EQ(second.Acquire(second_path, quiet, 200), E_ECREATE);
    }
  }
}

// Two writers at once, one through a link and one through the real path:
// each waits for the other, and neither's change is lost.
TEST(ArchiveLockTest, WritersThroughTwoPathsLoseNoChange) {
  testkit::TempDir dir;
  testkit::MakeDir(dir / "real");
  testkit::MakeDir(dir / "src");
  ASSERT_EQ(0, symlink("real/a.qarv", (dir / "l.qarv").c_str()));
  constexpr int kRounds = 4;
  for (int i = 0; i < kRounds; ++i) {
    testkit::WriteFile(dir / ("src/real" + std::to_string(i)), std::string(5000, 'r'));
    testkit::WriteFile(dir / ("src/link" + std::to_string(i)), std::string(5000, 'l'));
  }
  auto writer = [&](const std::string& path, const std::string& stem) {
    for (int i = 0; i < kRounds; ++i) {
      PackRequest request;
      request.archive = AnsiToWide(dir / path);
      request.src_path = AnsiToWide(dir / "src/");
      request.names = {AnsiToWide(stem + std::to_string(i))};
      Progress progress;
      EXPECT_EQ(0, Pack(request, CompressionSettings{1, 2}, progress));
    }
  };
  std::thread through_link(writer, "l.qarv", "link");
  writer("real/a.qarv", "real");
  through_link.join();
  ArchiveReader reader;
  ASSERT_EQ(0, reader.Open(AnsiToWide(dir / "real/a.qarv")));
  std::set<std::string> names;
  TarEntry entry;
  while (reader.Next(&entry) == 0) names.insert(entry.name);
  EXPECT_EQ(2u * kRounds, names.size());
  char target[64] = {};
  EXPECT_GT(readlink((dir / "l.qarv").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ("real/a.qarv", target);
  EXPECT_EQ(std::vector<std::string>{"a.qarv"}, testkit::ListDir(dir / "real"));
}

#endif

}  // namespace
}  // namespace qarvtc
