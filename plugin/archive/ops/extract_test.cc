#include "plugin/archive/ops/extract.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <string>
#include <vector>

#include "plugin/archive/entries/archive_reader.h"
#include "plugin/archive/tar/names.h"
#include "plugin/archive/testing/test_archive.h"
#include "plugin/platform/file.h"
#include "plugin/platform/system.h"
#include "testkit/files.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

using testarchive::DirItem;
using testarchive::FileItem;
using testarchive::Item;
using testarchive::SymlinkItem;

// What extraction through one archive handle keeps, as a host's handle
// holds it from OpenArchive to CloseArchive.
struct Handle {
  ArchiveReader reader{1};
  Extracted made;
};

struct Result {
  int rc = 0;                      // the first failure, or 0
  std::string refused_by;          // the link it named
  std::vector<std::string> names;  // the entries that failed, in order
};

// Extracts every entry of the archive into dest (which ends in '/'), as a
// host that names the whole target does; the folders get their modes at the
// end, as at CloseArchive, unless `close` is false.
Result ExtractAll(Handle& h, const std::string& archive, const std::string& dest,
                  bool close = true) {
  Result result;
  EXPECT_EQ(h.reader.Open(AnsiToWide(archive)), 0);
  FrameChecks checks(h.reader);
  Progress progress;
  TarEntry entry;
  while (h.reader.Next(&entry) == 0) {
    const std::wstring shown = ShownName(entry.name);
    if (shown.empty()) continue;
    const std::wstring target = AnsiToWide(dest) + shown;
    std::wstring link;
    int rc = ExtractEntry(h.reader, checks, h.made, target,
                          ComponentsBelow(target, shown), progress, &link);
    if (rc != 0) {
      if (result.rc == 0) result.rc = rc;
      result.refused_by = FromWide(CodePage::kUtf8, link);
      result.names.push_back(FromWide(CodePage::kUtf8, shown));
    }
  }
  if (close) h.made.folders.Apply();
  return result;
}

Result ExtractAll(const std::string& archive, const std::string& dest) {
  Handle h;
  return ExtractAll(h, archive, dest);
}

TEST(ComponentsBelow, CountsTheComponentsThatSpellTheEntrysName) {
  const struct {
    const wchar_t* target;
    const wchar_t* shown;
    size_t below;
  } kCases[] = {
      {L"/dest/dir/evil", L"dir/evil", 2},
      {L"/dest/a/b/c", L"a/b/c", 3},
      {L"/x/dest/b/c", L"a/b/c", 2},     // the host named a folder of its own
      {L"/dest/evil", L"dir/evil", 1},   // extracted without its folders
      {L"/dest/renamed", L"dir/evil", 1},
      {L"/dest/dir/renamed", L"dir/evil", 2},
      {L"dir//evil", L"dir/evil", 2},
      {L"evil", L"dir/evil", 1},
      {L"/dest/dest", L"dest", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(FromWide(CodePage::kUtf8, c.target));
    EXPECT_EQ(ComponentsBelow(c.target, c.shown), c.below);
  }
  EXPECT_EQ(ComponentCount(L"dir/evil"), 2u);
  EXPECT_EQ(ComponentCount(L"a//b/"), 2u);
  EXPECT_EQ(ComponentCount(L"evil"), 1u);
}

#ifndef _WIN32

// The permission bits at path, the link itself not followed.
unsigned ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Makes a folder of modes and packs it with GNU tar, compressed by zstd.
void GnuTarArchive(const testkit::TempDir& dir, const std::string& archive) {
  const std::string src = dir / "src/";
  testkit::MakeDir(src);
  const struct {
    const char* name;
    unsigned mode;
  } kFiles[] = {
      {"run.sh", 0755}, {"key", 0600}, {"plain", 0644}, {"setuid", 04755},
      {"private/inner", 0644}, {"sealed/inside", 0444},
  };
  testkit::MakeDir(src + "private");
  testkit::MakeDir(src + "sealed");
  for (const auto& f : kFiles) {
    testkit::WriteFile(src + f.name, "#!/bin/sh\necho ran\n");
    ASSERT_EQ(chmod((src + f.name).c_str(), f.mode), 0);
  }
  ASSERT_EQ(chmod((src + "private").c_str(), 0700), 0);
  ASSERT_EQ(chmod((src + "sealed").c_str(), 0555), 0);  // filled, then read-only
  const std::string command = "tar --zstd --format=gnu -cf '" + archive + "' -C '" + src +
                              "' run.sh key plain setuid private sealed";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The umask of the process for as long as it lives.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(umask(mask)) {}
  ~Umask() { umask(old_); }

 private:
  mode_t old_;
};

TEST(ExtractModes, GnuTarArchivesKeepTheirModesLessTheUmask) {
  const struct {
    const char* path;
    unsigned stored;
  } kStored[] = {
      {"run.sh", 0755}, {"key", 0600}, {"plain", 0644},
      {"setuid", 0755},  // setuid is never applied
      {"private", 0700}, {"private/inner", 0644},
      {"sealed", 0555},  // read-only, and still filled
      {"sealed/inside", 0444},
  };
  for (mode_t mask : {022, 077}) {
    SCOPED_TRACE(mask);
    testkit::TempDir dir;
    const std::string archive = dir / "gnu.tar.zst";
    GnuTarArchive(dir, archive);
    testkit::MakeDir(dir / "out");
    Umask umask_for_this(mask);
    Result result = ExtractAll(archive, dir / "out/");
    EXPECT_EQ(result.rc, 0);
    for (const auto& s : kStored) {
      SCOPED_TRACE(s.path);
      EXPECT_EQ(ModeOf(dir / "out/" + s.path), s.stored & ~mask);
    }
    EXPECT_EQ(testkit::ReadFile(dir / "out/sealed/inside"), "#!/bin/sh\necho ran\n");
  }
}

TEST(ExtractModes, AFolderGetsItsModeOnceItsContentsAreIn) {
  testkit::TempDir dir;
  const std::string archive = dir / "a.qarv";
  Item sealed = DirItem("sealed");
  sealed.entry.mode = 0500;
  testarchive::MakeArchive(archive, {sealed, FileItem("sealed/a", "a")});
  testkit::MakeDir(dir / "out");
  Umask umask_for_this(022);
  Handle h;
  EXPECT_EQ(ExtractAll(h, archive, dir / "out/", /*close=*/false).rc, 0);
  EXPECT_EQ(ModeOf(dir / "out/sealed"), 0700u);  // open to its owner meanwhile
  // A later handle may still fill it, until the first one lets go.
  testarchive::MakeArchive(dir / "b.qarv", {FileItem("sealed/b", "b")});
  EXPECT_EQ(ExtractAll(dir / "b.qarv", dir / "out/").rc, 0);
  h.made.folders.Apply();
  EXPECT_EQ(ModeOf(dir / "out/sealed"), 0500u);
  EXPECT_EQ(testkit::ReadFile(dir / "out/sealed/b"), "b");
}

// An outside folder holding a read-only file, and an empty folder to extract
// into beside it.
struct Outside {
  testkit::TempDir dir;
  std::string out = dir / "out/";
  std::string outside = dir / "outside/";
  Outside() {
    testkit::MakeDir(out);
    testkit::MakeDir(outside);
    testkit::WriteFile(outside + "ro.txt", "keep");
    chmod((outside + "ro.txt").c_str(), 0444);
  }
};

TEST(ExtractLinks, ALinkAtTheTargetIsReplacedAndWhatItNamesIsNotTouched) {
  const struct {
    const char* what;
    std::string data;
    unsigned mode;
  } kCases[] = {
      {"small file", "new", 0644},
      {"read-only file", "new", 0444},
      {"large file", testarchive::TextBytes((2 << 20) + 5), 0644},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Outside o;
    const std::string archive = o.dir / "a.qarv";
    testarchive::MakeArchive(archive,
                             {SymlinkItem("x", "../outside/ro.txt"), FileItem("x", c.data, c.mode)});
    EXPECT_EQ(ExtractAll(archive, o.out).rc, 0);
    EXPECT_EQ(ModeOf(o.outside + "ro.txt"), 0444u);
    EXPECT_EQ(testkit::ReadFile(o.outside + "ro.txt"), "keep");
    struct stat st;
    ASSERT_EQ(lstat((o.out + "x").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_TRUE(testkit::ReadFile(o.out + "x") == c.data);
  }
}

TEST(ExtractLinks, NothingIsWrittenThroughALinkBelowTheDestination) {
  // Who made the link: the same handle, an earlier handle, another program.
  enum class Maker { kThisHandle, kOtherHandle, kOtherProgram };
  const struct {
    const char* what;
    Maker maker;
    const char* entry;  // written through the link
    const char* link;   // the link, below out/
  } kCases[] = {
      {"within one handle", Maker::kThisHandle, "dir/evil", "dir"},
      {"across two handles", Maker::kOtherHandle, "dir/evil", "dir"},
      {"made by another program", Maker::kOtherProgram, "dir/evil", "dir"},
      {"deeper, by another program", Maker::kOtherProgram, "a/dir/sub/evil", "a/dir"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Outside o;
    const std::string link = o.out + c.link;
    if (std::string(c.link) == "a/dir") testkit::MakeDir(o.out + "a");
    std::vector<Item> items;
    if (c.maker == Maker::kOtherProgram) {
      ASSERT_EQ(symlink(o.outside.c_str(), link.c_str()), 0);
    } else if (c.maker == Maker::kOtherHandle) {
      testarchive::MakeArchive(o.dir / "link.qarv", {SymlinkItem(c.link, "../outside")});
      EXPECT_EQ(ExtractAll(o.dir / "link.qarv", o.out).rc, 0);
    } else {
      items.push_back(SymlinkItem(c.link, "../outside"));
    }
    items.push_back(FileItem(c.entry, "evil"));
    testarchive::MakeArchive(o.dir / "a.qarv", items);
    Result result = ExtractAll(o.dir / "a.qarv", o.out);
    EXPECT_EQ(result.rc, E_ECREATE);
    EXPECT_EQ(result.names, std::vector<std::string>{c.entry});
    EXPECT_EQ(result.refused_by, link);
    EXPECT_EQ(testkit::ListDir(o.outside), std::vector<std::string>{"ro.txt"});
  }
}

// A folder that was not there when one entry was refused for it is looked
// at again for the next: another handle may have made a link there meanwhile.
TEST(ExtractLinks, AFolderMissingAtOneEntryIsLookedAtAgainForTheNext) {
  Outside o;
  testarchive::MakeArchive(o.dir / "a.qarv", {FileItem("sub/a", "a"), FileItem("sub/b", "b")});
  Handle h;
  ASSERT_EQ(h.reader.Open(AnsiToWide(o.dir / "a.qarv")), 0);
  FrameChecks checks(h.reader);
  Progress progress;
  TarEntry entry;
  std::wstring link;
  ASSERT_EQ(h.reader.Next(&entry), 0);
  EXPECT_EQ(ExtractEntry(h.reader, checks, h.made, AnsiToWide(o.out + "sub/a"), 2, progress,
                         &link),
            E_ECREATE);  // no folder sub
  ASSERT_EQ(symlink(o.outside.c_str(), (o.out + "sub").c_str()), 0);
  ASSERT_EQ(h.reader.Next(&entry), 0);
  EXPECT_EQ(ExtractEntry(h.reader, checks, h.made, AnsiToWide(o.out + "sub/b"), 2, progress,
                         &link),
            E_ECREATE);
  EXPECT_EQ(FromWide(CodePage::kUtf8, link), o.out + "sub");
  EXPECT_EQ(testkit::ListDir(o.outside), std::vector<std::string>{"ro.txt"});
}

TEST(ExtractLinks, AFolderModeIsNotGivenThroughALinkThatTookItsPlace) {
  Outside o;
  Item d = DirItem("d");
  d.entry.mode = 0700;
  testarchive::MakeArchive(o.dir / "a.qarv", {d});
  ASSERT_EQ(chmod(o.outside.c_str(), 0755), 0);
  Handle h;
  EXPECT_EQ(ExtractAll(h, o.dir / "a.qarv", o.out, /*close=*/false).rc, 0);
  ASSERT_EQ(rmdir((o.out + "d").c_str()), 0);
  ASSERT_EQ(symlink(o.outside.c_str(), (o.out + "d").c_str()), 0);
  h.made.folders.Apply();
  EXPECT_EQ(ModeOf(o.outside), 0755u);
  // A folder entry meets the link: it is no folder.
  EXPECT_EQ(ExtractAll(o.dir / "a.qarv", o.out).rc, E_ECREATE);
  EXPECT_EQ(ModeOf(o.outside), 0755u);
  // Nor is a file's read-only mark.
  EXPECT_FALSE(SetReadOnly(AnsiToWide(o.out + "d"), true));
  EXPECT_EQ(ModeOf(o.outside), 0755u);
}

// The file number at path, the link itself not followed.
ino_t InodeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// A hard link becomes another name of the file this handle wrote, as tar
// makes it, only while that file is still the one written under its name;
// otherwise it gets the archive's bytes of its own.
TEST(ExtractHardLinks, ALinkNamesTheFileThisHandleWroteWhileItIsStillThere) {
  const std::string small = "small file's bytes\n";
  const std::string large(3 << 20, 'L');  // written through a temporary file
  const struct {
    const char* label;
    const char* file;
    const std::string* bytes;
    // Between the file and its link: "" nothing, "replace" another program
    // puts a file of its own under the file's name, "skip" the host does not
    // extract the file at all (it is there from before), "occupied" something
    // is at the link's name already.
    const char* between;
    bool shared;  // the link is another name of the file at `file`
  } kCases[] = {
      {"a small file", "f", &small, "", true},
      {"a large file", "big", &large, "", true},
      {"its file replaced meanwhile", "f", &small, "replace", false},
      {"its file not extracted by this handle", "f", &small, "skip", false},
      {"something at the link's name", "f", &small, "occupied", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    testkit::TempDir dir;
    const std::string src = dir / "src/";
    testkit::MakeDir(src);
    testkit::WriteFile(src + c.file, *c.bytes);
    const std::string archive = dir / "a.tar.zst";
    const std::string command = "cd '" + src + "' && ln " + c.file +
                                " link && tar --zstd -cf '" + archive + "' " + c.file + " link";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string out = dir / "out/";
    testkit::MakeDir(out);
    const std::string between = c.between;
    if (between == "skip") testkit::WriteFile(out + c.file, "the user's own file\n");
    if (between == "occupied") testkit::WriteFile(out + "link", "old\n");

    Handle h;
    ASSERT_EQ(h.reader.Open(AnsiToWide(archive)), 0);
    FrameChecks checks(h.reader);
    Progress progress;
    TarEntry entry;
    std::wstring link;
    ASSERT_EQ(h.reader.Next(&entry), 0);
    if (between != "skip") {
      ASSERT_EQ(ExtractEntry(h.reader, checks, h.made, AnsiToWide(out + c.file), 1, progress,
                             &link),
                0);
    }
    if (between == "replace") {
      testkit::WriteFile(dir / "other", "another program's file\n");
      ASSERT_EQ(rename((dir / "other").c_str(), (out + c.file).c_str()), 0);
    }
    ASSERT_EQ(h.reader.Next(&entry), 0);
    ASSERT_EQ(entry.type, EntryType::kHardLink);
    ASSERT_EQ(ExtractEntry(h.reader, checks, h.made, AnsiToWide(out + "link"), 1, progress,
                           &link),
              0);
    EXPECT_TRUE(testkit::ReadFile(out + "link") == *c.bytes);
    EXPECT_EQ(InodeOf(out + "link") == InodeOf(out + c.file), c.shared);
  }
}

#else  // _WIN32

TEST(ExtractLinks, NothingIsWrittenThroughAReparsePointBelowTheDestination) {
  testkit::TempDir dir;
  testkit::MakeDir(dir / "out");
  testkit::MakeDir(dir / "outside");
  const std::wstring link = AnsiToWide(dir / "out\\dir");
  // Wine reports success without making the link: what is there decides.
  CreateSymbolicLinkW(link.c_str(), AnsiToWide(dir / "outside").c_str(),
                      SYMBOLIC_LINK_FLAG_DIRECTORY);
  const DWORD attributes = GetFileAttributesW(link.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    GTEST_SKIP() << "no symbolic links can be made here";
  }
  testarchive::MakeArchive(dir / "a.qarv", {FileItem("dir/evil", "evil")});
  Result result = ExtractAll(dir / "a.qarv", dir / "out\\");
  EXPECT_EQ(result.rc, E_ECREATE);
  EXPECT_EQ(result.refused_by, dir / "out\\dir");
  EXPECT_TRUE(testkit::ListDir(dir / "outside\\").empty());
}

#endif

}  // namespace
}  // namespace qarvtc
