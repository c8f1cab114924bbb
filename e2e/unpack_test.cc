// The unpack command end to end: which plug-in calls it makes for each kind
// of archive and entry, where the entry goes, what it leaves on disk, and the
// exit status and standard error line of an unpack that did not happen.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "e2e/sandbox.h"

namespace e2e {
namespace {

const std::string kSetHandleProgress = "SetProcessDataProc handle=0x5A17 proc=set";
const std::string kReadHeader = "ReadHeader handle=0x5A17 zeroed=yes";
const std::string kClose = "CloseArchive handle=0x5A17";

std::string Open(const std::string& archive) {
  return "OpenArchive ArcName=\"" + archive +
         "\" OpenMode=1 OpenResult=0 CmtBuf=null CmtBufSize=0 CmtSize=0 CmtState=0";
}

std::string Process(const std::string& dest_name, const std::string& found) {
  return "ProcessFile handle=0x5A17 Operation=2 DestPath=null DestName=" + probe::Quote(dest_name) +
         " target=" + found;
}

// The calls of an unpack that reaches ReadHeader, with the given calls after it.
std::vector<std::string> Reading(const std::string& archive, std::vector<std::string> then) {
  std::vector<std::string> calls{kRegistration, Open(archive), kSetHandleProgress, kReadHeader};
  calls.insert(calls.end(), then.begin(), then.end());
  return calls;
}

std::string Entry(const std::string& name) { return "entry=" + probe::Quote(name); }

const std::string kLong(260, 'n');

struct UnpackCase {
  const char* name;
  std::vector<std::string> control;
  std::string args;
  std::string cwd;  // empty: the working folder
  std::vector<std::string> calls;
  std::string err;  // empty: exit status 0 expected
  std::string target = "";  // where the entry went
};

class UnpackTable : public testing::TestWithParam<UnpackCase> {};

// Every case starts from the same sandbox: the archive data\a.qarv, a folder
// data\sub, and a read-only a.txt in every folder where a stray write could
// land. After the run the sandbox is as before, except that a successful
// extraction leaves the old file at the target with its read-only mark
// cleared, for the plug-in to replace (the probe writes nothing there).
TEST_P(UnpackTable, CallsThePlugInAndTouchesOnlyTheTarget) {
  const UnpackCase& c = GetParam();
  Sandbox box;
  testkit::WriteFile(box.data() + "a.qarv", "archive bytes");
  testkit::WriteFile(box.prog() + "in.qarv", "archive bytes");
  testkit::MakeDir(box.data() + "sub");
  for (const std::string& dir : {box.root(), box.prog(), box.data(), box.work()}) {
    testkit::WriteFile(dir + "a.txt", "OLD");
    MakeReadOnly(dir + "a.txt");
  }
  box.Control(c.control);
  auto expected_after = box.Snapshot();
  const std::string target = box.Expand(c.target);
  if (c.err.empty() && expected_after.count(target)) expected_after[target] = "rw OLD";

  testkit::RunOptions options;
  options.cwd = box.Expand(c.cwd);
  testkit::RunResult r = box.Run(c.args, options);

  std::vector<std::string> calls;
  for (const std::string& call : c.calls) calls.push_back(box.Expand(call));
  EXPECT_EQ(box.Calls(), calls);
  EXPECT_EQ(r.out, kUnpacking);
  EXPECT_EQ(r.err, box.Expand(c.err));
  EXPECT_EQ(r.exit_code, c.err.empty() ? 0u : 2u);
  EXPECT_EQ(box.Snapshot(), expected_after);
}

const std::string kFailed = "QARV: cannot unpack \"{data}a.qarv\": ";

INSTANTIATE_TEST_SUITE_P(
    Unpack, UnpackTable,
    testing::Values(
        UnpackCase{"FullPath", {}, "u {data}a.qarv", "",
                   Reading("{data}a.qarv", {Process("{prog}a.txt", "file"), kClose}), "",
                   "{prog}a.txt"},
        UnpackCase{"FromProgramFolder", {}, "u {data}a.qarv", "{prog}",
                   Reading("{data}a.qarv", {Process("{prog}a.txt", "file"), kClose}), "",
                   "{prog}a.txt"},
        UnpackCase{"ArchiveInProgramFolder", {}, "u {prog}in.qarv", "",
                   Reading("{prog}in.qarv", {Process("{prog}a.txt", "file"), kClose}), "",
                   "{prog}a.txt"},
        UnpackCase{"RelativeArchiveName", {}, "u a.qarv", "{data}",
                   Reading("a.qarv", {Process("{prog}a.txt", "file"), kClose}), "",
                   "{prog}a.txt"},
        UnpackCase{"RelativeArchiveNameWithFolder", {}, "u ..\\data\\a.qarv", "",
                   Reading("..\\data\\a.qarv", {Process("{prog}a.txt", "file"), kClose}), "",
                   "{prog}a.txt"},
        UnpackCase{"OptionDIgnored", {}, "u {data}a.qarv d", "",
                   Reading("{data}a.qarv", {Process("{prog}a.txt", "file"), kClose}), "",
                   "{prog}a.txt"},
        UnpackCase{"MissingArchive", {}, "u {data}none.qarv", "", {kRegistration},
                   "QARV: cannot unpack \"{data}none.qarv\": no such file\r\n"},
        UnpackCase{"ArchiveIsAFolder", {}, "u {data}sub", "", {kRegistration},
                   "QARV: cannot unpack \"{data}sub\": it is a directory\r\n"},
        UnpackCase{"NoArchiveName", {}, "u", "", {kRegistration},
                   "QARV: cannot unpack \"\": no such file\r\n"},
        UnpackCase{"OpenFails", {"open=0", "open_result=15"}, "u {data}a.qarv", "",
                   {kRegistration, Open("{data}a.qarv")},
                   kFailed + "cannot open existing file (15)\r\n"},
        UnpackCase{"OpenFailsUnknownCode", {"open=0", "open_result=77"}, "u {data}a.qarv", "",
                   {kRegistration, Open("{data}a.qarv")}, kFailed + "unknown error (77)\r\n"},
        UnpackCase{"OpenFailsWithoutCode", {"open=0"}, "u {data}a.qarv", "",
                   {kRegistration, Open("{data}a.qarv")},
                   kFailed + "the plug-in could not open it\r\n"},
        UnpackCase{"NoEntries", {"header=10"}, "u {data}a.qarv", "",
                   Reading("{data}a.qarv", {kClose}), kFailed + "the archive has no entries\r\n"},
        UnpackCase{"HeaderDamaged", {"header=13"}, "u {data}a.qarv", "",
                   Reading("{data}a.qarv", {kClose}),
                   kFailed + "cannot read the first entry: damaged archive (13)\r\n"},
        UnpackCase{"RefusedParent", {Entry("..\\a.txt")}, "u {data}a.qarv", "",
                   Reading("{data}a.qarv", {kClose}),
                   kFailed + "unsafe entry name \"..\\a.txt\"\r\n"},
        UnpackCase{"RefusedRoot", {Entry("\\a.txt")}, "u {data}a.qarv", "",
                   Reading("{data}a.qarv", {kClose}),
                   kFailed + "unsafe entry name \"\\a.txt\"\r\n"},
        UnpackCase{"RefusedSlashRoot", {Entry("/a.txt")}, "u {data}a.qarv", "",
                   Reading("{data}a.qarv", {kClose}), kFailed + "unsafe entry name \"/a.txt\"\r\n"},
        UnpackCase{"RefusedDrive", {Entry("{drive}a.txt")}, "u {data}a.qarv", "",
                   Reading("{data}a.qarv", {kClose}),
                   kFailed + "unsafe entry name \"{drive}a.txt\"\r\n"},
        UnpackCase{"RefusedSlashParents", {Entry("sub/../../a.txt")}, "u {data}a.qarv", "",
                   Reading("{data}a.qarv", {kClose}),
                   kFailed + "unsafe entry name \"sub/../../a.txt\"\r\n"},
        UnpackCase{"RefusedBackInside", {Entry("sub\\..\\a.txt")}, "u {data}a.qarv", "",
                   Reading("{data}a.qarv", {kClose}),
                   kFailed + "unsafe entry name \"sub\\..\\a.txt\"\r\n"},
        // QARV creates no folder for the entry; the probe writes nothing.
        UnpackCase{"Subfolder", {Entry("sub\\a.txt")}, "u {data}a.qarv", "",
                   Reading("{data}a.qarv", {Process("{prog}sub\\a.txt", "absent"), kClose}), "",
                   "{prog}sub\\a.txt"},
        UnpackCase{"SlashKept", {Entry("sub/a.txt")}, "u {data}a.qarv", "",
                   Reading("{data}a.qarv", {Process("{prog}sub/a.txt", "absent"), kClose}), "",
                   "{prog}sub/a.txt"},
        UnpackCase{"DotsInsideAName", {Entry("a..b.txt")}, "u {data}a.qarv", "",
                   Reading("{data}a.qarv", {Process("{prog}a..b.txt", "absent"), kClose}), "",
                   "{prog}a..b.txt"},
        UnpackCase{"OnlyFirstOfThreeEntries", {Entry("a.txt"), Entry("b.txt"), Entry("c.txt")},
                   "u {data}a.qarv", "",
                   Reading("{data}a.qarv", {Process("{prog}a.txt", "file"), kClose}), "",
                   "{prog}a.txt"},
        UnpackCase{"NameOf260BytesWithoutNul", {Entry(kLong)}, "u {data}a.qarv", "",
                   Reading("{data}a.qarv", {Process("{prog}" + kLong, "absent"), kClose}), "",
                   "{prog}" + kLong},
        UnpackCase{"ProcessFileFails", {"process=19"}, "u {data}a.qarv", "",
                   Reading("{data}a.qarv", {Process("{prog}a.txt", "file"), kClose}),
                   kFailed + "extracting \"a.txt\" failed: error writing file (19)\r\n"},
        UnpackCase{"EmptyName", {Entry("")}, "u {data}a.qarv", "",
                   Reading("{data}a.qarv", {Process("{prog}", "dir"), kClose}),
                   kFailed + "the first entry has an empty name\r\n"}),
    [](const testing::TestParamInfo<UnpackCase>& info) { return info.param.name; });

struct RoomCase {
  const char* name;
  bool old_read_only;
  int process_result;
  std::string written;  // what the probe writes at the target; empty: nothing
};

class MakingRoom : public testing::TestWithParam<RoomCase> {};

// The old file stays under its name while ProcessFile runs, its read-only mark
// cleared, and a second name in the same folder holds it too; the plug-in
// replaces it in one step. Success leaves the new file alone, failure brings
// the old one back as it was.
TEST_P(MakingRoom, OldFileStaysUntilReplacedOrRestored) {
  const RoomCase& c = GetParam();
  Sandbox box;
  testkit::WriteFile(box.data() + "a.qarv", "archive bytes");
  testkit::WriteFile(box.prog() + "a.txt", "OLD");
  if (c.old_read_only) MakeReadOnly(box.prog() + "a.txt");
  std::vector<std::string> control{"process=" + std::to_string(c.process_result)};
  if (!c.written.empty()) control.push_back("process_write=" + probe::Quote(c.written));
  box.Control(control);
  auto before = box.Snapshot();

  testkit::RunResult r = box.Run("u {data}a.qarv");

  EXPECT_EQ(box.Calls(),
            Reading(box.data() + "a.qarv", {Process(box.prog() + "a.txt", "file"), kClose}));
  std::vector<std::string> old_copies;
  for (const std::string& line : box.DetailsOf("ProcessFile")) {
    if (line.find("bytes=\"OLD\"") != std::string::npos) old_copies.push_back(line);
  }
  ASSERT_EQ(old_copies.size(), 2u) << "the old file, under its name and a second one";
  EXPECT_EQ(old_copies[0], "  in-folder \"a.txt\" writable bytes=\"OLD\"");
  EXPECT_EQ(old_copies[1].rfind("  in-folder \"a.txt.qarv-old-", 0), 0u) << old_copies[1];

  EXPECT_EQ(r.out, kUnpacking);
  if (c.process_result == 0) {
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0u);
    auto expected = before;
    expected[box.prog() + "a.txt"] = "rw " + c.written;
    EXPECT_EQ(box.Snapshot(), expected);
  } else {
    EXPECT_EQ(r.err, box.Expand("QARV: cannot unpack \"{data}a.qarv\": extracting \"a.txt\" "
                                "failed: error writing file (19)\r\n"));
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(box.Snapshot(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Unpack, MakingRoom,
                         testing::Values(RoomCase{"ReadOnlyReplaced", true, 0, "NEW"},
                                         RoomCase{"WritableReplaced", false, 0, "NEW"},
                                         RoomCase{"ReadOnlyRestored", true, 19, ""},
                                         RoomCase{"ReadOnlyRestoredOverJunk", true, 19, "JUNK"},
                                         RoomCase{"WritableRestoredOverJunk", false, 19, "JUNK"}),
                         [](const testing::TestParamInfo<RoomCase>& info) {
                           return info.param.name;
                         });

// A run killed while the plug-in writes the entry leaves the old file whole
// under its name (its read-only mark, cleared for the plug-in, stays cleared).
TEST(Unpack, KilledWhileWritingLeavesTheOldFile) {
  Sandbox box;
  testkit::WriteFile(box.data() + "a.qarv", "archive bytes");
  testkit::WriteFile(box.prog() + "a.txt", "OLD");
  MakeReadOnly(box.prog() + "a.txt");
  box.Control({"process_write=\"NEWNEW\"", "process_kill=1"});

  testkit::RunResult r = box.Run("u {data}a.qarv");

  EXPECT_NE(r.exit_code, 0u);
  auto after = box.Snapshot();
  EXPECT_EQ(after[box.prog() + "a.txt.probe-new"], "rw NEW") << "killed halfway";
  EXPECT_EQ(after[box.prog() + "a.txt"], "rw OLD");
}

// A folder at the target is neither moved nor removed; only its read-only
// attribute is cleared, and ProcessFile still gets the path.
TEST(Unpack, FolderAtTargetStays) {
  Sandbox box;
  testkit::WriteFile(box.data() + "a.qarv", "archive bytes");
  testkit::MakeDir(box.prog() + "sub");
  testkit::WriteFile(box.prog() + "sub\\inner.txt", "inner");
  MakeReadOnly(box.prog() + "sub");
  box.Control({Entry("sub")});

  testkit::RunResult r = box.Run("u {data}a.qarv");

  EXPECT_EQ(box.Calls(),
            Reading(box.data() + "a.qarv", {Process(box.prog() + "sub", "dir"), kClose}));
  EXPECT_TRUE(testkit::IsDirectory(box.prog() + "sub"));
  EXPECT_FALSE(IsReadOnly(box.prog() + "sub"));
  EXPECT_EQ(testkit::ReadFile(box.prog() + "sub\\inner.txt"), "inner");
  EXPECT_EQ(r.exit_code, 0u) << r.err;
}

}  // namespace
}  // namespace e2e
