// The reading exports of qarvtc.wcx, driven as a host drives them: the DLL is
// loaded and its functions are looked up by name.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "plugin/archive/tar/dos_time.h"
#include "plugin/wcx/exports.h"
#include "plugin/archive/tar/names.h"
#include "plugin/archive/testing/test_archive.h"
#include "plugin/archive/testing/zstd_test_frames.h"
#include "plugin/wcx/test_dll.h"
#include "testkit/testkit.h"

namespace {

using testarchive::DirItem;
using testarchive::FileItem;
using qarvtc_test::Dll;
using testarchive::Item;

// A 64-bit constant, so products with it are computed in 64 bits: 4 * 1024 * kMiB is
// 4,294,967,296, which an int could not hold.
constexpr uint64_t kMiB = 1 << 20;

// Progress calls as the host saw them.
struct ProgressCall {
  // Kept wide whichever callback was called, so one check serves both the ANSI and the wide one.
  std::wstring name;
  // The bytes done since the call before, not a running total: the progress test adds these up and
  // expects the file's size.
  int size;
};
// The callbacks get no user pointer, so what they record has to live in globals. There is no lock;
// the test that uses two threads sets no callback.
std::vector<ProgressCall> g_calls;
// What both callbacks return to the DLL: 1 lets the work go on, 0 asks it to stop, which
// ProcessFile then reports as E_EABORTED.
int g_answer = 1;

// Converts the name before storing it, so a name that came through the ANSI callback compares
// equal to one from the wide callback.
int WINAPI RecordProgress(char* name, int size) {
  g_calls.push_back({qarvtc::AnsiToWide(name), size});
  return g_answer;
}
int WINAPI RecordProgressW(WCHAR* name, int size) {
  g_calls.push_back({name, size});
  return g_answer;
}

// The fixture gives every test a temporary folder of its own and the same starting state for the
// globals and the DLL's callbacks. The DLL itself is reached through Dll(), so a callback left set
// in it would still be there for the next test.
class ReadApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests need not check again
    // that the DLL was loaded.
    ASSERT_NE(Dll().dll, nullptr);
    // A null handle means the callback for all handles. The ANSI and the wide one are set by
    // separate calls, so both are cleared.
    Dll().set_progress(nullptr, nullptr);
    Dll().set_progress_w(nullptr, nullptr);
    g_calls.clear();
    // The abort test sets this to 0; without the reset, a later test that records progress would
    // stop its own extraction.
    g_answer = 1;
  }
  void TearDown() override {
    Dll().set_progress(nullptr, nullptr);
    Dll().set_progress_w(nullptr, nullptr);
  }

  // Opens with the ANSI call; the handle, or 0 with *result set.
  HANDLE Open(const std::string& path, int mode = PK_OM_EXTRACT, int* result = nullptr) {
    tOpenArchiveData data{};
    // The record takes a non-const pointer, hence the cast. It points into the caller's string,
    // which outlives the call to open.
    data.ArcName = const_cast<char*>(path.c_str());
    data.OpenMode = mode;
    // Starts at a value that is neither success nor one of the expected errors, so a test notices
    // when open leaves the field unwritten.
    data.OpenResult = -1;
    HANDLE h = Dll().open(&data);
    if (result) *result = data.OpenResult;
    return h;
  }


  testkit::TempDir tmp_;
};

// The DOS time of a Unix time in this machine's time zone, with the date in the high 16 bits and
// the time in the low 16. With the zone at UTC, 1610714096 is 2021-01-15 12:34:56: the date is 41
// << 9 | 1 << 5 | 15 = 0x522F, the time 12 << 11 | 34 << 5 | 28 = 0x645C, together 0x522F645C. DOS
// seconds count in twos, so odd seconds cannot be told apart.
int ExpectedDosTime(int64_t mtime) {
  uint64_t t = qarvtc::UnixToFileTime(mtime, 0);
  // A FILETIME holds its low half first. The shift brings the high 32 bits down; the cast of t
  // alone keeps the low 32.
  FILETIME utc{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}, local;
  // The host shows DOS times as local time, so the expected value depends on the machine's zone
  // and is worked out here instead of being written as a constant.
  FileTimeToLocalFileTime(&utc, &local);
  WORD date = 0, time = 0;
  FileTimeToDosDateTime(&local, &date, &time);
  return date << 16 | time;
}

// The raw UTC write time in units of 100 ns, finer than the DOS time in a header record. It is 0
// when the file cannot be read, which then fails the comparison with a real time.
uint64_t WriteTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA fad;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &fad)) return 0;
  return uint64_t{fad.ftLastWriteTime.dwHighDateTime} << 32 | fad.ftLastWriteTime.dwLowDateTime;
}

TEST_F(ReadApi, ListsNamesSizesAttributesAndTimes) {
  std::string arc = tmp_ / "a.qarv";
  // Longer than the 260-byte name field of the plain record, but short enough for the extended
  // one.
  std::string long_name(300, 'n');
  testarchive::MakeArchive(arc, {
                                    DirItem("dir", 1500000000),
                                    FileItem("dir/a.txt", "hello", 0644, 1610714096),
                                    FileItem("ro.txt", "read only", 0444, 1600000000),
                                    FileItem(long_name, "x"),
                                });
  HANDLE h = Open(arc, PK_OM_LIST);
  ASSERT_NE(h, nullptr);
  // One row per entry, in archive order. attr is 0x10 for a folder, 0x20 for an ordinary file and
  // 0x01 for mode 0444, which has no write bit. The long name is cut to 259 characters, leaving
  // one byte of the 260 for the terminator. It was packed without a time, so its row holds the
  // default of FileItem.
  struct Want {
    std::string name;
    int size;
    int attr;
    int64_t mtime;
  } want[] = {
      {"dir", 0, 0x10, 1500000000},
      {"dir\\a.txt", 5, 0x20, 1610714096},
      {"ro.txt", 9, 0x01, 1600000000},
      {long_name.substr(0, 259), 1, 0x20, 1610714096},
  };
  // Each entry sits in frames of its own: their sizes are its packed size,
  // and with the end's frame they make up the whole file.
  uint64_t packed = 0;
  // No ProcessFile call comes between the headers, so this also relies on ReadHeader passing over
  // the data of the entry before.
  for (const Want& w : want) {
    tHeaderData hd{};
    // Fatal, because the fields checked below mean nothing when the header was not read.
    ASSERT_EQ(Dll().read_header(h, &hd), 0) << w.name;
    EXPECT_EQ(std::string(hd.ArcName), arc);
    EXPECT_EQ(std::string(hd.FileName), w.name);
    EXPECT_EQ(hd.UnpSize, w.size) << w.name;
    EXPECT_GT(hd.PackSize, 0) << w.name;
    packed += hd.PackSize;
    EXPECT_EQ(hd.FileAttr, w.attr) << w.name;
    EXPECT_EQ(hd.FileTime, ExpectedDosTime(w.mtime)) << w.name;
  }
  tHeaderData hd{};
  EXPECT_EQ(Dll().read_header(h, &hd), E_END_ARCHIVE);
  // Asked again after the end, the DLL gives the same answer; it neither starts over nor turns it
  // into an error.
  EXPECT_EQ(Dll().read_header(h, &hd), E_END_ARCHIVE);
  EXPECT_EQ(Dll().close(h), 0);
  const uint64_t file_size = testkit::ReadFile(arc).size();
  // Strictly less, because the frame with the end blocks belongs to no entry and so is in no
  // packed size.
  EXPECT_LT(packed, file_size);
  EXPECT_LT(file_size - packed, 64u);  // the end's two zero blocks, compressed

  // The extended record holds the whole long name.
  h = Open(arc, PK_OM_LIST);
  ASSERT_NE(h, nullptr);
  tHeaderDataEx ex{};
  // The one record is filled four times over, so what remains in it is the fourth entry, the one
  // with the long name.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Dll().read_header_ex(h, &ex), 0);
  EXPECT_EQ(std::string(ex.FileName), long_name);
  EXPECT_EQ(Dll().read_header_ex(h, &ex), E_END_ARCHIVE);
  Dll().close(h);
}

TEST_F(ReadApi, SizesBeyondTwoGigabytesAreClampedOrSplit) {
  // The data is zeros in a frame of its own, so listing passes over it.
  std::string arc = tmp_ / "big.qarv";
  Item big = FileItem("big.bin", "");
  // 4,294,967,301 bytes, which is 1 * 2^32 + 5. Only the entry's size is set, since a string of
  // that length need not be held in memory.
  big.entry.size = 4 * 1024 * kMiB + 5;
  testarchive::MakeArchive(arc, {big, FileItem("after.txt", "after")});
  HANDLE h = Open(arc, PK_OM_LIST);
  ASSERT_NE(h, nullptr);
  tHeaderData hd{};
  ASSERT_EQ(Dll().read_header(h, &hd), 0);
  // The plain record has a signed 32-bit size. Cutting the value to its low 32 bits would show 5,
  // so the largest int stands for anything bigger.
  EXPECT_EQ(hd.UnpSize, INT_MAX);
  // Zeros pack small: the packed size is that of the entry's frames.
  EXPECT_GT(hd.PackSize, 0);
  // Shows that the packed size is measured from the frames and is not a copy of the 4 GiB unpacked
  // size.
  EXPECT_LT(hd.PackSize, static_cast<int>(kMiB));
  Dll().close(h);

  h = Open(arc, PK_OM_LIST);
  ASSERT_NE(h, nullptr);
  tHeaderDataExW ex{};
  ASSERT_EQ(Dll().read_header_ex_w(h, &ex), 0);
  // The extended record splits the size into two unsigned halves, so it loses nothing: high 1 and
  // low 5 make 2^32 + 5.
  EXPECT_EQ(ex.UnpSizeHigh, 1u);
  EXPECT_EQ(ex.UnpSize, 5u);
  EXPECT_EQ(ex.PackSizeHigh, 0u);
  // hd is the test's own record, so it still holds the first walk's packed size although that
  // handle is closed.
  EXPECT_EQ(ex.PackSize, static_cast<unsigned>(hd.PackSize));
  // Skipping has to land exactly behind more than 4 GiB of data; an offset held in 32 bits would
  // miss the next header.
  ASSERT_EQ(Dll().process_w(h, PK_SKIP, nullptr, nullptr), 0);
  ASSERT_EQ(Dll().read_header_ex_w(h, &ex), 0);
  EXPECT_EQ(std::wstring(ex.FileName), L"after.txt");
  EXPECT_EQ(Dll().read_header_ex_w(h, &ex), E_END_ARCHIVE);
  Dll().close(h);
}

TEST_F(ReadApi, WideCallsCarryNamesTheCodePageLacks) {
  std::string arc = tmp_ / "w.qarv";
  const std::string cafe = "caf\xC3\xA9.txt";              // café.txt
  const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC";  // 日本
  const std::string emoji = "\xF0\x9F\x98\x80.txt";
  testarchive::MakeArchive(arc, {FileItem(cafe, "1"), DirItem(japanese),
                                 FileItem(japanese + "/" + emoji, "22")});
  // The archive's own path is plain enough for the code page; only the names inside it need the
  // wide calls.
  std::wstring warc = qarvtc::AnsiToWide(arc);
  tOpenArchiveDataW od{};
  od.ArcName = warc.data();
  od.OpenMode = PK_OM_EXTRACT;
  HANDLE h = Dll().open_w(&od);
  ASSERT_NE(h, nullptr);
  // The temporary folder's path ends in a backslash, so names can be appended to it directly.
  std::wstring dir = qarvtc::AnsiToWide(tmp_.path());
  // What the UTF-8 names become: UTF-16, with the tar's slash turned into a backslash. The last
  // name's first character lies beyond U+FFFF, so it takes two code units.
  const std::wstring want[] = {L"caf\u00E9.txt", L"\u65E5\u672C", L"\u65E5\u672C\\\U0001F600.txt"};
  for (const std::wstring& w : want) {
    tHeaderDataExW ex{};
    ASSERT_EQ(Dll().read_header_ex_w(h, &ex), 0);
    EXPECT_EQ(std::wstring(ex.ArcName), warc);
    EXPECT_EQ(std::wstring(ex.FileName), w);
    // The folder is made here before the DLL is asked to extract it, so the call below must also
    // accept a folder that exists. The file inside it follows in the next round and needs it.
    if (ex.FileAttr & 0x10) CreateDirectoryW((dir + ex.FileName).c_str(), nullptr);
    EXPECT_EQ(Dll().process_w(h, PK_EXTRACT, dir.data(), ex.FileName), 0);
  }
  Dll().close(h);
  // 0xE9 is the code page 1252 byte for the accented letter, so this file can be opened by its
  // ANSI name.
  EXPECT_EQ(testkit::ReadFile(tmp_ / "caf\xE9.txt"), "1");
  // The emoji has no form in the code page, so this file can only be opened with a wide call. Its
  // size, the 2 bytes of "22", stands in for reading it.
  HANDLE f = CreateFileW((dir + want[2]).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  LARGE_INTEGER size;
  GetFileSizeEx(f, &size);
  CloseHandle(f);
  EXPECT_EQ(size.QuadPart, 2);

  // The ANSI record shows what the code page (1252) can hold.
  h = Open(arc, PK_OM_LIST);
  ASSERT_NE(h, nullptr);
  tHeaderData hd{};
  ASSERT_EQ(Dll().read_header(h, &hd), 0);
  EXPECT_EQ(std::string(hd.FileName), "caf\xE9.txt");
  ASSERT_EQ(Dll().read_header(h, &hd), 0);
  // Two characters that the code page lacks, so two question marks. Listing still succeeds with
  // such a name.
  EXPECT_EQ(std::string(hd.FileName), "??");
  Dll().close(h);
}

TEST_F(ReadApi, ExtractsBytesTimeAndReadOnly) {
  std::string arc = tmp_ / "x.qarv";
  // Three whole mebibytes and 17 bytes, so the data does not end on a round boundary and a lost
  // last piece would show.
  const std::string big = testarchive::TextBytes(3 * kMiB + 17);
  testarchive::MakeArchive(arc, {
                                    FileItem("a.txt", "alpha", 0644, 1610714096, 123456700),
                                    FileItem("ro.txt", "read only", 0444, 1600000000),
                                    DirItem("sub"),
                                    FileItem("big.txt", big),
                                    FileItem("empty", ""),
                                });
  testkit::MakeDir(tmp_ / "out");
  // Ends in a backslash, for the calls that pass the folder in that form; path_without below
  // covers the other form.
  const std::string out = tmp_ / "out\\";
  HANDLE h = Open(arc);
  ASSERT_NE(h, nullptr);
  tHeaderData hd{};
  // DestPath null: DestName is the whole target.
  ASSERT_EQ(Dll().read_header(h, &hd), 0);
  // Differs from the name in the header, which shows that the caller's target decides where the
  // file goes, not the archive.
  std::string target = out + "first.txt";
  EXPECT_EQ(Dll().process(h, PK_EXTRACT, nullptr, target.data()), 0);
  // DestPath with and without its backslash.
  ASSERT_EQ(Dll().read_header(h, &hd), 0);
  // The DLL has to add the separator itself here: without it the file would land beside the folder
  // as "outro.txt".
  std::string path_without = tmp_ / "out";
  EXPECT_EQ(Dll().process(h, PK_EXTRACT, path_without.data(), hd.FileName), 0);
  // A directory entry creates the folder.
  ASSERT_EQ(Dll().read_header(h, &hd), 0);
  EXPECT_EQ(Dll().process(h, PK_EXTRACT, const_cast<char*>(out.c_str()), hd.FileName), 0);
  EXPECT_TRUE(testkit::IsDirectory(out + "sub"));
  ASSERT_EQ(Dll().read_header(h, &hd), 0);
  EXPECT_EQ(Dll().process(h, PK_EXTRACT, const_cast<char*>(out.c_str()), hd.FileName), 0);
  ASSERT_EQ(Dll().read_header(h, &hd), 0);
  EXPECT_EQ(Dll().process(h, PK_EXTRACT, const_cast<char*>(out.c_str()), hd.FileName), 0);
  EXPECT_EQ(Dll().read_header(h, &hd), E_END_ARCHIVE);
  EXPECT_EQ(Dll().close(h), 0);

  EXPECT_EQ(testkit::ReadFile(out + "first.txt"), "alpha");
  // 123,456,700 ns is exactly 1,234,567 units of 100 ns, so the fraction of the second survives in
  // a Windows file time and can be compared exactly.
  EXPECT_EQ(WriteTime(out + "first.txt"), qarvtc::UnixToFileTime(1610714096, 123456700));
  EXPECT_EQ(testkit::Attributes(out + "first.txt") & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(testkit::ReadFile(out + "ro.txt"), "read only");
  // The time is right although the file is read-only.
  EXPECT_EQ(WriteTime(out + "ro.txt"), qarvtc::UnixToFileTime(1600000000, 0));
  EXPECT_NE(testkit::Attributes(out + "ro.txt") & FILE_ATTRIBUTE_READONLY, 0u);
  // Compared as a bool, so a mismatch prints true or false and not megabytes of text.
  EXPECT_TRUE(testkit::ReadFile(out + "big.txt") == big);
  EXPECT_EQ(testkit::ReadFile(out + "empty"), "");
  // Nothing else: no temporary files left behind.
  EXPECT_EQ(testkit::ListDir(out).size(), 5u);
}

TEST_F(ReadApi, ExtractionReplacesAnExistingFile) {
  std::string arc = tmp_ / "r.qarv";
  testarchive::MakeArchive(arc, {FileItem("a.txt", "new"), FileItem("b.txt", "new too")});
  testkit::WriteFile(tmp_ / "a.txt", "old contents");
  testkit::WriteFile(tmp_ / "b.txt", "old and read-only");
  // Windows refuses to overwrite or delete a file with this attribute, so the extraction has to
  // get past it to replace b.txt.
  SetFileAttributesA((tmp_ / "b.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  HANDLE h = Open(arc);
  ASSERT_NE(h, nullptr);
  tHeaderData hd{};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(Dll().read_header(h, &hd), 0);
    EXPECT_EQ(Dll().process(h, PK_EXTRACT, const_cast<char*>(tmp_.path().c_str()), hd.FileName),
              0);
  }
  Dll().close(h);
  EXPECT_EQ(testkit::ReadFile(tmp_ / "a.txt"), "new");
  EXPECT_EQ(testkit::ReadFile(tmp_ / "b.txt"), "new too");
  // The new file's attributes come from the entry, not from the file it replaced.
  EXPECT_EQ(testkit::Attributes(tmp_ / "b.txt") & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST_F(ReadApi, ExtractionOntoAFolderFailsAndLeavesNothing) {
  std::string arc = tmp_ / "f.qarv";
  testarchive::MakeArchive(arc, {FileItem("sub", "data")});
  testkit::MakeDir(tmp_ / "out");
  testkit::MakeDir(tmp_ / "out\\sub");
  HANDLE h = Open(arc);
  ASSERT_NE(h, nullptr);
  tHeaderData hd{};
  ASSERT_EQ(Dll().read_header(h, &hd), 0);
  // The target names the folder itself, so no file can be put there.
  std::string target = tmp_ / "out\\sub";
  EXPECT_EQ(Dll().process(h, PK_EXTRACT, nullptr, target.data()), E_ECREATE);
  Dll().close(h);
  EXPECT_TRUE(testkit::IsDirectory(target));
  // The folder is as it was, and no partly written file lies beside it.
  EXPECT_EQ(testkit::ListDir(tmp_ / "out\\"), std::vector<std::string>{"sub"});
}

TEST_F(ReadApi, TestAndSkipMoveOnToTheNextEntry) {
  std::string arc = tmp_ / "t.qarv";
  // Random bytes do not compress, so the entry stays large in the archive too, and passing over it
  // means moving over about 2 MiB of real data.
  const std::string big = testarchive::RandomBytes(2 * kMiB + 3);
  testarchive::MakeArchive(arc, {FileItem("big.bin", big), FileItem("small.txt", "small"),
                                 FileItem("last.txt", "last")});
  // Opened for listing, yet testing and even extracting work below: the open mode does not limit
  // the operations.
  HANDLE h = Open(arc, PK_OM_LIST);
  ASSERT_NE(h, nullptr);
  tHeaderData hd{};
  ASSERT_EQ(Dll().read_header(h, &hd), 0);
  EXPECT_EQ(Dll().process(h, PK_TEST, nullptr, nullptr), 0);
  ASSERT_EQ(Dll().read_header(h, &hd), 0);
  EXPECT_EQ(Dll().process(h, PK_SKIP, nullptr, nullptr), 0);
  ASSERT_EQ(Dll().read_header(h, &hd), 0);
  EXPECT_EQ(std::string(hd.FileName), "last.txt");
  std::string target = tmp_ / "last.txt";
  EXPECT_EQ(Dll().process(h, PK_EXTRACT, nullptr, target.data()), 0);
  EXPECT_EQ(testkit::ReadFile(target), "last");
  Dll().close(h);

  // Reading the next header without a ProcessFile call passes over the entry
  // too.
  h = Open(arc);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Dll().read_header(h, &hd), 0);
  // The second call without ProcessFile in between leaves big.bin behind and fills hd with
  // small.txt.
  ASSERT_EQ(Dll().read_header(h, &hd), 0);
  EXPECT_EQ(std::string(hd.FileName), "small.txt");
  EXPECT_EQ(Dll().process(h, PK_TEST, nullptr, nullptr), 0);
  // A second ProcessFile for the same header has no entry to act on.
  EXPECT_EQ(Dll().process(h, PK_TEST, nullptr, nullptr), E_NOT_SUPPORTED);
  Dll().close(h);
}

TEST_F(ReadApi, ForeignLayoutWithLinksAndGnuLongNames) {
  // One frame for the whole stream, as the zstd tool makes it; a symbolic
  // link and a GNU long name among the entries.
  std::string long_name(150, 'L');
  // The false leaves out the end blocks, so that more entries can be appended before EncodeEnd
  // closes the stream.
  std::string tar = testarchive::TarBytes({FileItem("one.txt", "1")}, false);
  // Type 2 is a symbolic link. It is not listed: the second header read below is already the long
  // name.
  tar += testarchive::RawHeader("link", '2', 0);
  // Type L carries the name of the entry after it as data. The size counts the terminating zero,
  // so 151 bytes, which the padding fills up to a 512-byte block.
  tar += testarchive::RawHeader("././@LongLink", 'L', long_name.size() + 1);
  tar += long_name + '\0' + testarchive::Padding(long_name.size() + 1);
  // The entry's own header has room for 100 bytes of the name only, so the listing shows all 150
  // just when the L record is used.
  tar += testarchive::RawHeader(long_name.substr(0, 100), '0', 3);
  tar += "abc" + testarchive::Padding(3);
  tar += qarvtc::EncodeEnd();
  std::string arc = tmp_ / "foreign.tar.zst";
  testarchive::WriteFrames(arc, {tar});
  HANDLE h = Open(arc);
  ASSERT_NE(h, nullptr);
  tHeaderDataEx ex{};
  ASSERT_EQ(Dll().read_header_ex(h, &ex), 0);
  EXPECT_EQ(std::string(ex.FileName), "one.txt");
  ASSERT_EQ(Dll().read_header_ex(h, &ex), 0);
  // The L record is folded into the entry it names and is not listed as an entry itself.
  EXPECT_EQ(std::string(ex.FileName), long_name);
  std::string target = tmp_ / "long";
  EXPECT_EQ(Dll().process(h, PK_EXTRACT, nullptr, target.data()), 0);
  EXPECT_EQ(testkit::ReadFile(target), "abc");
  EXPECT_EQ(Dll().read_header_ex(h, &ex), E_END_ARCHIVE);
  Dll().close(h);
}

// What a host sees walking an archive: the open result, then the first
// result other than 0 from ReadHeader or ProcessFile (E_END_ARCHIVE when all
// went well).
struct Walk {
  int open;
  int end;
};

// Stops at the first result other than 0, whichever call gave it. When open fails there is no walk
// and end stays 0, a value that a real walk cannot return because the loop leaves only on a
// nonzero rc.
Walk WalkArchive(const std::string& path, int operation, const std::string& dir) {
  tOpenArchiveData od{};
  od.ArcName = const_cast<char*>(path.c_str());
  // The host states its purpose when opening, so the mode follows from the operation.
  od.OpenMode = operation == PK_EXTRACT ? PK_OM_EXTRACT : PK_OM_LIST;
  HANDLE h = Dll().open(&od);
  if (!h) return {od.OpenResult, 0};
  int rc;
  for (;;) {
    tHeaderData hd{};
    if ((rc = Dll().read_header(h, &hd)) != 0) break;
    if ((rc = Dll().process(h, operation, const_cast<char*>(dir.c_str()), hd.FileName)) != 0) break;
  }
  // Closed on both ways out of the loop, as the callers write the next case to the same path.
  Dll().close(h);
  return {0, rc};
}

TEST_F(ReadApi, HostileArchives) {
  const std::string big = testarchive::RandomBytes(2 * kMiB);
  // The intact entry put first in most cases, to show what survives when something after it is
  // bad.
  const Item ok = FileItem("ok.txt", "fine");
  std::string archive_bytes;
  {
    std::string path = tmp_ / "base.qarv";
    testarchive::MakeArchive(path, {ok, FileItem("bad.bin", big)});
    archive_bytes = testkit::ReadFile(path);
  }
  // The big entry's data frame is the bulk of the file: its middle is data.
  std::string flipped = archive_bytes;
  flipped[flipped.size() / 2] ^= 0x10;
  // Two thirds of the file ends inside the data of bad.bin, so ok.txt in front of it is complete.
  const std::string truncated = archive_bytes.substr(0, archive_bytes.size() * 2 / 3);

  // One header block and one data block. Changing the first letter of the name from b to c raises
  // the sum of the header's bytes by 1 while the stored checksum stays the same.
  std::string bad_checksum = testarchive::RawHeader("bad.bin", '0', 4) + "data";
  bad_checksum[0] = 'c';
  bad_checksum.resize(1024, '\0');

  Item claims_more = FileItem("bad.bin", "only this");
  // The header is valid and its checksum right, as it is encoded after the change; only the size
  // is false. 5,000 bytes would need ten blocks and one follows.
  claims_more.entry.size = 5000;
  std::string size_too_large = qarvtc::EncodeHeader(claims_more.entry) + "only this";
  size_too_large.resize(1024, '\0');

  // A pax record begins with its own length. This one claims far more than the record holds, so a
  // reader that took the number as it is would run past the data.
  std::string absurd_pax_record = "99999999999999999999 path=bad.bin\n";
  std::string absurd_pax = testarchive::RawHeader("PaxHeaders/bad.bin", 'x',
                                                  absurd_pax_record.size()) +
                           absurd_pax_record + testarchive::Padding(absurd_pax_record.size()) +
                           testarchive::RawHeader("bad.bin", '0', 0);
  // Declares 4 GiB of pax data and supplies none.
  std::string huge_pax = testarchive::RawHeader("PaxHeaders/bad.bin", 'x', 4096 * kMiB);
  // Declares a name of 100 MiB and supplies 1 MiB of it. The same bytes are used after a good
  // entry and as the very first header, which moves the failure from the walk to open.
  std::string huge_gnu_name = testarchive::RawHeader("././@LongLink", 'L', 100 * kMiB);
  huge_gnu_name += std::string(kMiB, 'n');

  const std::string ok_tar = testarchive::TarBytes({ok}, false);
  // Two zero blocks of 512 bytes, 1,024 in all. The padded case adds 9,216 zeros to reach 10,240
  // bytes, which is twenty blocks.
  const std::string end = qarvtc::EncodeEnd();
  const auto zstd = testarchive::Frames;

  // The whole tar in one frame, as peers write it: a bit flipped in the
  // second entry's data (stored, so only the checksum can tell) fails the
  // first entry too, as it shares the frame.
  std::string one_frame =
      zstd({ok_tar + testarchive::TarBytes({FileItem("two.bin", testarchive::RandomBytes(200000))})});
  one_frame[one_frame.size() / 2] ^= 0x10;
  // Both frames are sound up to the last byte, which belongs to the checksum of the end's frame,
  // so the fault shows only once the end has been read.
  std::string end_checksum = zstd({ok_tar, end});
  end_checksum.back() ^= 0x01;

  // list and test hold the result that ends the walk, E_END_ARCHIVE when nothing is wrong. Where
  // open itself fails they are unused and written as 0. A flipped data bit gives different values
  // in the two, as skipping does not check the data while testing does.
  struct Case {
    const char* what;
    std::string bytes;
    int open;
    int list;  // walking with PK_SKIP
    int test;  // walking with PK_TEST, and with PK_EXTRACT
    // False for the shared frame only: there ok.txt cannot be vouched for before the damage is
    // found, so not even that file may appear.
    bool ok_stays = true;  // whether ok.txt may be extracted
  } cases[] = {
      {"truncated compressed data", truncated, 0, E_BAD_ARCHIVE, E_BAD_DATA},
      {"a bit flipped in the data", flipped, 0, E_END_ARCHIVE, E_BAD_DATA},
      {"bad header checksum", zstd({ok_tar, bad_checksum, end}), 0, E_BAD_ARCHIVE, E_BAD_ARCHIVE},
      {"bad checksum of the first header", zstd({bad_checksum, end}), E_BAD_ARCHIVE, 0, 0},
      {"size larger than the data", zstd({ok_tar, size_too_large}), 0, E_BAD_ARCHIVE, E_BAD_DATA},
      {"absurd pax record", zstd({ok_tar, absurd_pax, end}), 0, E_BAD_ARCHIVE, E_BAD_ARCHIVE},
      {"huge pax header", zstd({ok_tar, huge_pax, end}), 0, E_BAD_ARCHIVE, E_BAD_ARCHIVE},
      {"huge GNU long name", zstd({ok_tar, huge_gnu_name}), 0, E_BAD_ARCHIVE, E_BAD_ARCHIVE},
      {"huge name in the first header", zstd({huge_gnu_name}), E_BAD_ARCHIVE, 0, 0},
      {"zero-length file", "", E_UNKNOWN_FORMAT, 0, 0},
      {"not zstd", "just some text, not an archive\n", E_UNKNOWN_FORMAT, 0, 0},
      {"plain tar", testarchive::TarBytes({ok}), E_UNKNOWN_FORMAT, 0, 0},
      {"zstd of text", zstd({testarchive::TextBytes(5000)}), E_UNKNOWN_FORMAT, 0, 0},
      {"zstd of a few bytes", zstd({"tiny"}), E_UNKNOWN_FORMAT, 0, 0},
      {"zstd cut in its frame header", archive_bytes.substr(0, 5), E_BAD_ARCHIVE, 0, 0},
      {"empty archive", zstd({end}), 0, E_END_ARCHIVE, E_END_ARCHIVE},
      {"one frame, a bit flipped", one_frame, 0, E_BAD_ARCHIVE, E_BAD_DATA, false},
      {"garbage after the end", zstd({ok_tar, end}) + std::string(300, 'G'), 0, E_BAD_ARCHIVE,
       E_BAD_ARCHIVE},
      {"end blocks missing", zstd({ok_tar}), 0, E_BAD_ARCHIVE, E_BAD_ARCHIVE},
      {"end frame fails its checksum", end_checksum, 0, E_BAD_ARCHIVE, E_BAD_ARCHIVE},
      {"end padded to a record", zstd({ok_tar, end + std::string(9216, '\0')}), 0, E_END_ARCHIVE,
       E_END_ARCHIVE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string arc = tmp_ / "hostile.qarv";
    testkit::WriteFile(arc, c.bytes);
    Walk list = WalkArchive(arc, PK_SKIP, "");
    EXPECT_EQ(list.open, c.open);
    // Without a handle there is nothing to walk, so the remaining checks apply only to archives
    // that open.
    if (c.open != 0) continue;
    EXPECT_EQ(list.end, c.list);
    EXPECT_EQ(WalkArchive(arc, PK_TEST, "").end, c.test);
    std::string out = tmp_ / "out\\";
    testkit::MakeDir(tmp_ / "out");
    // Extracting has to end with the same result as testing: damage must not show in one and pass
    // in the other.
    EXPECT_EQ(WalkArchive(arc, PK_EXTRACT, out).end, c.test);
    // Only the intact entry may have been written; no temporary file stays.
    for (const std::string& name : testkit::ListDir(out)) {
      EXPECT_TRUE(c.ok_stays && name == "ok.txt") << name;
    }
    // The next case starts with an empty folder; an ok.txt left from this one could hide a file
    // that was not meant to be there.
    testkit::RemoveTree(out);
  }
}

// What a host walking every entry sees: each entry's result, and the result
// that ends the walk. Results other than 0 from ProcessFile do not stop it.
struct FullWalk {
  // Entry names as the header gave them, each with the result of its ProcessFile call, in archive
  // order.
  std::vector<std::pair<std::string, int>> entries;
  int end = 0;
};

// Goes on after a failed entry, unlike WalkArchive, so it shows whether the entries behind the
// damage can still be reached. Only ReadHeader ends the walk.
FullWalk WalkEveryEntry(const std::string& path, int operation, const std::string& dir) {
  tOpenArchiveData od{};
  od.ArcName = const_cast<char*>(path.c_str());
  od.OpenMode = operation == PK_EXTRACT ? PK_OM_EXTRACT : PK_OM_LIST;
  FullWalk walk;
  HANDLE h = Dll().open(&od);
  // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
  // and the next line leaves.
  EXPECT_NE(h, nullptr) << od.OpenResult;
  if (!h) return walk;
  for (;;) {
    tHeaderData hd{};
    // Set in each round, so after the loop it holds the result that ended the walk.
    if ((walk.end = Dll().read_header(h, &hd)) != 0) break;
    int rc = Dll().process(h, operation, const_cast<char*>(dir.c_str()), hd.FileName);
    walk.entries.emplace_back(hd.FileName, rc);
  }
  Dll().close(h);
  return walk;
}

// Damage stays with the entry it is in when that entry has frames of its
// own; frames that peers write without a checksum count as checked only when
// every tar header in them passes; and what follows the end blocks is not
// read as tar, but must be sound zstd.
TEST_F(ReadApi, DamageAndWhatFollowsTheEnd) {
  const std::string big_data = testarchive::RandomBytes(2 * kMiB);
  const Item a = FileItem("a.txt", "first");
  const Item b = FileItem("b.txt", testarchive::TextBytes(5000));
  const Item big = FileItem("big.bin", big_data);
  const Item c = FileItem("c.txt", "last");
  const std::string end = qarvtc::EncodeEnd();
  const std::string zero_block(qarvtc::kTarBlock, '\0');
  // One entry without end blocks, so that entries can be joined in any order and the end added
  // where a case wants it.
  auto tar = [](const Item& item) { return testarchive::TarBytes({item}, false); };
  const auto frames = testarchive::Frames;
  using qarvtc::testframes::PeerFrame;

  // The packer's layout: a frame per small entry, a header frame and a data
  // frame for the big one.
  const std::string frame_a = frames({tar(a)}), frame_c = frames({tar(c)});
  const std::string end_frame = frames({end});
  std::string frame_b = frames({tar(b)});
  // The entry's bytes still decompress to the right data; only the check at the end of its frame
  // fails. The entry must be reported as bad all the same.
  frame_b.back() ^= 0x01;  // its checksum
  // Two frames, so the damage in the second leaves the header readable: big.bin is still listed
  // and only its data fails.
  std::string frames_big = frames({qarvtc::EncodeHeader(big.entry), big_data});
  frames_big[frames_big.size() / 2] ^= 0x10;  // inside the data frame
  std::string bad_end = end_frame;
  // The damage is in the very last byte, so it is found only if everything behind the first end is
  // read through.
  bad_end.back() ^= 0x01;

  // The whole tar in one frame without a checksum, as bsdtar and Python write
  // it; damage turns up as a header that fails its checksum, after the first
  // entry or after the second.
  const std::string peer_tar = tar(a) + tar(b) + tar(c) + end;
  std::string broken_b = peer_tar, broken_c = peer_tar;
  // Byte 10 of the next header lies in its 100-byte name field. The name "b.txt" is shorter than
  // that, so the flip turns a zero into a 1 and the header's sum no longer fits.
  broken_b[tar(a).size() + 10] ^= 0x01;
  // Here the damage comes one entry later: b.txt is still reached and listed, but it fails with
  // a.txt, since both share the unchecked frame with the bad header.
  broken_c[tar(a).size() + tar(b).size() + 10] ^= 0x01;

  const int kBad = E_BAD_DATA;
  using Results = std::vector<std::pair<std::string, int>>;
  const Results abc = {{"a.txt", 0}, {"b.txt", 0}, {"c.txt", 0}};
  // What every case with something after the end expects: c.txt is in the bytes but is never
  // listed, even where the second archive is sound.
  const Results a_only = {{"a.txt", 0}};
  // One table serves all three operations. Testing and extracting must give the results in tested,
  // listing the same names with 0, and the three must end alike.
  const struct {
    const char* what;
    std::string bytes;
    Results tested;  // every entry listed, with its result when tested
    int end;
  } cases[] = {
      {"a damaged small entry between intact ones", frame_a + frame_b + frame_c + end_frame,
       {{"a.txt", 0}, {"b.txt", kBad}, {"c.txt", 0}}, E_END_ARCHIVE},
      {"a damaged large entry between intact ones", frame_a + frames_big + frame_c + end_frame,
       {{"a.txt", 0}, {"big.bin", kBad}, {"c.txt", 0}}, E_END_ARCHIVE},
      {"one frame without a checksum, sound", PeerFrame(peer_tar), abc, E_END_ARCHIVE},
      {"one frame without a checksum, damage after the first entry", PeerFrame(broken_b),
       {{"a.txt", kBad}}, E_BAD_ARCHIVE},
      {"one frame without a checksum, damage after the second entry", PeerFrame(broken_c),
       {{"a.txt", kBad}, {"b.txt", kBad}}, E_BAD_ARCHIVE},
      {"two archives one after the other", frame_a + end_frame + frame_c + end_frame, a_only,
       E_END_ARCHIVE},
      {"two archives from peers one after the other",
       PeerFrame(tar(a) + end) + PeerFrame(tar(c) + end), a_only, E_END_ARCHIVE},
      {"an archive after the end, damaged", frame_a + end_frame + frame_c + bad_end, a_only,
       E_BAD_ARCHIVE},
      {"an archive after the end, cut short", frame_a + end_frame + frame_c.substr(0, 20), a_only,
       E_BAD_ARCHIVE},
      {"a lone end block", frame_a + frames({zero_block}), a_only, E_END_ARCHIVE},
      {"a lone end block in a peer's frame", PeerFrame(tar(a) + zero_block), a_only,
       E_END_ARCHIVE},
      {"one zero block, then an entry", frame_a + frames({zero_block + tar(c)}), a_only,
       E_BAD_ARCHIVE},
      {"a stray newline at the end of the second end block",
       frame_a + frames({end.substr(0, end.size() - 1) + "\n"}), a_only, E_END_ARCHIVE},
      {"garbage after the end", frame_a + end_frame + std::string(300, 'G'), a_only,
       E_BAD_ARCHIVE},
  };
  for (const auto& odd : cases) {
    SCOPED_TRACE(odd.what);
    const std::string arc = tmp_ / "odd.qarv";
    testkit::WriteFile(arc, odd.bytes);
    Results listed;
    // Skipping an entry does not check its data, so listing expects 0 even for those that fail
    // when tested.
    for (const auto& [name, rc] : odd.tested) listed.emplace_back(name, 0);
    FullWalk list = WalkEveryEntry(arc, PK_SKIP, "");
    EXPECT_EQ(list.entries, listed);
    EXPECT_EQ(list.end, odd.end);
    FullWalk test = WalkEveryEntry(arc, PK_TEST, "");
    EXPECT_EQ(test.entries, odd.tested);
    EXPECT_EQ(test.end, odd.end);
    const std::string out = tmp_ / "out\\";
    testkit::MakeDir(tmp_ / "out");
    FullWalk extract = WalkEveryEntry(arc, PK_EXTRACT, out);
    EXPECT_EQ(extract.entries, odd.tested);
    EXPECT_EQ(extract.end, odd.end);
    // Exactly the entries that passed are written, with their bytes.
    std::vector<std::string> written;
    // Results of 0 are the only ones that leave a file. The names are collected in archive order
    // and compared with the folder's list as they stand, so a new case needs its names in the
    // order ListDir returns.
    for (const auto& [name, rc] : odd.tested) {
      if (rc == 0) written.push_back(name);
    }
    EXPECT_EQ(testkit::ListDir(out), written);
    // big.bin is left out because it appears only damaged, and so is never written.
    for (const Item* item : {&a, &b, &c}) {
      if (std::find(written.begin(), written.end(), item->entry.name) != written.end()) {
        EXPECT_EQ(testkit::ReadFile(out + item->entry.name), item->data);
      }
    }
    testkit::RemoveTree(out);
  }
}

// A small entry is read whole and checked before its target is touched: a
// damaged one leaves no new file, and an old file at its target as it was,
// whether the damage is in its own frame or shows only at the end of a frame
// it shares.
TEST_F(ReadApi, DamagedSmallEntryTouchesNoTarget) {
  const auto tar = [](const Item& item) { return testarchive::TarBytes({item}, false); };
  const Item a = FileItem("a.txt", testarchive::TextBytes(5000));
  const Item b = FileItem("b.txt", "after it");
  std::string own = testarchive::Frames({tar(a)});
  own.back() ^= 0x01;  // its checksum
  // No frame checksum here, so the broken header of b.txt is the only sign of damage, and it comes
  // after all the bytes of a.txt.
  std::string shared = tar(a) + tar(b) + qarvtc::EncodeEnd();
  shared[tar(a).size() + 10] ^= 0x01;  // the next header
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"its own frame", own + testarchive::Frames({qarvtc::EncodeEnd()})},
      {"a shared frame", qarvtc::testframes::PeerFrame(shared)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string arc = tmp_ / "bad.qarv";
    testkit::WriteFile(arc, c.bytes);
    testkit::MakeDir(tmp_ / "new");
    testkit::MakeDir(tmp_ / "old");
    testkit::WriteFile(tmp_ / "old\\a.txt", "the old file");
    // The same archive is extracted twice: into an empty folder, where no file may appear, and
    // over an old file, which must keep its contents.
    for (const char* dir : {"new\\", "old\\"}) {
      const FullWalk walk = WalkEveryEntry(arc, PK_EXTRACT, tmp_ / dir);
      // Fatal, because the next line reads the first entry and an empty walk has none.
      ASSERT_FALSE(walk.entries.empty());
      EXPECT_EQ(walk.entries[0], (std::pair<std::string, int>{"a.txt", E_BAD_DATA}));
    }
    EXPECT_TRUE(testkit::ListDir(tmp_ / "new\\").empty());
    // One name only, so no temporary file was left next to the old file either.
    EXPECT_EQ(testkit::ListDir(tmp_ / "old\\"), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(testkit::ReadFile(tmp_ / "old\\a.txt"), "the old file");
    testkit::RemoveTree(tmp_ / "new");
    testkit::RemoveTree(tmp_ / "old");
  }
}

// What peers write besides files and folders, in one frame for the whole
// stream: hard links read their target's bytes (also when the target itself
// is skipped), sparse files come back whole with zeros in their holes,
// incremental dump folders are folders, and symlinks and fifos stay hidden.
TEST_F(ReadApi, PeerEntryKinds) {
  std::string tar = testarchive::TarBytes({FileItem("t.txt", "target data")}, false);
  // Type 1 is a hard link: its header has size 0 and names its target. It is listed with the
  // target's 11 bytes and extracted as a full file.
  tar += testarchive::RawHeader("l.txt", '1', 0, "t.txt");
  // The symbolic link, and below it the fifo of type 6, do not appear in the expected list.
  tar += testarchive::RawHeader("s", '2', 0, "t.txt");
  tar += testarchive::RawHeader("f", '6', 0);
  // The map is pairs of offset and length: 3 bytes at 0 and 2 bytes at 10, in a file of 15. The 5
  // stored bytes "abcde" become "abc", seven zeros, "de" and three zeros. The listed name comes
  // from this record, not from the header below.
  tar += testarchive::PaxHeader(
      {{"GNU.sparse.map", "0,3,10,2"}, {"GNU.sparse.size", "15"}, {"GNU.sparse.name", "holes.bin"}});
  tar += testarchive::RawHeader("GNUSparseFile.0/holes.bin", '0', 5) + "abcde" +
         testarchive::Padding(5);
  // Type D is a folder whose data lists its contents. Those 6 bytes have to be passed over to find
  // the end blocks, and the folder shows size 0 and no trailing slash.
  tar += testarchive::RawHeader("inc/", 'D', 6) + std::string("Yt.txt") + testarchive::Padding(6);
  tar += qarvtc::EncodeEnd();
  std::string arc = tmp_ / "kinds.tar.zst";
  testarchive::WriteFrames(arc, {tar});
  const std::string holes = std::string("abc") + std::string(7, '\0') + "de" + std::string(3, '\0');

  struct Listed {
    std::string name;
    uint64_t size;
    int attr;
  };
  const std::vector<Listed> expected = {
      {"t.txt", 11, WCX_ATTR_ARCHIVE},
      {"l.txt", 11, WCX_ATTR_ARCHIVE},
      {"holes.bin", 15, WCX_ATTR_ARCHIVE},
      {"inc", 0, WCX_ATTR_DIRECTORY},
  };
  // Extract all, then only the link with its target skipped.
  for (bool skip_target : {false, true}) {
    SCOPED_TRACE(skip_target ? "target skipped" : "all extracted");
    std::string out = tmp_ / (skip_target ? "part" : "all");
    testkit::MakeDir(out);
    HANDLE h = Open(arc);
    ASSERT_NE(h, nullptr);
    for (const Listed& want : expected) {
      tHeaderDataEx ex{};
      ASSERT_EQ(Dll().read_header_ex(h, &ex), 0);
      EXPECT_EQ(std::string(ex.FileName), want.name);
      // For the sparse file this is 15, the size with its holes, not the 5 bytes stored.
      EXPECT_EQ(ex.UnpSize, want.size);
      // Entries sharing one frame have no packed size of their own.
      EXPECT_EQ(ex.PackSize, want.size);
      EXPECT_EQ(ex.FileAttr, want.attr);
      std::string target = out + "\\" + want.name;
      // In the second round everything but the link is skipped, so its bytes cannot come from a
      // target extracted earlier.
      int op = skip_target && want.name != "l.txt" ? PK_SKIP : PK_EXTRACT;
      EXPECT_EQ(Dll().process(h, op, nullptr, target.data()), 0) << want.name;
    }
    tHeaderDataEx ex{};
    EXPECT_EQ(Dll().read_header_ex(h, &ex), E_END_ARCHIVE);
    Dll().close(h);
    // Checked in both rounds. In the second there is no t.txt in the folder, so the data must have
    // been read from the archive again.
    EXPECT_EQ(testkit::ReadFile(out + "\\l.txt"), "target data");
    if (!skip_target) {
      EXPECT_EQ(testkit::ReadFile(out + "\\t.txt"), "target data");
      EXPECT_EQ(testkit::ReadFile(out + "\\holes.bin"), holes);
      EXPECT_TRUE(testkit::IsDirectory(out + "\\inc"));
    }
  }
  EXPECT_EQ(WalkArchive(arc, PK_TEST, "").end, E_END_ARCHIVE);
}

// A folder entry extracted is a folder made; one already there is no error.
TEST_F(ReadApi, FolderEntriesAreCreated) {
  std::string arc = tmp_ / "folder.qarv";
  testarchive::MakeArchive(arc, {DirItem("sub")});
  // The first round makes the folder; the second finds it there and must return 0 as well.
  for (int round = 0; round < 2; ++round) {
    HANDLE h = Open(arc);
    ASSERT_NE(h, nullptr);
    tHeaderData hd{};
    ASSERT_EQ(Dll().read_header(h, &hd), 0);
    std::string target = tmp_ / "sub";
    EXPECT_EQ(Dll().process(h, PK_EXTRACT, nullptr, target.data()), 0) << round;
    EXPECT_TRUE(testkit::IsDirectory(target));
    Dll().close(h);
  }
}

// A name the host's record cannot hold as it is may be listed cut, but is
// never extracted under the cut name.
TEST_F(ReadApi, NamesTheHostCannotHoldAreNotExtracted) {
  const std::string long_name(300, 'n');
  // 600 + 1 + 600 = 1,201 characters, more than the 1,024 that the name fields of the extended
  // records hold.
  const std::string very_long = std::string(600, 'd') + "/" + std::string(600, 'e');
  const std::string not_ansi = "\xC4\x80.txt";  // U+0100, which code page 1252 lacks
  std::string arc = tmp_ / "names.qarv";
  testarchive::MakeArchive(arc, {FileItem(long_name, "x"), FileItem(very_long, "y"),
                                 FileItem(not_ansi, "z")});
  // Which header call is used to reach the entry. Each record has its own limits, so the same
  // entry can be extractable after one call and refused after another.
  enum Record { kAnsi, kEx, kExW };
  struct Case {
    const char* what;
    Record record;
    // The entry's index in the archive: 0 is the 300-character name, 1 the very long one, 2 the
    // one outside the code page.
    int entry;
    int result;
  } cases[] = {
      {"300 characters in the 260-byte record", kAnsi, 0, E_SMALL_BUF},
      {"300 characters in the long record", kEx, 0, 0},
      {"1,201 characters in the long record", kEx, 1, E_SMALL_BUF},
      {"1,201 characters in the wide record", kExW, 1, E_SMALL_BUF},
      {"a character the code page lacks", kEx, 2, E_SMALL_BUF},
      {"that character in the wide record", kExW, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = tmp_ / "out";
    testkit::MakeDir(out);
    HANDLE h = Open(arc);
    ASSERT_NE(h, nullptr);
    for (int i = 0; i <= c.entry; ++i) {
      tHeaderData hd{};
      tHeaderDataEx ex{};
      tHeaderDataExW exw{};
      int rc = c.record == kAnsi ? Dll().read_header(h, &hd)
               : c.record == kEx ? Dll().read_header_ex(h, &ex)
                                 : Dll().read_header_ex_w(h, &exw);
      // Reading the header succeeds even when the name does not fit; the refusal comes only when
      // the entry is to be extracted.
      ASSERT_EQ(rc, 0);
    }
    // The target is short and valid in every case, so an E_SMALL_BUF can only come from how the
    // name fitted the record read before.
    std::wstring target = qarvtc::AnsiToWide(out) + L"\\entry";
    EXPECT_EQ(Dll().process_w(h, PK_EXTRACT, nullptr, target.data()), c.result);
    Dll().close(h);
    // A refused entry leaves the folder empty; an accepted one leaves exactly the file "entry".
    EXPECT_EQ(testkit::ListDir(out + "\\").size(), c.result == 0 ? 1u : 0u);
    testkit::RemoveTree(out);
  }
}

TEST_F(ReadApi, AbortThroughTheCallbackLeavesNothing) {
  std::string arc = tmp_ / "abort.qarv";
  testarchive::MakeArchive(arc, {FileItem("big.txt", testarchive::TextBytes(3 * kMiB)),
                                 FileItem("next.txt", "next")});
  testkit::MakeDir(tmp_ / "out");
  const std::string out = tmp_ / "out\\";
  // The recording callback now answers 0, so the first progress call already asks for the abort.
  g_answer = 0;
  for (int op : {PK_TEST, PK_EXTRACT}) {
    HANDLE h = Open(arc);
    ASSERT_NE(h, nullptr);
    // Set for this handle only, and before the header is read, so it is in place when the work
    // starts.
    Dll().set_progress(h, RecordProgress);
    tHeaderData hd{};
    ASSERT_EQ(Dll().read_header(h, &hd), 0);
    EXPECT_EQ(Dll().process(h, op, const_cast<char*>(out.c_str()), hd.FileName), E_EABORTED);
    // For extraction this means that the partly written file is gone, under its own name and under
    // any other.
    EXPECT_TRUE(testkit::ListDir(out).empty());
    // The host may go on with the next entry.
    ASSERT_EQ(Dll().read_header(h, &hd), 0);
    EXPECT_EQ(std::string(hd.FileName), "next.txt");
    Dll().close(h);
  }
  // Shows that the aborts came through the callback; calls from both operations are gathered here.
  EXPECT_FALSE(g_calls.empty());
}

TEST_F(ReadApi, ProgressAtLeastEveryMebibyte) {
  std::string arc = tmp_ / "p.qarv";
  const uint64_t size = 5 * kMiB;
  testarchive::MakeArchive(arc, {FileItem("five.bin", testarchive::TextBytes(size))});
  std::string target = tmp_ / "five.bin";
  // Each call opens the archive anew and writes over the same target, so only the way the callback
  // was set differs between the first two runs.
  auto extract = [&] {
    HANDLE h = Open(arc);
    EXPECT_NE(h, nullptr);
    tHeaderData hd{};
    EXPECT_EQ(Dll().read_header(h, &hd), 0);
    EXPECT_EQ(Dll().process(h, PK_EXTRACT, nullptr, target.data()), 0);
    Dll().close(h);
  };
  auto check = [&] {
    uint64_t total = 0;
    for (const ProgressCall& c : g_calls) {
      // The name reported is the full target path given to ProcessFile, not the name in the
      // archive.
      EXPECT_EQ(c.name, qarvtc::AnsiToWide(target));
      EXPECT_GT(c.size, 0);
      // With at most 1 MiB a call, the 5 MiB file needs five calls or more.
      EXPECT_LE(static_cast<uint64_t>(c.size), kMiB);
      total += static_cast<uint64_t>(c.size);
    }
    // Equal and not just at least: each byte is reported once, so a host can add the sizes up for
    // its progress bar.
    EXPECT_EQ(total, size);
    // Emptied for the next run, whose sizes would otherwise be added to these.
    g_calls.clear();
  };
  // The callback for all handles, set with handle 0 (ANSI) or -1 (wide).
  Dll().set_progress(nullptr, RecordProgress);
  extract();
  check();
  // Removed before the wide callback is set, so the second run's calls can only come through that
  // one.
  Dll().set_progress(nullptr, nullptr);
  Dll().set_progress_w(INVALID_HANDLE_VALUE, RecordProgressW);
  extract();
  check();
  Dll().set_progress_w(nullptr, nullptr);

  // A handle's own callback.
  HANDLE h = Open(arc);
  ASSERT_NE(h, nullptr);
  // Set on the handle after opening and before the first header, the same order as in the abort
  // test.
  Dll().set_progress_w(h, RecordProgressW);
  tHeaderData hd{};
  ASSERT_EQ(Dll().read_header(h, &hd), 0);
  EXPECT_EQ(Dll().process(h, PK_EXTRACT, nullptr, target.data()), 0);
  Dll().close(h);
  check();
}

TEST_F(ReadApi, OpenResults) {
  std::string arc = tmp_ / "o.qarv";
  testarchive::MakeArchive(arc, {FileItem("a", "a")});
  int result = -1;
  EXPECT_EQ(Open(tmp_ / "missing.qarv", PK_OM_LIST, &result), nullptr);
  EXPECT_EQ(result, E_EOPEN);
  EXPECT_EQ(Open(tmp_.path(), PK_OM_LIST, &result), nullptr);  // a folder
  EXPECT_EQ(result, E_EOPEN);
  // The archive is good and only the mode is not one of the known ones, so the error must come
  // from the mode check.
  EXPECT_EQ(Open(arc, 7, &result), nullptr);
  EXPECT_EQ(result, E_NOT_SUPPORTED);
  HANDLE h = Open(arc, PK_OM_LIST, &result);
  EXPECT_NE(h, nullptr);
  EXPECT_EQ(result, 0);
  Dll().close(h);

  // Zeroed, so ArcName is null: this has to end in an ordinary open error.
  tOpenArchiveData od{};
  od.OpenResult = -1;
  EXPECT_EQ(Dll().open(&od), nullptr);  // no name
  EXPECT_EQ(od.OpenResult, E_EOPEN);
  // With no record there is nowhere to put a result; a null handle is all the caller gets.
  EXPECT_EQ(Dll().open(nullptr), nullptr);
  EXPECT_EQ(Dll().open_w(nullptr), nullptr);
}

TEST_F(ReadApi, BadHandlesAndNullPointersAreRefused) {
  std::string arc = tmp_ / "n.qarv";
  testarchive::MakeArchive(arc, {FileItem("a", "a")});
  tHeaderData hd{};
  // A value that no open call returned. The DLL has to recognise the handles it gave out, as
  // following this one as a pointer would crash.
  HANDLE bogus = reinterpret_cast<HANDLE>(0x1234);
  EXPECT_EQ(Dll().read_header(nullptr, &hd), E_NOT_SUPPORTED);
  EXPECT_EQ(Dll().read_header(bogus, &hd), E_NOT_SUPPORTED);
  EXPECT_EQ(Dll().process(bogus, PK_SKIP, nullptr, nullptr), E_NOT_SUPPORTED);
  EXPECT_EQ(Dll().close(bogus), E_ECLOSE);
  // These return nothing to check; the test is that they come back, with a null handle and with a
  // bogus one.
  Dll().set_change_vol(nullptr, nullptr);
  Dll().set_change_vol_w(bogus, nullptr);

  HANDLE h = Open(arc);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Dll().read_header(h, nullptr), E_NOT_SUPPORTED);
  EXPECT_EQ(Dll().read_header_ex(h, nullptr), E_NOT_SUPPORTED);
  EXPECT_EQ(Dll().read_header_ex_w(h, nullptr), E_NOT_SUPPORTED);
  // ProcessFile before any header was read.
  EXPECT_EQ(Dll().process(h, PK_EXTRACT, nullptr, nullptr), E_NOT_SUPPORTED);
  // The archive has a single entry, so success here also shows that the refused calls above did
  // not use it up.
  ASSERT_EQ(Dll().read_header(h, &hd), 0);
  // With both strings null there is no target to create, hence a different error from that for a
  // missing header.
  EXPECT_EQ(Dll().process(h, PK_EXTRACT, nullptr, nullptr), E_ECREATE);
  EXPECT_EQ(Dll().process(h, 99, nullptr, nullptr), E_NOT_SUPPORTED);
  EXPECT_EQ(Dll().close(h), 0);
  EXPECT_EQ(Dll().close(h), E_ECLOSE);  // closed already
}

TEST_F(ReadApi, DetectsArchivesByContent) {
  std::string arc = tmp_ / "named.txt";  // the name does not matter
  testarchive::MakeArchive(arc, {FileItem("a", "a")});
  std::string text = tmp_ / "text.qarv";
  testkit::WriteFile(text, "not an archive");
  // The archive is named .txt and the plain text .qarv, so going by the extension would get both
  // answers wrong.
  EXPECT_TRUE(Dll().can_handle(arc.data()));
  EXPECT_FALSE(Dll().can_handle(text.data()));
  std::string missing = tmp_ / "missing";
  // A file that cannot be opened is simply not an archive; this call has no way to report an
  // error.
  EXPECT_FALSE(Dll().can_handle(missing.data()));
  EXPECT_FALSE(Dll().can_handle(nullptr));
  std::wstring warc = qarvtc::AnsiToWide(arc);
  EXPECT_TRUE(Dll().can_handle_w(warc.data()));
  EXPECT_FALSE(Dll().can_handle_w(nullptr));

  // The options dialog is a Windows dialog of the DLL's own: always offered.
  EXPECT_EQ(Dll().caps(), PK_CAPS_NEW | PK_CAPS_MODIFY | PK_CAPS_MULTIPLE | PK_CAPS_DELETE |
                              PK_CAPS_BY_CONTENT | PK_CAPS_OPTIONS);
  EXPECT_EQ(Dll().background(), BACKGROUND_UNPACK | BACKGROUND_PACK);
}

TEST_F(ReadApi, HandlesOnDifferentThreadsAreIndependent) {
  std::string arc = tmp_ / "mt.qarv";
  const std::string a = testarchive::RandomBytes(3 * kMiB, 7);
  const std::string b = testarchive::TextBytes(2 * kMiB);
  testarchive::MakeArchive(arc, {FileItem("a.bin", a), FileItem("b.txt", b)});
  // Runs on two threads at once. Each has its own handle and its own folder, so all they share is
  // the archive file, which both read, and whatever the DLL keeps for itself.
  auto worker = [&](int index) {
    HANDLE h = Open(arc);
    EXPECT_NE(h, nullptr);
    std::string dir = tmp_.path() + "t" + std::to_string(index);
    CreateDirectoryA(dir.c_str(), nullptr);
    dir += "\\";
    tHeaderData hd{};
    // Ends on any nonzero result, so a walk broken off early is noticed only by the comparison of
    // the files below.
    while (Dll().read_header(h, &hd) == 0) {
      EXPECT_EQ(Dll().process(h, PK_EXTRACT, dir.data(), hd.FileName), 0);
    }
    Dll().close(h);
  };
  std::thread t1(worker, 1), t2(worker, 2);
  // Both threads must be finished before the files are compared, and before the locals that the
  // lambda uses by reference go away.
  t1.join();
  t2.join();
  // Both copies must match both originals, so data mixed between the two handles would show in at
  // least one of them.
  for (const char* dir : {"t1\\", "t2\\"}) {
    EXPECT_TRUE(testkit::ReadFile(tmp_ / (std::string(dir) + "a.bin")) == a);
    EXPECT_TRUE(testkit::ReadFile(tmp_ / (std::string(dir) + "b.txt")) == b);
  }
}

}  // namespace
