// What a host sees of an archive through the exports, and what it can do by
// what it sees: the shown names and their attributes and times in the host's
// own conventions, deleting and extracting by the shown name, progress that
// needs no total, and symbolic links where the system keeps them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/archive/tar/names.h"
#include "plugin/archive/testing/test_archive.h"
#include "plugin/platform/file.h"
#include "plugin/platform/system.h"
#include "plugin/wcx/exports.h"
#include "plugin/wcx/host_attributes.h"
#include "plugin/wcx/host_text.h"
#include "testkit/files.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qarvtc {
namespace {

using testarchive::Item;

HostString Host(const std::string& path) { return ToHost(AnsiToWide(path)); }

struct Shown {
  std::wstring name;
  int attr;
  int time;
};

// Every entry as ReadHeaderExW shows it; with a dest, each is extracted below
// it by its shown name, its result put in *results.
std::vector<Shown> Walk(const std::string& archive, const std::string& dest = "",
                        std::vector<int>* results = nullptr) {
  HostString name = Host(archive);
  tOpenArchiveDataW open{};
  open.ArcName = name.data();
  open.OpenMode = dest.empty() ? PK_OM_LIST : PK_OM_EXTRACT;
  HANDLE h = OpenArchiveW(&open);
  EXPECT_NE(h, nullptr) << open.OpenResult;
  std::vector<Shown> shown;
  if (!h) return shown;
  tHeaderDataExW header{};
  int rc;
  while ((rc = ReadHeaderExW(h, &header)) == 0) {
    shown.push_back({FromHost(header.FileName), header.FileAttr, header.FileTime});
    if (dest.empty()) {
      EXPECT_EQ(0, ProcessFileW(h, PK_SKIP, nullptr, nullptr));
      continue;
    }
    // As hosts do, the folders above the entry are made first.
    const std::wstring& entry_name = shown.back().name;
    for (size_t cut = entry_name.find(kPathSeparator); cut != std::wstring::npos;
         cut = entry_name.find(kPathSeparator, cut + 1)) {
      MakeFolder(AnsiToWide(dest) + kPathSeparator + entry_name.substr(0, cut));
    }
    HostString path = Host(dest);
    HostString entry = ToHost(entry_name);
    const int result = ProcessFileW(h, PK_EXTRACT, path.data(), entry.data());
    if (results) results->push_back(result);
  }
  EXPECT_EQ(rc, E_END_ARCHIVE);
  CloseArchive(h);
  return shown;
}

// Names that could lead a host out of its folder, or that are not UTF-8,
// are shown safe and distinct, with the host's own attributes and times.
TEST(HostView, NamesAttributesAndTimesAsTheHostTakesThem) {
  testkit::TempDir dir;
  const std::wstring dots = std::wstring(1, wchar_t(0xF72E)) + wchar_t(0xF72E);
  const std::wstring koi_upper = {wchar_t(0xF7F0), wchar_t(0xF7F2)};
  const std::wstring koi_lower = {wchar_t(0xF7D0), wchar_t(0xF7D2)};
  const std::wstring sep(1, kPathSeparator);
  struct Case {
    Item item;
    std::wstring shown;
    int unix_attr;  // on Unix hosts; Windows hosts get 0x10 for folders, 0x20 for files
  } cases[] = {
      {testarchive::DirItem("docs", 1500000000), L"docs", 0040755},
      {testarchive::FileItem("docs/a.txt", "a", 0644, 1500000001), L"docs" + sep + L"a.txt", 0100644},
      {testarchive::FileItem("/abs/file", "b", 0600, 1500000002), L"abs" + sep + L"file", 0100600},
      {testarchive::FileItem("c:/file04", "c", 0644, 1500000003), L"file04", 0100644},
      {testarchive::FileItem("//?/c:/dev", "d", 0644, 1500000004), L"dev", 0100644},
      {testarchive::FileItem("../up", "e", 0644, 1500000005), dots + sep + L"up", 0100644},
      {testarchive::FileItem("\xF0\xF2", "f", 0644, 1500000006), koi_upper, 0100644},
      {testarchive::FileItem("\xD0\xD2", "g", 0644, 1500000007), koi_lower, 0100644},
  };
  std::vector<Item> items;
  for (const Case& c : cases) items.push_back(c.item);
  const std::string archive = dir / "names.qarv";
  testarchive::MakeArchive(archive, items);

  const std::vector<Shown> shown = Walk(archive);
  ASSERT_EQ(shown.size(), std::size(cases));
  for (size_t i = 0; i < shown.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.item.entry.name);
    EXPECT_EQ(shown[i].name, c.shown);
    const bool folder = c.item.entry.type == EntryType::kDirectory;
    if (kHostConvention == HostConvention::kUnix) {
      EXPECT_EQ(shown[i].attr, c.unix_attr);
      EXPECT_EQ(shown[i].time, c.item.entry.mtime);
    } else {
      EXPECT_EQ(shown[i].attr, folder ? 0x10 : 0x20);
    }
  }

  // Extracted by what it was shown, every entry lands inside dest.
  const std::string dest = dir / "out";
  testkit::MakeDir(dest);
  std::vector<int> results;
  Walk(archive, dest, &results);
  for (int rc : results) EXPECT_EQ(rc, 0);
  EXPECT_EQ(testkit::ReadFile(dest + "/abs/file"), "b");
  EXPECT_FALSE(testkit::Exists(dir / "up"));
  EXPECT_EQ(testkit::ListDir(dir.path()), (std::vector<std::string>{"names.qarv", "out"}));
  EXPECT_TRUE(PathExists(AnsiToWide(dest) + kPathSeparator + koi_upper));

  // Packed again from the file extraction made, under the name it was
  // shown: the archive gets the stored bytes back, not the escapes.
  {
    HostString repacked = Host(dir / "repacked.qarv");
    HostString from = Host(dest + "/");
    HostString list = ToHost(koi_upper + L'\0' + L'\0');
    ASSERT_EQ(0, PackFilesW(repacked.data(), nullptr, from.data(), list.data(), 0));
    const std::string tar = testarchive::Decoded(dir / "repacked.qarv");
    EXPECT_NE(tar.find(" path=\xF0\xF2\n"), std::string::npos);
  }

  // Deleted by what it was shown: exactly that entry goes.
  HostString list = ToHost(dots + sep + L"up" + L'\0' + koi_lower + L'\0' + L'\0');
  HostString name = Host(archive);
  ASSERT_EQ(0, DeleteFilesW(name.data(), list.data()));
  std::vector<std::wstring> left;
  for (const Shown& s : Walk(archive)) left.push_back(s.name);
  std::vector<std::wstring> expected;
  for (const Case& c : cases) {
    if (c.shown != dots + sep + L"up" && c.shown != koi_lower) expected.push_back(c.shown);
  }
  EXPECT_EQ(left, expected);
}

std::vector<int> g_sizes;
int WINAPI RecordSize(WCHAR*, int size) {
  g_sizes.push_back(size);
  return 1;
}

// A host that deletes knows no total of bytes: it is told percentages of the
// whole operation only, never a byte count it would divide by nothing.
TEST(HostView, DeleteReportsOnlyPercentages) {
  testkit::TempDir dir;
  const std::string archive = dir / "big.qarv";
  testarchive::MakeArchive(archive, {testarchive::FileItem("a.bin", testdata::RandomBytes(3 << 20, 1)),
                                     testarchive::FileItem("b.txt", "b"),
                                     testarchive::FileItem("c.bin", testdata::RandomBytes(2 << 20, 2))});
  g_sizes.clear();
  SetProcessDataProcW(nullptr, RecordSize);
  HostString name = Host(archive);
  HostString list = ToHost(std::wstring(L"b.txt") + L'\0' + L'\0');
  EXPECT_EQ(0, DeleteFilesW(name.data(), list.data()));
  SetProcessDataProcW(nullptr, nullptr);
  ASSERT_FALSE(g_sizes.empty());
  for (int size : g_sizes) {
    EXPECT_LE(size, -1000);
    EXPECT_GE(size, -1100);
  }
  EXPECT_LT(g_sizes.back(), -1000);  // something was done
}

#ifndef _WIN32
// Where the system keeps symbolic links, they are packed, shown and
// extracted as links, broken ones too; nothing is ever written through a link
// that extraction made.
TEST(HostView, SymbolicLinksStayLinks) {
  testkit::TempDir dir;
  const std::string src = dir / "src";
  testkit::MakeDir(src);
  testkit::WriteFile(src + "/real.txt", "real");
  ASSERT_EQ(0, symlink("real.txt", (src + "/good").c_str()));
  ASSERT_EQ(0, symlink("missing.txt", (src + "/broken").c_str()));
  HostString archive = Host(dir / "links.qarv");
  HostString from = Host(src + "/");
  HostString list = ToHost(std::wstring(L"real.txt") + L'\0' + L"good" + L'\0' + L"broken" +
                           L'\0' + L'\0');
  ASSERT_EQ(0, PackFilesW(archive.data(), nullptr, from.data(), list.data(), 0));

  const std::string out = dir / "out";
  testkit::MakeDir(out);
  std::vector<int> results;
  const std::vector<Shown> shown = Walk(dir / "links.qarv", out, &results);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[1].attr & 0170000, 0120000);
  EXPECT_EQ(shown[2].attr & 0170000, 0120000);
  EXPECT_EQ(results, (std::vector<int>{0, 0, 0}));
  char target[64] = {};
  ASSERT_GT(readlink((out + "/broken").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "missing.txt");
  EXPECT_EQ(testkit::ReadFile(out + "/good"), "real");

  // "escape -> outside", then "escape/planted": the second is refused.
  const std::string outside = dir / "outside";
  testkit::MakeDir(outside);
  const std::string hostile = dir / "hostile.qarv";
  testarchive::MakeArchive(hostile, {testarchive::SymlinkItem("escape", outside),
                                     testarchive::FileItem("escape/planted", "x")});
  const std::string dest = dir / "dest";
  testkit::MakeDir(dest);
  results.clear();
  Walk(hostile, dest, &results);
  EXPECT_EQ(results, (std::vector<int>{0, E_ECREATE}));
  EXPECT_FALSE(testkit::Exists(outside + "/planted"));

  // A link already at a file's target, to a file or to nothing, is replaced
  // by the file, never written through.
  testkit::WriteFile(outside + "/kept.txt", "kept");
  const std::string linked = dir / "linked";
  testkit::MakeDir(linked);
  ASSERT_EQ(0, symlink((outside + "/kept.txt").c_str(), (linked + "/to-file").c_str()));
  ASSERT_EQ(0, symlink((outside + "/made.txt").c_str(), (linked + "/to-nothing").c_str()));
  const std::string files = dir / "files.qarv";
  testarchive::MakeArchive(files, {testarchive::FileItem("to-file", "from the archive"),
                                   testarchive::FileItem("to-nothing", "from the archive too")});
  results.clear();
  Walk(files, linked, &results);
  EXPECT_EQ(results, (std::vector<int>{0, 0}));
  std::string ignored;
  FileInfo info;
  EXPECT_FALSE(ReadSymlink(AnsiToWide(linked + "/to-file"), &ignored, &info));
  EXPECT_FALSE(ReadSymlink(AnsiToWide(linked + "/to-nothing"), &ignored, &info));
  EXPECT_EQ(testkit::ReadFile(linked + "/to-file"), "from the archive");
  EXPECT_EQ(testkit::ReadFile(linked + "/to-nothing"), "from the archive too");
  EXPECT_EQ(testkit::ReadFile(outside + "/kept.txt"), "kept");
  EXPECT_FALSE(testkit::Exists(outside + "/made.txt"));
}

// Extracts the one entry shown under `wanted` to the whole path `target`
// (no DestPath), on a handle of its own, as a host does that extracts one
// selected entry; the other entries are passed over.
int ExtractSelected(const std::string& archive, const std::wstring& wanted,
                    const std::string& target) {
  HostString name = Host(archive);
  tOpenArchiveDataW open{};
  open.ArcName = name.data();
  open.OpenMode = PK_OM_EXTRACT;
  HANDLE h = OpenArchiveW(&open);
  EXPECT_NE(h, nullptr) << open.OpenResult;
  if (!h) return -1;
  tHeaderDataExW header{};
  int result = -1;
  while (ReadHeaderExW(h, &header) == 0) {
    if (FromHost(header.FileName) != wanted) {
      EXPECT_EQ(0, ProcessFileW(h, PK_SKIP, nullptr, nullptr));
      continue;
    }
    HostString path = Host(target);
    result = ProcessFileW(h, PK_EXTRACT, nullptr, path.data());
  }
  EXPECT_EQ(CloseArchive(h), 0);
  return result;
}

// A host that extracts each selected entry on a handle of its own: the link
// one handle made is not passed through by the next, and a folder's mode
// comes as its handle closes.
TEST(HostView, NoHandleWritesThroughALinkAnotherMade) {
  testkit::TempDir dir;
  const std::string outside = dir / "outside";
  const std::string dest = dir / "dest";
  testkit::MakeDir(outside);
  testkit::MakeDir(dest);
  Item sealed = testarchive::DirItem("sealed");
  sealed.entry.mode = 0555;
  const std::string archive = dir / "a.qarv";
  testarchive::MakeArchive(archive, {testarchive::SymlinkItem("dir", "../outside"),
                                     testarchive::FileItem("dir/evil", "evil"), sealed});
  EXPECT_EQ(ExtractSelected(archive, L"dir", dest + "/dir"), 0);
  EXPECT_EQ(ExtractSelected(archive, L"dir/evil", dest + "/dir/evil"), E_ECREATE);
  EXPECT_TRUE(testkit::ListDir(outside + "/").empty());
  // Extracted without its folder, by the host's own choice of name: no link
  // lies below the destination then.
  EXPECT_EQ(ExtractSelected(archive, L"dir/evil", dest + "/evil"), 0);

  EXPECT_EQ(ExtractSelected(archive, L"sealed", dest + "/sealed"), 0);
  struct stat st;
  ASSERT_EQ(stat((dest + "/sealed").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
}
#endif

}  // namespace
}  // namespace qarvtc
