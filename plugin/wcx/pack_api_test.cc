// PackFiles, DeleteFiles and PackSetDefaultParams driven through the DLL's
// exports, as a host drives them; results are checked by reading the archives.
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "plugin/archive/entries/archive_reader.h"
#include "plugin/wcx/exports.h"
#include "plugin/archive/tar/names.h"
#include "plugin/archive/testing/test_archive.h"
#include "plugin/archive/testing/test_data.h"
#include "plugin/wcx/test_dll.h"
#include "testkit/testkit.h"

namespace {

using qarvtc::AnsiToWide;
using qarvtc_test::Dll;
using testarchive::Decoded;

// A host's list: each name ended by a NUL, then an empty name.
std::wstring List(std::initializer_list<std::wstring> names) {
  std::wstring list;
  for (const std::wstring& name : names) list += name + L'\0';
  return list + L'\0';
}

void WriteWide(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  DWORD done = 0;
  EXPECT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr));
  CloseHandle(h);
}

struct Entry {
  std::string name;
  bool dir = false;
  std::string data;
  int64_t mtime = 0;
  uint32_t mtime_nsec = 0;
  uint32_t mode = 0;
};

// Every entry of an archive, data included, read with the archive reader.
std::vector<Entry> Entries(const std::wstring& archive) {
  std::vector<Entry> entries;
  qarvtc::ArchiveReader reader;
  EXPECT_EQ(0, reader.Open(archive));
  qarvtc::TarEntry tar;
  std::vector<char> buf(1 << 20);
  int rc;
  while ((rc = reader.Next(&tar)) == 0) {
    Entry e{tar.name, tar.type == qarvtc::EntryType::kDirectory, {}, tar.mtime, tar.mtime_nsec,
            tar.mode};
    size_t got = 0;
    while ((rc = reader.ReadData(buf.data(), buf.size(), &got)) == 0 && got > 0) {
      e.data.append(buf.data(), got);
    }
    EXPECT_EQ(0, rc) << tar.name;
    entries.push_back(std::move(e));
  }
  EXPECT_EQ(E_END_ARCHIVE, rc);
  return entries;
}

std::vector<std::string> Names(const std::wstring& archive) {
  std::vector<std::string> names;
  for (const Entry& e : Entries(archive)) names.push_back(e.name);
  return names;
}


std::atomic<int> g_calls{0};
std::atomic<long long> g_bytes{0};

int WINAPI CountProgress(WCHAR*, int size) {
  ++g_calls;
  if (size > 0) g_bytes += size;
  return 1;
}

int WINAPI StopProgress(WCHAR*, int) {
  ++g_calls;
  return 0;
}

class PackApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, Dll().dll);
    testkit::MakeDir(dir_ / "src");
    SetProgress(nullptr);
  }
  void TearDown() override {
    SetProgress(nullptr);
    SetIni("");
  }

  void SetProgress(tProcessDataProcW callback) {
    g_calls = 0;
    g_bytes = 0;
    Dll().set_progress_w(nullptr, callback);
  }
  void SetIni(const std::string& path) {
    PackDefaultParamStruct params{};
    params.size = sizeof params;
    params.PluginInterfaceVersionLow = 10;
    params.PluginInterfaceVersionHi = 2;
    lstrcpynA(params.DefaultIniName, path.c_str(), sizeof params.DefaultIniName);
    Dll().set_params(&params);
  }

  // A path in the test's folder, wide.
  std::wstring W(const std::string& name) { return AnsiToWide(dir_ / name); }
  std::string Src(const std::string& name) { return dir_ / ("src\\" + name); }

  // PackFilesW with sources from the src folder; sub_path nullptr-able.
  int Pack(const std::wstring& archive, const wchar_t* sub_path, const std::wstring& list,
           int flags = PK_PACK_SAVE_PATHS) {
    std::wstring arc = archive, src = W("src\\"), names = list;
    std::wstring sub = sub_path ? sub_path : L"";
    return Dll().pack_w(arc.data(), sub_path ? sub.data() : nullptr, src.data(), names.data(),
                        flags);
  }
  int Delete(const std::wstring& archive, const std::wstring& list) {
    std::wstring arc = archive, names = list;
    return Dll().del_w(arc.data(), names.data());
  }

  // Opens an archive through the reading exports: the handle, or null with
  // *result set.
  HANDLE OpenW(const std::wstring& archive, int* result = nullptr) {
    std::wstring arc = archive;
    tOpenArchiveDataW open{};
    open.ArcName = arc.data();
    open.OpenMode = PK_OM_EXTRACT;
    HANDLE h = Dll().open_w(&open);
    if (result) *result = open.OpenResult;
    return h;
  }

  // Extracts the archive's first entry through the reading exports.
  int ExtractFirst(const std::wstring& archive, const std::wstring& target, std::wstring* name) {
    std::wstring dest = target;
    int result = 0;
    HANDLE h = OpenW(archive, &result);
    if (!h) return result;
    tHeaderDataExW header{};
    int rc = Dll().read_header_ex_w(h, &header);
    if (rc == 0) {
      *name = header.FileName;
      rc = Dll().process_w(h, PK_EXTRACT, nullptr, dest.data());
    }
    Dll().close(h);
    return rc;
  }

  testkit::TempDir dir_;
};

TEST_F(PackApiTest, NewArchiveKeepsPathsDataTimeAndReadOnly) {
  testkit::WriteFile(Src("a.txt"), "hello");
  testkit::MakeDir(Src("sub"));
  testkit::MakeDir(Src("sub\\deep"));
  std::string b = testdata::RandomBytes(3000, 1);
  testkit::WriteFile(Src("sub\\b.bin"), b);
  testkit::WriteFile(Src("sub\\deep\\empty"), "");
  // 2021-03-04 19:06:07.1234567 UTC
  const uint64_t kTime = 132593583671234567ull;
  {
    HANDLE h = CreateFileA(Src("a.txt").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                           0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    FILETIME ft{static_cast<DWORD>(kTime), static_cast<DWORD>(kTime >> 32)};
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
    CloseHandle(h);
  }
  SetFileAttributesA(Src("a.txt").c_str(), FILE_ATTRIBUTE_READONLY);

  ASSERT_EQ(0, Pack(W("a.qarv"), nullptr,
                    List({L"a.txt", L"sub\\", L"sub\\b.bin", L"sub\\deep\\", L"sub\\deep\\empty"})));

  std::vector<Entry> entries = Entries(W("a.qarv"));
  ASSERT_EQ(5u, entries.size());
  const std::vector<std::string> names = {"a.txt", "sub", "sub/b.bin", "sub/deep", "sub/deep/empty"};
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], entries[i].name);
  EXPECT_EQ("hello", entries[0].data);
  EXPECT_EQ(0444u, entries[0].mode);
  EXPECT_EQ(1614884767, entries[0].mtime);
  EXPECT_EQ(123456700u, entries[0].mtime_nsec);
  EXPECT_TRUE(entries[1].dir);
  EXPECT_EQ(0755u, entries[1].mode);
  EXPECT_TRUE(entries[2].data == b);
  EXPECT_EQ(0644u, entries[2].mode);
  EXPECT_TRUE(entries[3].dir);
  EXPECT_EQ("", entries[4].data);
  EXPECT_FALSE(entries[4].dir);

  // Back out through the reading exports: the time and the read-only
  // attribute come with the data.
  std::wstring first;
  ASSERT_EQ(0, ExtractFirst(W("a.qarv"), W("out.txt"), &first));
  EXPECT_EQ(L"a.txt", first);
  EXPECT_EQ("hello", testkit::ReadFile(dir_ / "out.txt"));
  EXPECT_TRUE(testkit::Attributes(dir_ / "out.txt") & FILE_ATTRIBUTE_READONLY);
  WIN32_FILE_ATTRIBUTE_DATA info;
  ASSERT_TRUE(GetFileAttributesExA((dir_ / "out.txt").c_str(), GetFileExInfoStandard, &info));
  EXPECT_EQ(kTime, (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                       info.ftLastWriteTime.dwLowDateTime);
}

TEST_F(PackApiTest, StoredNamesFollowSubPathAndSavePaths) {
  testkit::WriteFile(Src("top.txt"), "t");
  testkit::MakeDir(Src("sub"));
  testkit::WriteFile(Src("sub\\in.txt"), "i");
  struct Case {
    int flags;
    const wchar_t* sub_path;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {0, nullptr, {"top.txt", "sub", "in.txt"}},
      {PK_PACK_SAVE_PATHS, nullptr, {"top.txt", "sub", "sub/in.txt"}},
      {0, L"base\\inner", {"base/inner/top.txt", "base/inner/sub", "base/inner/in.txt"}},
      {PK_PACK_SAVE_PATHS, L"base\\", {"base/top.txt", "base/sub", "base/sub/in.txt"}},
      {PK_PACK_SAVE_PATHS, L"", {"top.txt", "sub", "sub/in.txt"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    std::wstring archive = W("names" + std::to_string(n++) + ".qarv");
    ASSERT_EQ(0, Pack(archive, c.sub_path, List({L"top.txt", L"sub\\", L"sub\\in.txt"}), c.flags));
    EXPECT_EQ(c.names, Names(archive));
  }
}

TEST_F(PackApiTest, AddingPutsNewEntriesFirstAndReplacesSameNames) {
  testkit::WriteFile(Src("a.txt"), "old a");
  testkit::WriteFile(Src("b.txt"), "old b");
  ASSERT_EQ(0, Pack(W("x.qarv"), nullptr, List({L"a.txt", L"b.txt"})));

  // The same name in other letter case is the same file to Windows.
  testkit::MakeDir(Src("v2"));
  testkit::WriteFile(Src("v2\\c.txt"), "new c");
  testkit::WriteFile(Src("v2\\B.TXT"), "new b");
  ASSERT_EQ(0, Pack(W("x.qarv"), nullptr, List({L"v2\\c.txt", L"v2\\B.TXT"}), 0));

  std::vector<Entry> entries = Entries(W("x.qarv"));
  ASSERT_EQ(3u, entries.size());
  EXPECT_EQ("c.txt", entries[0].name);
  EXPECT_EQ("B.TXT", entries[1].name);
  EXPECT_EQ("new b", entries[1].data);
  EXPECT_EQ("a.txt", entries[2].name);
  EXPECT_EQ("old a", entries[2].data);

  // One file at a time, as QARV packs: the file packed last comes out first.
  testkit::WriteFile(Src("last.txt"), "last");
  ASSERT_EQ(0, Pack(W("x.qarv"), nullptr, List({L"last.txt"}), 0));
  std::wstring first;
  ASSERT_EQ(0, ExtractFirst(W("x.qarv"), W("first.out"), &first));
  EXPECT_EQ(L"last.txt", first);
  EXPECT_EQ("last", testkit::ReadFile(dir_ / "first.out"));
}

TEST_F(PackApiTest, SameNameTwiceInOneListKeepsTheLastListed) {
  testkit::MakeDir(Src("x"));
  testkit::MakeDir(Src("y"));
  testkit::WriteFile(Src("x\\same.txt"), "from x");
  testkit::WriteFile(Src("y\\same.txt"), "from y");
  ASSERT_EQ(0, Pack(W("d.qarv"), nullptr, List({L"x\\same.txt", L"y\\same.txt"}), 0));
  std::vector<Entry> entries = Entries(W("d.qarv"));
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ("from y", entries[0].data);
}

TEST_F(PackApiTest, DeleteRemovesFilesAndFolders) {
  for (const char* d : {"dir", "dir\\sub", "dirx"}) testkit::MakeDir(Src(d));
  for (const char* f : {"keep.txt", "gone.txt", "dir\\a", "dir\\sub\\b", "dirx\\c"}) {
    testkit::WriteFile(Src(f), f);
  }
  ASSERT_EQ(0, Pack(W("del.qarv"), nullptr,
                    List({L"keep.txt", L"gone.txt", L"dir\\", L"dir\\a", L"dir\\sub\\",
                          L"dir\\sub\\b", L"dirx\\", L"dirx\\c"})));

  // dir\*.* takes the folder with everything below it, but not dirx; names
  // compare without regard to case; a name not in the archive is passed over.
  ASSERT_EQ(0, Delete(W("del.qarv"), List({L"GONE.txt", L"dir\\*.*", L"missing.txt"})));
  EXPECT_EQ((std::vector<std::string>{"keep.txt", "dirx", "dirx/c"}), Names(W("del.qarv")));

  // dirx\ is the folder's own entry only. The ANSI form takes the same list.
  std::string arc = dir_ / "del.qarv";
  char list[] = "dirx\\\0";
  ASSERT_EQ(0, Dll().del(arc.data(), list));
  EXPECT_EQ((std::vector<std::string>{"keep.txt", "dirx/c"}), Names(W("del.qarv")));
  EXPECT_EQ("keep.txt", Entries(W("del.qarv"))[0].data);

  EXPECT_EQ(E_NO_FILES, Delete(W("del.qarv"), List({})));
  EXPECT_EQ(E_EOPEN, Delete(W("absent.qarv"), List({L"keep.txt"})));
  EXPECT_FALSE(testkit::Exists(dir_ / "absent.qarv"));

  // Everything gone leaves an empty archive that can be added to.
  ASSERT_EQ(0, Delete(W("del.qarv"), List({L"*.*"})));
  EXPECT_TRUE(Names(W("del.qarv")).empty());
  ASSERT_EQ(0, Pack(W("del.qarv"), nullptr, List({L"keep.txt"})));
  EXPECT_EQ((std::vector<std::string>{"keep.txt"}), Names(W("del.qarv")));
}

// A delete list that names nothing the archive holds leaves it alone: no
// byte of it is written again, and no file comes or goes beside it.
TEST_F(PackApiTest, DeletingNothingThatIsThereLeavesTheArchiveAlone) {
  using testarchive::FileItem;
  const std::string arc = dir_ / "peer.tar.zst";
  // One frame as peers write it, which a rewrite would cut differently.
  testarchive::WriteFrames(
      arc, {testarchive::TarBytes({FileItem("c/a.txt", "lower"), FileItem("d/b.txt", "b")})});
  const std::string before = testkit::ReadFile(arc);
  const std::vector<std::string> files = testkit::ListDir(dir_ / "");
  for (const std::wstring& list : {List({L"missing.txt"}), List({L"none\\*.*", L"c\\"}),
                                   List({L"c\\x.txt\\*.*", L"d\\b"})}) {
    EXPECT_EQ(0, Delete(AnsiToWide(arc), list));
    EXPECT_TRUE(testkit::ReadFile(arc) == before);
    EXPECT_EQ(testkit::ListDir(dir_ / ""), files);
  }
}

// Adding to or deleting from an archive another tool wrote keeps every entry
// that is not named exactly as it was stored: links, fifos, sparse files and
// types unknown here, with their extended headers; of two case twins, only
// the one named goes.
TEST_F(PackApiTest, PeerArchivesKeepEveryOtherEntryByteForByte) {
  using testarchive::FileItem;
  using testarchive::Padding;
  using testarchive::RawHeader;
  const std::vector<std::pair<std::string, std::string>> pieces = {
      {"c/a.txt", testarchive::TarBytes({FileItem("c/a.txt", "lower")}, false)},
      {"c/A.txt", testarchive::TarBytes({FileItem("c/A.txt", "UPPER")}, false)},
      {"hard", RawHeader("hard", '1', 0, "c/A.txt")},
      {"sym", RawHeader("sym", '2', 0, "c/a.txt")},
      {"fifo", RawHeader("fifo", '6', 0)},
      {"odd", RawHeader("odd", 'Z', 700) + std::string(700, 'z') + Padding(700)},
      {"holes.bin",
       testarchive::PaxHeader({{"GNU.sparse.map", "0,3,10,2"},
                               {"GNU.sparse.size", "15"},
                               {"GNU.sparse.name", "holes.bin"}}) +
           RawHeader("GNUSparseFile.0/holes.bin", '0', 5) + "abcde" + Padding(5)},
      {"long", testarchive::PaxHeader({{"path", std::string(150, 'p')}, {"comment", "kept"}}) +
                   RawHeader("long", '0', 4) + "data" + Padding(4)},
  };
  auto stream = [&](const std::vector<std::string>& leave_out) {
    std::string tar;
    for (const auto& [name, bytes] : pieces) {
      if (std::find(leave_out.begin(), leave_out.end(), name) == leave_out.end()) tar += bytes;
    }
    return tar;
  };
  const std::string end = qarvtc::EncodeEnd();
  const std::string arc = dir_ / "peer.tar.zst";
  testkit::WriteFile(Src("new.txt"), "new");

  // The hard link once the entry it named is gone: a regular file with that
  // entry's bytes.
  const qarvtc::TarEntry hard_file = FileItem("hard", "UPPER").entry;
  const std::string hard_bytes = qarvtc::EncodeHeader(hard_file) + "UPPER" + Padding(5);
  struct Case {
    const char* what;
    std::wstring delete_list;  // empty: add new.txt instead
    std::vector<std::string> gone;
    bool hard_becomes_file = false;
  } cases[] = {
      {"delete the lower-case twin", List({L"c\\a.txt"}), {"c/a.txt"}},
      {"delete the upper-case twin", List({L"c\\A.txt"}), {"c/A.txt"}, true},
      {"delete without an exact name", List({L"C\\A.TXT"}), {"c/a.txt", "c/A.txt"}, true},
      {"delete a file among links", List({L"odd"}), {"odd"}},
      {"add a file", L"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testarchive::WriteFrames(arc, {stream({}) + end});
    if (c.delete_list.empty()) {
      ASSERT_EQ(0, Pack(AnsiToWide(arc), nullptr, List({L"new.txt"})));
      std::string tar = Decoded(arc);
      const std::string kept = stream({}) + end;
      ASSERT_GE(tar.size(), kept.size());
      EXPECT_TRUE(tar.compare(tar.size() - kept.size(), kept.size(), kept) == 0);
      EXPECT_EQ("new.txt", Names(AnsiToWide(arc)).front());
    } else {
      ASSERT_EQ(0, Delete(AnsiToWide(arc), c.delete_list));
      std::string expected = stream(c.gone) + end;
      if (c.hard_becomes_file) {
        const std::string link = RawHeader("hard", '1', 0, "c/A.txt");
        expected.replace(expected.find(link), link.size(), hard_bytes);
      }
      EXPECT_TRUE(Decoded(arc) == expected);
    }
  }
}

// An entry in frames of its own is carried into the new archive as its
// compressed bytes, undecoded: byte for byte, and damage in them stays where
// a test finds it.
TEST_F(PackApiTest, KeptEntriesInFramesOfTheirOwnAreCopiedAsTheyAre) {
  const std::string big = testdata::WordBytes((16 << 20) + 12345, 11);
  testkit::WriteFile(Src("big.txt"), big);
  testkit::WriteFile(Src("small.txt"), "small");
  testkit::WriteFile(Src("new.txt"), "new");
  ASSERT_EQ(0, Pack(W("copy.qarv"), nullptr, List({L"big.txt", L"small.txt"})));
  const std::string before = testkit::ReadFile(dir_ / "copy.qarv");

  ASSERT_EQ(0, Pack(W("copy.qarv"), nullptr, List({L"new.txt"})));
  const std::string after = testkit::ReadFile(dir_ / "copy.qarv");
  // The old entries' frames (all but the old end's) follow the new entry.
  std::string kept = before;
  size_t end_size = 0;
  for (size_t at = 0; at < before.size();) {
    size_t n = ZSTD_findFrameCompressedSize(before.data() + at, before.size() - at);
    ASSERT_FALSE(ZSTD_isError(n));
    end_size = n;
    at += n;
  }
  kept.resize(before.size() - end_size);
  EXPECT_NE(after.find(kept), std::string::npos);
  EXPECT_EQ((std::vector<std::string>{"new.txt", "big.txt", "small.txt"}), Names(W("copy.qarv")));
  EXPECT_TRUE(Entries(W("copy.qarv"))[1].data == big);

  // A bit flipped in the big entry's data is copied along, and found.
  std::string damaged = after;
  damaged[after.find(kept) + kept.size() / 2] ^= 0x08;
  testkit::WriteFile(dir_ / "copy.qarv", damaged);
  ASSERT_EQ(0, Delete(W("copy.qarv"), List({L"new.txt"})));
  HANDLE h = OpenW(W("copy.qarv"));
  ASSERT_NE(nullptr, h);
  tHeaderDataExW header{};
  ASSERT_EQ(0, Dll().read_header_ex_w(h, &header));
  EXPECT_EQ(std::wstring(header.FileName), L"big.txt");
  EXPECT_EQ(E_BAD_DATA, Dll().process_w(h, PK_TEST, nullptr, nullptr));
  Dll().close(h);
}

// Writers of one archive at the same time: each waits for the one before,
// then adds to what that one left, so that no update is lost.
TEST_F(PackApiTest, ConcurrentAddersLoseNothing) {
  constexpr int kAdders = 4;
  constexpr int kRounds = 20;
  auto file_name = [](int i) {
    std::string name = "f";
    name += std::to_string(i);
    return name + ".txt";
  };
  for (int i = 0; i < kAdders * kRounds; ++i) testkit::WriteFile(Src(file_name(i)), file_name(i));
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> adders;
    std::atomic<int> failures{0};
    for (int a = 0; a < kAdders; ++a) {
      adders.emplace_back([&, a] {
        std::wstring name = L"f" + std::to_wstring(round * kAdders + a) + L".txt";
        if (Pack(W("shared.qarv"), nullptr, List({name})) != 0) ++failures;
      });
    }
    for (std::thread& t : adders) t.join();
    ASSERT_EQ(failures.load(), 0) << "round " << round;
  }
  std::vector<std::string> names = Names(W("shared.qarv"));
  EXPECT_EQ(names.size(), static_cast<size_t>(kAdders * kRounds));
  for (int i = 0; i < kAdders * kRounds; ++i) {
    EXPECT_NE(std::find(names.begin(), names.end(), file_name(i)), names.end()) << i;
  }
  // Nothing of the writers stays behind: no lock, no temporary file.
  EXPECT_EQ(testkit::ListDir(dir_ / ""), (std::vector<std::string>{"shared.qarv", "src"}));
}

// Answers "stop" when the plug-in says it waits (0 % of the whole operation),
// "go on" to every other report.
int WINAPI StopWaiting(WCHAR*, int size) {
  if (size != -1000) return 1;
  ++g_calls;
  return 0;
}

// Writers that meet a held lock wait for it, whatever spelling of the
// archive's path each uses: its long name or its 8.3 short name.
TEST_F(PackApiTest, EverySpellingOfAnArchiveMeetsItsLock) {
  testkit::WriteFile(Src("a.txt"), "a");
  testkit::WriteFile(Src("b.txt"), "b");
  const std::wstring long_name = W("an archive with a long name.qarv");
  ASSERT_EQ(0, Pack(long_name, nullptr, List({L"a.txt"})));
  const std::wstring short_name = testkit::ShortPath(long_name);
  ASSERT_FALSE(short_name.empty());
  const std::string before = testkit::ReadFile(dir_ / "an archive with a long name.qarv");

  // Another writer holds the lock, as a writer by the long name does.
  HANDLE holder = CreateFileW((long_name + L".~qarvtc.lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                              0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  SetProgress(StopWaiting);
  EXPECT_EQ(E_EABORTED, Pack(short_name, nullptr, List({L"b.txt"})));
  EXPECT_EQ(E_EABORTED, Delete(short_name, List({L"a.txt"})));
  EXPECT_EQ(g_calls.load(), 2);
  CloseHandle(holder);
  EXPECT_EQ(testkit::ReadFile(dir_ / "an archive with a long name.qarv"), before);

  // Once it is free, the short name adds to the same archive.
  ASSERT_EQ(0, Pack(short_name, nullptr, List({L"b.txt"})));
  EXPECT_EQ(Names(long_name), (std::vector<std::string>{"b.txt", "a.txt"}));
  EXPECT_EQ(g_calls.load(), 2);
}

// Where no lock file can be made, waiting cannot help: a writer fails at
// once, without asking the host to wait.
TEST_F(PackApiTest, NoWaitWhereNoLockCanBeMade) {
  testkit::WriteFile(Src("a.txt"), "a");
  SetProgress(StopWaiting);
  EXPECT_EQ(E_ECREATE, Pack(W("missing\\x.qarv"), nullptr, List({L"a.txt"})));
  EXPECT_EQ(E_EOPEN, Delete(W("missing\\x.qarv"), List({L"a.txt"})));
  EXPECT_EQ(g_calls.load(), 0);
}

// A killed run leaves its temporary file: the next writer of that archive
// removes it, unless a process still holds it. Extraction leftovers go from
// the folder extracted into.
TEST_F(PackApiTest, LeftoversOfKilledRunsAreRemoved) {
  const std::string stale = dir_ / "x.qarv.~qarvtc-0123456789abcdef.tmp";
  const std::string held = dir_ / "x.qarv.~qarvtc-fedcba9876543210.tmp";
  const std::string other = dir_ / "y.qarv.~qarvtc-0000000000000000.tmp";
  const std::string stale_extract = dir_ / "out\\~qarvtc-1111111111111111.tmp";
  testkit::MakeDir(dir_ / "out");
  for (const std::string& f : {stale, held, other, stale_extract}) testkit::WriteFile(f, "left");
  HANDLE holder = CreateFileA(held.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  testkit::WriteFile(Src("a.txt"), "a");
  ASSERT_EQ(0, Pack(W("x.qarv"), nullptr, List({L"a.txt"})));
  EXPECT_FALSE(testkit::Exists(stale));
  EXPECT_TRUE(testkit::Exists(held));
  EXPECT_TRUE(testkit::Exists(other));  // another archive's: not this writer's to judge
  CloseHandle(holder);

  std::wstring name;
  ASSERT_EQ(0, ExtractFirst(W("x.qarv"), W("out\\a.txt"), &name));
  EXPECT_EQ(testkit::ListDir(dir_ / "out\\"), (std::vector<std::string>{"a.txt"}));
}

// A file another program keeps open for writing (a growing log) is packed as
// it stands.
TEST_F(PackApiTest, ASourceOpenForWritingIsPacked) {
  testkit::WriteFile(Src("log.txt"), "line 1\n");
  HANDLE writer = CreateFileA(Src("log.txt").c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(0, Pack(W("log.qarv"), nullptr, List({L"log.txt"})));
  CloseHandle(writer);
  EXPECT_EQ("line 1\n", Entries(W("log.qarv"))[0].data);
}

// Slow cases, run when QARV_BIG_TESTS is set: an entry over 4 GiB (a sparse
// file of 5 GiB, which packs in seconds) and a path far over 260 characters,
// each packed, listed, tested and extracted.
TEST_F(PackApiTest, BigEntriesAndLongPathsRoundTrip) {
  if (!getenv("QARV_BIG_TESTS")) GTEST_SKIP() << "set QARV_BIG_TESTS=1 to run";
  const uint64_t kBig = (uint64_t{5} << 30) + 7;
  {
    HANDLE h = CreateFileA(Src("huge.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(kBig - 4);
    ASSERT_TRUE(SetFilePointerEx(h, end, nullptr, FILE_BEGIN));
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(h, "tail", 4, &done, nullptr));
    CloseHandle(h);
  }
  std::string deep = "src";
  for (int i = 0; i < 6; ++i) {
    deep += "\\" + std::string(60, static_cast<char>('a' + i));
    ASSERT_TRUE(CreateDirectoryW(W(deep).c_str(), nullptr));
  }
  const std::string long_rel = deep.substr(4) + "\\far.txt";
  WriteWide(W(deep + "\\far.txt"), "far away");
  ASSERT_GT(W(deep + "\\far.txt").size(), 400u);

  ASSERT_EQ(0, Pack(W("big.qarv"), nullptr, List({L"huge.bin", AnsiToWide(long_rel)})));
  HANDLE h = OpenW(W("big.qarv"));
  ASSERT_NE(nullptr, h);
  tHeaderDataExW header{};
  ASSERT_EQ(0, Dll().read_header_ex_w(h, &header));
  EXPECT_EQ((uint64_t{header.UnpSizeHigh} << 32) | header.UnpSize, kBig);
  EXPECT_EQ(0, Dll().process_w(h, PK_TEST, nullptr, nullptr));
  ASSERT_EQ(0, Dll().read_header_ex_w(h, &header));
  EXPECT_EQ(std::wstring(header.FileName), AnsiToWide(long_rel));
  std::wstring target = W("out") + L"\\" + AnsiToWide(long_rel);
  CreateDirectoryW(W("out").c_str(), nullptr);
  for (size_t at = target.find(L'\\', W("out").size() + 1); at != std::wstring::npos;
       at = target.find(L'\\', at + 1)) {
    CreateDirectoryW(target.substr(0, at).c_str(), nullptr);
  }
  EXPECT_EQ(0, Dll().process_w(h, PK_EXTRACT, nullptr, target.data()));
  EXPECT_EQ(E_END_ARCHIVE, Dll().read_header_ex_w(h, &header));
  Dll().close(h);
  HANDLE back = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            0, nullptr);
  ASSERT_NE(back, INVALID_HANDLE_VALUE);
  char bytes[16] = {};
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(back, bytes, sizeof bytes, &got, nullptr));
  CloseHandle(back);
  EXPECT_EQ("far away", std::string(bytes, got));
}

TEST_F(PackApiTest, MoveFilesDeletesSourcesOnlyOnceTheArchiveIsInPlace) {
  testkit::WriteFile(Src("m1.txt"), "1");
  SetFileAttributesA(Src("m1.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  testkit::MakeDir(Src("mdir"));
  testkit::WriteFile(Src("mdir\\m2.txt"), "2");
  testkit::WriteFile(Src("stay.txt"), "s");

  EXPECT_EQ(E_EOPEN, Pack(W("m.qarv"), nullptr,
                          List({L"m1.txt", L"mdir\\", L"mdir\\m2.txt", L"absent.txt"}),
                          PK_PACK_SAVE_PATHS | PK_PACK_MOVE_FILES));
  EXPECT_FALSE(testkit::Exists(dir_ / "m.qarv"));
  EXPECT_EQ((std::vector<std::string>{"m1.txt", "mdir", "stay.txt"}), testkit::ListDir(Src("")));
  EXPECT_TRUE(testkit::Exists(Src("mdir\\m2.txt")));

  ASSERT_EQ(0, Pack(W("m.qarv"), nullptr, List({L"m1.txt", L"mdir\\", L"mdir\\m2.txt"}),
                    PK_PACK_SAVE_PATHS | PK_PACK_MOVE_FILES));
  EXPECT_EQ((std::vector<std::string>{"stay.txt"}), testkit::ListDir(Src("")));
  EXPECT_EQ((std::vector<std::string>{"m1.txt", "mdir", "mdir/m2.txt"}), Names(W("m.qarv")));
}

TEST_F(PackApiTest, RelativeArchiveNameIsTakenFromTheCurrentFolder) {
  testkit::MakeDir(dir_ / "cwd");
  testkit::WriteFile(Src("f.txt"), "f");
  char saved[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, saved);
  ASSERT_TRUE(SetCurrentDirectoryA((dir_ / "cwd").c_str()));
  char archive[] = "rel.qarv";
  std::string src = Src("");
  char list[] = "f.txt\0";
  int rc = Dll().pack(archive, nullptr, src.data(), list, 0);
  SetCurrentDirectoryA(saved);
  ASSERT_EQ(0, rc);
  EXPECT_EQ((std::vector<std::string>{"f.txt"}), Names(W("cwd\\rel.qarv")));
}

TEST_F(PackApiTest, AnExistingFileThatIsNoSoundArchiveIsLeftUntouched) {
  testkit::WriteFile(Src("f.txt"), "f");
  // A zstd frame holding a tar header whose checksum is wrong.
  std::string header(512, '\0');
  header.replace(0, 5, "f.txt");
  header.replace(257, 6, std::string("ustar\0", 6));
  header.replace(148, 8, "0000001 ");
  std::string damaged(ZSTD_compressBound(header.size()), '\0');
  damaged.resize(ZSTD_compress(damaged.data(), damaged.size(), header.data(), header.size(), 3));
  struct Case {
    std::string bytes;
    int expected;
  };
  const Case cases[] = {
      {"just some notes, not an archive\r\n", E_UNKNOWN_FORMAT},
      {damaged, E_BAD_ARCHIVE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    testkit::WriteFile(dir_ / "not.qarv", c.bytes);
    std::vector<std::string> before = testkit::ListDir(dir_.path());
    EXPECT_EQ(c.expected, Pack(W("not.qarv"), nullptr, List({L"f.txt"})));
    EXPECT_EQ(c.expected, Delete(W("not.qarv"), List({L"f.txt"})));
    EXPECT_TRUE(testkit::ReadFile(dir_ / "not.qarv") == c.bytes);
    EXPECT_EQ(before, testkit::ListDir(dir_.path()));
  }
}

TEST_F(PackApiTest, ASourceThatCannotBeReadChangesNothing) {
  testkit::WriteFile(Src("ok.txt"), "ok");
  testkit::WriteFile(Src("locked.txt"), "locked");
  ASSERT_EQ(0, Pack(W("old.qarv"), nullptr, List({L"ok.txt"})));
  std::string old_bytes = testkit::ReadFile(dir_ / "old.qarv");
  std::vector<std::string> before = testkit::ListDir(dir_.path());

  HANDLE lock = CreateFileA(Src("locked.txt").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, lock);
  for (const wchar_t* bad : {L"locked.txt", L"absent.txt"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(bad)));
    EXPECT_EQ(E_EOPEN, Pack(W("old.qarv"), nullptr, List({L"ok.txt", bad})));
    EXPECT_TRUE(testkit::ReadFile(dir_ / "old.qarv") == old_bytes);
    EXPECT_EQ(before, testkit::ListDir(dir_.path()));
    EXPECT_EQ(E_EOPEN, Pack(W("new.qarv"), nullptr, List({bad})));
    EXPECT_FALSE(testkit::Exists(dir_ / "new.qarv"));
  }
  CloseHandle(lock);
}

TEST_F(PackApiTest, ProgressCountsTheBytesPacked) {
  const size_t kSize = (3 << 20) + 123;
  testkit::WriteFile(Src("big.bin"), testdata::RandomBytes(kSize, 2));
  SetProgress(CountProgress);
  ASSERT_EQ(0, Pack(W("p.qarv"), nullptr, List({L"big.bin"})));
  EXPECT_EQ(static_cast<long long>(kSize), g_bytes.load());
  EXPECT_GE(g_calls.load(), 4);
}

TEST_F(PackApiTest, AbortLeavesTheOldArchiveOrItsAbsence) {
  testkit::WriteFile(Src("small.txt"), "small");
  testkit::WriteFile(Src("big.bin"), testdata::RandomBytes(3 << 20, 3));
  ASSERT_EQ(0, Pack(W("old.qarv"), nullptr, List({L"small.txt", L"big.bin"})));
  std::string old_bytes = testkit::ReadFile(dir_ / "old.qarv");
  std::vector<std::string> before = testkit::ListDir(dir_.path());

  SetProgress(StopProgress);
  EXPECT_EQ(E_EABORTED, Pack(W("old.qarv"), nullptr, List({L"big.bin"})));
  EXPECT_EQ(E_EABORTED, Pack(W("old.qarv"), nullptr, List({L"small.txt"})));
  EXPECT_EQ(E_EABORTED, Delete(W("old.qarv"), List({L"small.txt"})));
  EXPECT_EQ(E_EABORTED, Pack(W("new.qarv"), nullptr, List({L"big.bin"})));
  EXPECT_GE(g_calls.load(), 4);
  EXPECT_TRUE(testkit::ReadFile(dir_ / "old.qarv") == old_bytes);
  EXPECT_EQ(before, testkit::ListDir(dir_.path()));
}

TEST_F(PackApiTest, NothingToPack) {
  testkit::WriteFile(Src("other.txt"), "other");
  EXPECT_EQ(E_NO_FILES, Pack(W("empty.qarv"), nullptr, List({})));
  EXPECT_FALSE(testkit::Exists(dir_ / "empty.qarv"));

  // The archive is never packed into itself.
  ASSERT_EQ(0, Pack(W("src\\self.qarv"), nullptr, List({L"other.txt"})));
  std::string bytes = testkit::ReadFile(Src("self.qarv"));
  EXPECT_EQ(E_NO_FILES, Pack(W("src\\self.qarv"), nullptr, List({L"SELF.qarv"})));
  EXPECT_TRUE(testkit::ReadFile(Src("self.qarv")) == bytes);
  testkit::WriteFile(Src("more.txt"), "more");
  ASSERT_EQ(0, Pack(W("src\\self.qarv"), nullptr, List({L"self.qarv", L"more.txt"})));
  EXPECT_EQ((std::vector<std::string>{"more.txt", "other.txt"}), Names(W("src\\self.qarv")));
}

TEST_F(PackApiTest, NamesWithSpacesAndNonAsciiCharacters) {
  const std::wstring folder = L"Gr\u00fc\u00dfe";
  const std::wstring file = folder + L"\\\u65e5\u672c\u8a9e \u0444\u0430\u0439\u043b.txt";
  ASSERT_TRUE(CreateDirectoryW(W("src\\").append(folder).c_str(), nullptr));
  WriteWide(W("src\\") + file, "unicode");
  testkit::WriteFile(Src("with spaces.txt"), "spaces");
  const std::wstring archive = W("\u0430\u0440\u0445\u0438\u0432 \u00e9.qarv");

  ASSERT_EQ(0, Pack(archive, nullptr, List({L"with spaces.txt", folder + L"\\", file})));
  EXPECT_EQ((std::vector<std::string>{"with spaces.txt", qarvtc::WideToUtf8(folder),
                                      qarvtc::WideToUtf8(file.substr(0, folder.size()) + L"/" +
                                                         file.substr(folder.size() + 1))}),
            Names(archive));

  ASSERT_EQ(0, Delete(archive, List({L"with spaces.txt"})));
  std::wstring first;
  ASSERT_EQ(0, ExtractFirst(archive, W("out"), &first));
  EXPECT_EQ(folder, first);

  // ANSI names are in the code page (1252 here).
  WriteWide(W("src\\") + L"caf\u00e9.txt", "cafe");
  std::string arc = dir_ / "ansi.qarv", src = Src("");
  char list[] = "caf\xe9.txt\0";
  ASSERT_EQ(0, Dll().pack(arc.data(), nullptr, src.data(), list, 0));
  EXPECT_EQ((std::vector<std::string>{"caf\xc3\xa9.txt"}), Names(W("ansi.qarv")));
}

TEST_F(PackApiTest, FiftyMegabytesAndAnEmptyFileComeBackWhole) {
  // Half random, half text: both kinds of frame work.
  std::string data = testdata::RandomBytes(25 << 20, 4) + testdata::WordBytes(25 << 20, 5);
  testkit::WriteFile(Src("big.bin"), data);
  testkit::WriteFile(Src("empty"), "");
  ASSERT_EQ(0, Pack(W("big.qarv"), nullptr, List({L"empty", L"big.bin"})));

  std::wstring first;
  ASSERT_EQ(0, ExtractFirst(W("big.qarv"), W("empty.out"), &first));
  EXPECT_EQ(L"empty", first);
  EXPECT_EQ("", testkit::ReadFile(dir_ / "empty.out"));
  ASSERT_EQ(0, Delete(W("big.qarv"), List({L"empty"})));
  ASSERT_EQ(0, ExtractFirst(W("big.qarv"), W("big.out"), &first));
  std::string back = testkit::ReadFile(dir_ / "big.out");
  EXPECT_EQ(data.size(), back.size());
  EXPECT_TRUE(back == data);
}

TEST_F(PackApiTest, ManyFilesWithPaths) {
  std::wstring list;
  std::vector<std::string> expected;
  for (int d = 0; d < 10; ++d) {
    std::string folder = std::string("d") + std::to_string(d);
    testkit::MakeDir(Src(folder));
    list += AnsiToWide(folder + "\\");
    list += L'\0';
    expected.push_back(folder);
    for (int f = 0; f < 30; ++f) {
      std::string name = folder + "\\f" + std::to_string(f) + ".txt";
      testkit::WriteFile(Src(name), name);
      list += AnsiToWide(name);
      list += L'\0';
      expected.push_back(folder + "/f" + std::to_string(f) + ".txt");
    }
  }
  list += L'\0';
  ASSERT_EQ(0, Pack(W("many.qarv"), nullptr, list));
  std::vector<Entry> entries = Entries(W("many.qarv"));
  ASSERT_EQ(expected.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(expected[i], entries[i].name);
    if (!entries[i].dir) {
      std::string host = entries[i].name;
      std::replace(host.begin(), host.end(), '/', '\\');
      EXPECT_EQ(host, entries[i].data);
    }
  }
}

TEST_F(PackApiTest, IniSettingsChooseTheLevel) {
  testkit::WriteFile(Src("text.txt"), testdata::WordBytes(400000, 6));
  ASSERT_EQ(0, Pack(W("default.qarv"), nullptr, List({L"text.txt"})));
  std::string by_default = testkit::ReadFile(dir_ / "default.qarv");

  testkit::WriteFile(dir_ / "high.ini", "[qarvtc]\r\nlevel=19\r\nthreads=1\r\n");
  SetIni(dir_ / "high.ini");
  ASSERT_EQ(0, Pack(W("high.qarv"), nullptr, List({L"text.txt"})));
  EXPECT_LT(testkit::ReadFile(dir_ / "high.qarv").size(), by_default.size());

  testkit::WriteFile(dir_ / "bad.ini", "[qarvtc]\r\nlevel=99\r\nthreads=many\r\n");
  SetIni(dir_ / "bad.ini");
  ASSERT_EQ(0, Pack(W("bad.qarv"), nullptr, List({L"text.txt"})));
  EXPECT_TRUE(testkit::ReadFile(dir_ / "bad.qarv") == by_default);
}

}  // namespace
