// The pack command end to end: what PackFiles receives for each kind of
// source name, when the source is removed with "d", and the exit status and
// standard error line of a pack that did not happen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/sandbox.h"

namespace e2e {
namespace {

struct PackCase {
  const char* name;
  std::vector<std::string> dirs;   // created first
  std::vector<std::string> files;  // created with some bytes
  std::string args;
  std::string cwd;        // empty: the working folder
  std::string pack_call;  // the PackFiles line expected, empty when not called
  // This also decides the exit status: empty expects 0 and anything else expects 2.
  std::string err;        // expected standard error
};

// SubPath and Flags are fixed here because Pack passes nullptr and 0 for every source. A list ends
// in %00%00, the logged form of the two NULs that Pack appends to the file name. Placeholders stay
// in the result, since the table is built before a Sandbox exists to expand them.
std::string PackCall(const std::string& archive, const std::string& src, const std::string& list) {
  return "PackFiles PackedFile=\"" + archive + "\" SubPath=null SrcPath=\"" + src +
         "\" AddList=\"" + list + "\" Flags=0";
}

class PackTable : public testing::TestWithParam<PackCase> {};

TEST_P(PackTable, HandsPackFilesTheDerivedNames) {
  const PackCase& c = GetParam();
  Sandbox box;
  // Folders come first because files such as {data}v1.2\readme are written inside them.
  for (const std::string& dir : c.dirs) testkit::MakeDir(box.Expand(dir));
  for (const std::string& file : c.files) testkit::WriteFile(box.Expand(file), "source bytes");

  testkit::RunOptions options;
  options.cwd = box.Expand(c.cwd);
  testkit::RunResult r = box.Run(c.args, options);

  // The callback registration is logged before the command is looked at, so it is expected even
  // where Pack stops early. The whole log is compared, so an extra plug-in call fails the row too.
  std::vector<std::string> expected{kRegistration};
  if (!c.pack_call.empty()) expected.push_back(box.Expand(c.pack_call));
  EXPECT_EQ(box.Calls(), expected);
  // Pack writes its line before it checks the source, so failing rows expect the same standard
  // output.
  EXPECT_EQ(r.out, kPacking);
  EXPECT_EQ(r.err, box.Expand(c.err));
  EXPECT_EQ(r.exit_code, c.err.empty() ? 0u : 2u);
}

// A source with a directory part must exist, or Pack ends before PackFiles. A bare name is not
// checked and goes on with {prog} as SrcPath, so BareNameExistingNowhere still expects a call and
// exit status 0. The archive name keeps what was typed and changes only the last extension:
// archive.tar.gz gives archive.tar.qarv, and .profile, being all extension, gives .qarv.
INSTANTIATE_TEST_SUITE_P(
    Pack, PackTable,
    testing::Values(
        PackCase{"FullPath", {}, {"{data}report.txt"}, "p {data}report.txt", "",
                 PackCall("{data}report.qarv", "{data}", "report.txt%00%00"), ""},
        PackCase{"AbsentSource", {}, {}, "p {data}report.txt", "", "",
                 "QARV: cannot pack \"{data}report.txt\": no such file\r\n"},
        PackCase{"OnlyLastExtensionChanges", {}, {"{data}archive.tar.gz"},
                 "p {data}archive.tar.gz", "",
                 PackCall("{data}archive.tar.qarv", "{data}", "archive.tar.gz%00%00"), ""},
        PackCase{"DotInFolderNameIsNoExtension", {"{data}v1.2"}, {"{data}v1.2\\readme"},
                 "p {data}v1.2\\readme", "",
                 PackCall("{data}v1.2\\readme.qarv", "{data}v1.2\\", "readme%00%00"), ""},
        // Windows drops a trailing dot, so the file on disk is "notes".
        PackCase{"TrailingDot", {}, {"{data}notes"}, "p {data}notes.", "",
                 PackCall("{data}notes.qarv", "{data}", "notes.%00%00"), ""},
        PackCase{"SourceIsAnArchive", {}, {"{data}x.qarv"}, "p {data}x.qarv", "",
                 PackCall("{data}x.qarv", "{data}", "x.qarv%00%00"), ""},
        PackCase{"DriveRelative", {}, {"{work}report.txt"}, "p {drive}report.txt", "",
                 PackCall("{drive}report.qarv", "{drive}", "report.txt%00%00"), ""},
        PackCase{"QuotedWithSpace", {"{data}my data"}, {"{data}my data\\report.txt"},
                 "p \"{data}my data\\report.txt\"", "",
                 PackCall("{data}my data\\report.qarv", "{data}my data\\", "report.txt%00%00"),
                 ""},
        PackCase{"BareDotName", {}, {"{prog}.profile"}, "p .profile", "",
                 PackCall(".qarv", "{prog}", ".profile%00%00"), ""},
        PackCase{"BareNameExistingNowhere", {}, {}, "p report.txt", "",
                 PackCall("report.qarv", "{prog}", "report.txt%00%00"), ""},
        PackCase{"BareNameInCurrentFolderOnly", {}, {"{work}report.txt"}, "p report.txt", "",
                 PackCall("report.qarv", "{prog}", "report.txt%00%00"), ""},
        // A forward slash is no delimiter: the name counts as bare.
        PackCase{"ForwardSlashIsNoDelimiter", {}, {}, "p sub/report.txt", "",
                 PackCall("sub/report.qarv", "{prog}", "sub/report.txt%00%00"), ""},
        PackCase{"NoFileName", {}, {}, "p", "", PackCall(".qarv", "{prog}", "%00%00"), ""},
        PackCase{"SourceIsAFolder", {"{data}sub"}, {}, "p {data}sub", "", "",
                 "QARV: cannot pack \"{data}sub\": it is a directory\r\n"},
        PackCase{"FolderOfSourceAbsent", {}, {}, "p {data}none\\report.txt", "", "",
                 "QARV: cannot pack \"{data}none\\report.txt\": no such file\r\n"}),
    [](const testing::TestParamInfo<PackCase>& info) { return info.param.name; });

struct RemovalCase {
  const char* name;
  std::vector<std::string> files;  // created; those marked "ro:" read-only, those
                                   // ending in '\\' as folders
  std::string args;
  std::string cwd;                   // empty: the working folder
  int pack_result;                   // what PackFiles returns
  // Entries are matched as whole strings against files after expansion, so they are spelled the
  // same but without the "ro:" mark. An entry that is missing from files is never looked at.
  std::vector<std::string> removed;  // files expected gone afterwards
  unsigned exit_code = 0;
};

class Removal : public testing::TestWithParam<RemovalCase> {};

// Each created file not listed in removed must still exist. With report.txt in both {prog} and
// {work}, this shows which of the two the removal hit.
TEST_P(Removal, RemovesOnlyThePackedSource) {
  const RemovalCase& c = GetParam();
  Sandbox box;
  testkit::MakeDir(box.data() + "sub");
  std::vector<std::string> files;
  for (std::string file : c.files) {
    // The three-character mark is cut off before expansion so that it never becomes part of the
    // path.
    bool read_only = file.rfind("ro:", 0) == 0;
    if (read_only) file = file.substr(3);
    files.push_back(box.Expand(file));
    // ArchiveNotFlushable uses this to put a folder where the archive belongs, which makes the
    // flush fail while PackFiles itself returns 0.
    if (file.back() == '\\') {
      testkit::MakeDir(files.back());
      continue;
    }
    testkit::WriteFile(files.back(), "source bytes");
    if (read_only) MakeReadOnly(files.back());
  }
  // A result of 0 lets Pack go on to the removal; 15 or 21 ends it in Fail before that.
  box.Control({"pack=" + std::to_string(c.pack_result)});

  testkit::RunOptions options;
  options.cwd = box.Expand(c.cwd);
  testkit::RunResult r = box.Run(c.args, options);

  std::vector<std::string> removed;
  for (const std::string& file : c.removed) removed.push_back(box.Expand(file));
  for (const std::string& file : files) {
    bool gone = std::find(removed.begin(), removed.end(), file) != removed.end();
    EXPECT_EQ(testkit::Exists(file), !gone) << file;
  }
  EXPECT_TRUE(testkit::IsDirectory(box.data() + "sub"));
  EXPECT_EQ(r.out, kPacking);
  // The rows do not compare the error text, so it is only shown when the status is wrong.
  EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
}

// The option must be exactly "d": "D" and "dd" keep the source, and words after it change nothing.
// Packing x.qarv derives x.qarv again, so source and archive are one file and it stays, with exit
// status 0. In BareArchiveNameFromProgramFolder the two names differ as text, {prog}x.qarv and
// x.qarv, and are the same file only because the current folder is {prog}.
INSTANTIATE_TEST_SUITE_P(
    Pack, Removal,
    testing::Values(
        RemovalCase{"D", {"{data}report.txt"}, "p {data}report.txt d", "", 0, {"{data}report.txt"}},
        RemovalCase{"DReadOnly", {"ro:{data}report.txt"}, "p {data}report.txt d", "", 0,
                    {"{data}report.txt"}},
        RemovalCase{"DThenMore", {"{data}report.txt"}, "p {data}report.txt d more", "", 0,
                    {"{data}report.txt"}},
        RemovalCase{"UpperD", {"{data}report.txt"}, "p {data}report.txt D", "", 0, {}},
        RemovalCase{"DD", {"{data}report.txt"}, "p {data}report.txt dd", "", 0, {}},
        RemovalCase{"PackFailed", {"{data}report.txt"}, "p {data}report.txt d", "", 15, {}, 2},
        // The archive cannot be made sure of on the disk: the source stays.
        RemovalCase{"ArchiveNotFlushable", {"{data}report.txt", "{data}report.qarv\\"},
                    "p {data}report.txt d", "", 0, {}, 2},
        RemovalCase{"FolderNeverRemoved", {}, "p {data}sub d", "", 0, {}, 2},
        RemovalCase{"BareNameTakesProgramFolderFile", {"{prog}report.txt", "{work}report.txt"},
                    "p report.txt d", "", 0, {"{prog}report.txt"}},
        RemovalCase{"BareNamePackFailed", {"{prog}report.txt", "{work}report.txt"},
                    "p report.txt d", "", 21, {}, 2},
        RemovalCase{"DriveRelative", {"{work}report.txt"}, "p {drive}report.txt d", "", 0,
                    {"{work}report.txt"}},
        RemovalCase{"SourceIsTheArchive", {"{data}x.qarv"}, "p {data}x.qarv d", "", 0, {}},
        RemovalCase{"SourceIsTheArchiveOtherCase", {"{data}X.QARV"}, "p {data}X.QARV d", "", 0,
                    {}},
        RemovalCase{"BareArchiveNameFromProgramFolder", {"{prog}x.qarv"}, "p x.qarv d", "{prog}",
                    0, {}}),
    [](const testing::TestParamInfo<RemovalCase>& info) { return info.param.name; });

// Every result code PackFiles can give is named on standard error.
TEST(PackFailure, NamesTheResultCode) {
  // Codes 10 to 24 each have their own words, while 1, 99 and -1 take the default branch, which
  // still shows the number.
  const std::vector<std::pair<int, std::string>> codes = {
      {10, "no more entries"},          {11, "out of memory"},
      {12, "damaged data"},             {13, "damaged archive"},
      {14, "unknown archive format"},   {15, "cannot open existing file"},
      {16, "cannot create file"},       {17, "error closing file"},
      {18, "error reading file"},       {19, "error writing file"},
      {20, "buffer too small"},         {21, "aborted"},
      {22, "no files found"},           {23, "too many files"},
      {24, "not supported"},            {1, "unknown error"},
      {99, "unknown error"},            {-1, "unknown error"}};
  // One sandbox serves all the codes, so the source has to survive every round; once gone, the
  // next run would stop at "no such file" without reaching PackFiles.
  Sandbox box;
  testkit::WriteFile(box.data() + "report.txt", "source bytes");
  for (const auto& [code, words] : codes) {
    SCOPED_TRACE(code);
    box.Control({"pack=" + std::to_string(code)});
    // The "d" is there to show that a failed pack ends before the removal step.
    testkit::RunResult r = box.Run("p {data}report.txt d");
    EXPECT_EQ(r.out, kPacking);
    EXPECT_EQ(r.err, box.Expand("QARV: cannot pack \"{data}report.txt\": " + words + " (" +
                                std::to_string(code) + ")\r\n"));
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_TRUE(testkit::Exists(box.data() + "report.txt"));
  }
}

// Without a second argument the source is empty and has no directory part, so the existence check
// is skipped and the failure comes from PackFiles, here with code 22.
TEST(PackFailure, NoFileNameShowsAnEmptyName) {
  Sandbox box;
  box.Control({"pack=22"});
  testkit::RunResult r = box.Run("p");
  EXPECT_EQ(r.out, kPacking);
  EXPECT_EQ(r.err, "QARV: cannot pack \"\": no files found (22)\r\n");
  EXPECT_EQ(r.exit_code, 2u);
}

}  // namespace
}  // namespace e2e
