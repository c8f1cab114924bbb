// Packing, deleting and extracting with each write, flush, close and rename
// failed in turn, as a full disk or a lost drive would: every failure is
// named by its result code, the old archive or the old file stays byte for
// byte, and no temporary or lock file is left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plugin/archive/entries/archive_reader.h"
#include "plugin/archive/ops/delete.h"
#include "plugin/archive/ops/extract.h"
#include "plugin/archive/work/memory_budget.h"
#include "plugin/platform/file.h"
#include "plugin/archive/tar/names.h"
#include "plugin/archive/ops/pack.h"
#include "plugin/archive/testing/test_data.h"
#include "plugin/wcx/exports.h"
#include "plugin/wcx/host_text.h"
#include "testkit/files.h"
#include "wcxhead.h"

namespace qarvtc {
namespace {

// Fails the nth operation of one kind (none for 0), counting them all.
class FailNth : public FileFaults {
 public:
  FailNth(FileOp op, int nth) : op_(op), nth_(nth) { SetFileFaults(this); }
  ~FailNth() override { SetFileFaults(nullptr); }
  bool Allow(FileOp op) override { return op != op_ || ++count_ != nth_; }
  int count() const { return count_; }

 private:
  const FileOp op_;
  const int nth_;
  std::atomic<int> count_{0};
};

struct Scenario {
  const char* name;
  // Makes the folder's starting state: sources, an old archive, an old file.
  std::function<void(const std::string& dir)> prepare;
  std::function<int(const std::string& dir)> run;
};

int PackInto(const std::string& dir, const std::string& archive,
             const std::vector<std::wstring>& names) {
  PackRequest request;
  request.archive = AnsiToWide(dir + archive);
  request.src_path = AnsiToWide(dir + "src/");
  request.names = names;
  Progress progress;
  return Pack(request, CompressionSettings{3, 2}, progress);
}

void MakeSources(const std::string& dir) {
  testkit::MakeDir(dir + "src");
  testkit::WriteFile(dir + "src/a.txt", "a small file");
  // Two frames of data, compressed side by side.
  testkit::WriteFile(dir + "src/big.txt", testdata::TextBytes((17 << 20) + 333));
}

// Extracts the archive's first entry to out/<target>.
int ExtractFirst(const std::string& dir, const std::string& archive, const std::string& target) {
  ArchiveReader reader;
  if (int rc = reader.Open(AnsiToWide(dir + archive))) return rc;
  TarEntry entry;
  if (int rc = reader.Next(&entry)) return rc;
  FrameChecks checks(reader);
  Extracted made;
  Progress progress;
  std::wstring link;
  return ExtractEntry(reader, checks, made, AnsiToWide(dir + "out/" + target), 1, progress,
                      &link);
}

// An archive of the small file, and the folder it is extracted into, with
// what the target's place holds: nothing, an old file, or a read-only one.
void PrepareSmall(const std::string& dir, const char* old_file, bool read_only) {
  MakeSources(dir);
  ASSERT_EQ(PackInto(dir, "small.qarv", {L"a.txt"}), 0);
  testkit::MakeDir(dir + "out");
  if (!old_file) return;
  testkit::WriteFile(dir + "out/a.txt", old_file);
  if (read_only) ASSERT_TRUE(SetReadOnly(AnsiToWide(dir + "out/a.txt"), true));
}

const Scenario kScenarios[] = {
    {"pack into a new archive", MakeSources,
     [](const std::string& dir) { return PackInto(dir, "new.qarv", {L"a.txt", L"big.txt"}); }},
    {"pack into an existing archive",
     [](const std::string& dir) {
       MakeSources(dir);
       ASSERT_EQ(PackInto(dir, "old.qarv", {L"a.txt"}), 0);
     },
     [](const std::string& dir) { return PackInto(dir, "old.qarv", {L"big.txt"}); }},
    {"delete from an archive",
     [](const std::string& dir) {
       MakeSources(dir);
       ASSERT_EQ(PackInto(dir, "old.qarv", {L"big.txt", L"a.txt"}), 0);
     },
     [](const std::string& dir) {
       Progress progress;
       return DeleteEntries(AnsiToWide(dir + "old.qarv"), {L"a.txt"}, CompressionSettings{3, 2},
                            progress);
     }},
    {"extract over an old file",
     [](const std::string& dir) {
       MakeSources(dir);
       ASSERT_EQ(PackInto(dir, "old.qarv", {L"big.txt"}), 0);
       testkit::MakeDir(dir + "out");
       testkit::WriteFile(dir + "out/big.txt", "the old file");
     },
     [](const std::string& dir) { return ExtractFirst(dir, "old.qarv", "big.txt"); }},
    // A small file is written straight under its name where nothing is: a
    // failure removes it again.
    {"extract a small file where nothing is",
     [](const std::string& dir) { PrepareSmall(dir, nullptr, false); },
     [](const std::string& dir) { return ExtractFirst(dir, "small.qarv", "a.txt"); }},
    {"extract a small file over an old file",
     [](const std::string& dir) { PrepareSmall(dir, "the old file", false); },
     [](const std::string& dir) { return ExtractFirst(dir, "small.qarv", "a.txt"); }},
    {"extract a small file over a read-only old file",
     [](const std::string& dir) { PrepareSmall(dir, "the old read-only file", true); },
     [](const std::string& dir) { return ExtractFirst(dir, "small.qarv", "a.txt"); }},
};

// Every file below dir with its bytes, sources left out; an extracted one's
// name says whether it is read-only.
std::vector<std::pair<std::string, std::string>> State(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> state;
  for (const std::string& name : testkit::ListDir(dir)) {
    if (name == "src") continue;
    if (name == "out") {
      for (const std::string& inner : testkit::ListDir(dir + "out/")) {
        FileInfo info;
        const bool read_only = PathInfo(AnsiToWide(dir + "out/" + inner), &info) && info.read_only;
        state.emplace_back("out/" + inner + (read_only ? " (read-only)" : ""),
                           testkit::ReadFile(dir + "out/" + inner));
      }
      continue;
    }
    state.emplace_back(name, testkit::ReadFile(dir + name));
  }
  return state;
}

TEST(FaultInjectionTest, EveryFailureLeavesTheOldStateAndSaysWhat) {
  const struct {
    FileOp op;
    const char* name;
    int rc;
  } ops[] = {
      {FileOp::kWrite, "write", E_EWRITE},
      {FileOp::kFlush, "flush", E_EWRITE},
      {FileOp::kClose, "close", E_ECLOSE},
      {FileOp::kRename, "rename", E_ECREATE},
  };
  for (const Scenario& scenario : kScenarios) {
    testkit::TempDir tmp;
    const std::string dir = tmp / "";
    for (const auto& op : ops) {
      // A first run that fails nothing counts the operations of this kind.
      testkit::RemoveTree(dir + "run");
      const std::string run = dir + "run/";
      testkit::MakeDir(run);
      scenario.prepare(run);
      int total = 0;
      {
        FailNth counting(op.op, 0);
        ASSERT_EQ(scenario.run(run), 0) << scenario.name;
        total = counting.count();
      }
      for (int nth = 1; nth <= total; ++nth) {
        SCOPED_TRACE(std::string(scenario.name) + ", " + op.name + " " + std::to_string(nth) +
                     " of " + std::to_string(total));
        testkit::RemoveTree(dir + "run");
        testkit::MakeDir(run);
        scenario.prepare(run);
        const auto before = State(run);
        int rc;
        {
          FailNth failing(op.op, nth);
          rc = scenario.run(run);
        }
        EXPECT_EQ(rc, op.rc);
        EXPECT_TRUE(State(run) == before);
      }
    }
  }
}

// Fails every read while it lives.
class FailReads : public FileFaults {
 public:
  FailReads() { SetFileFaults(this); }
  ~FailReads() override { SetFileFaults(nullptr); }
  bool Allow(FileOp op) override { return op != FileOp::kRead; }
};

// Holds every byte of the memory budget that is free while it lives.
class HoldBudget {
 public:
  HoldBudget() {
    for (size_t piece = size_t{1} << 20; piece > 0; piece /= 2) {
      while (TryCharge(piece)) held_ += piece;
    }
  }
  ~HoldBudget() { Uncharge(held_); }

 private:
  size_t held_ = 0;
};

// A shortage of memory or a failing read on one entry's data, met through
// the exports as a host meets it, is named as what it is, and the walk goes
// on to the next entry: its header, test and extraction are as without it.
TEST(FaultInjectionTest, ShortagesAndReadErrorsStayWithTheirEntry) {
  testkit::TempDir tmp;
  const std::string dir = tmp / "";
  MakeSources(dir);
  testkit::WriteFile(dir + "src/z.txt", "after the big one");
  ASSERT_EQ(PackInto(dir, "a.qarv", {L"big.txt", L"z.txt"}), 0);
  // (Testing reads what the reader read ahead with the header: reads that fail
  // after that may not be met at all.)
  const struct {
    const char* what;
    int op;
    bool memory;  // a shortage; otherwise failing reads
    int rc;
  } cases[] = {
      {"test, short of memory", PK_TEST, true, E_NO_MEMORY},
      {"extract, short of memory", PK_EXTRACT, true, E_NO_MEMORY},
      {"extract, reads fail", PK_EXTRACT, false, E_EREAD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostString arc = ToHost(AnsiToWide(dir + "a.qarv"));
    tOpenArchiveDataW open{};
    open.ArcName = arc.data();
    open.OpenMode = PK_OM_EXTRACT;
    HANDLE h = OpenArchiveW(&open);
    ASSERT_NE(h, nullptr);
    tHeaderDataExW header{};
    ASSERT_EQ(ReadHeaderExW(h, &header), 0);
    HostString big = ToHost(AnsiToWide(dir + "out-big"));
    {
      std::optional<HoldBudget> hold;
      std::optional<FailReads> fail;
      if (c.memory) {
        hold.emplace();
      } else {
        fail.emplace();
      }
      EXPECT_EQ(ProcessFileW(h, c.op, nullptr, big.data()), c.rc);
    }
    EXPECT_FALSE(testkit::Exists(dir + "out-big"));
    ASSERT_EQ(ReadHeaderExW(h, &header), 0);
    EXPECT_EQ(FromHost(header.FileName), L"z.txt");
    HostString z = ToHost(AnsiToWide(dir + "out-z"));
    EXPECT_EQ(ProcessFileW(h, PK_EXTRACT, nullptr, z.data()), 0);
    EXPECT_EQ(testkit::ReadFile(dir + "out-z"), "after the big one");
    EXPECT_EQ(ReadHeaderExW(h, &header), E_END_ARCHIVE);
    EXPECT_EQ(CloseArchive(h), 0);
  }
}

}  // namespace
}  // namespace qarvtc
