// Packing, deleting and extracting with each write, flush, close and rename
// failed in turn, as a full disk or a lost drive would: every failure is
// named by its result code, the old archive or the old file stays byte for
// byte, and no temporary or lock file is left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "plugin/archive/archive_reader.h"
#include "plugin/archive/delete.h"
#include "plugin/archive/extract.h"
#include "plugin/platform/file.h"
#include "plugin/archive/names.h"
#include "plugin/archive/pack.h"
#include "plugin/archive/test_data.h"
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
     [](const std::string& dir) {
       ArchiveReader reader;
       if (int rc = reader.Open(AnsiToWide(dir + "old.qarv"))) return rc;
       TarEntry entry;
       if (int rc = reader.Next(&entry)) return rc;
       FrameChecks checks(reader.path());
       MadeLinks links;
       Progress progress;
       return ExtractEntry(reader, checks, links, AnsiToWide(dir + "out/big.txt"), progress);
     }},
};

// Every file below dir with its bytes, sources left out.
std::vector<std::pair<std::string, std::string>> State(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> state;
  for (const std::string& name : testkit::ListDir(dir)) {
    if (name == "src") continue;
    if (name == "out") {
      for (const std::string& inner : testkit::ListDir(dir + "out/")) {
        state.emplace_back("out/" + inner, testkit::ReadFile(dir + "out/" + inner));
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

}  // namespace
}  // namespace qarvtc
