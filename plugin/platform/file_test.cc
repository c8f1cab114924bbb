/*
 * Checks the file layer against the real disk: handles with sequential and offset reads and
 * writes, temporary files with their moves and clean-up, and the path helpers. Tests that need
 * files work in a TempDir of their own and compare results with a second route, such as
 * testkit::ReadFile or a direct Win32 call, so that an error in the layer cannot hide itself.
 * Failures are judged by the return value together with GetLastError or a read code. Scopes matter
 * here: several tests end a block so that a destructor acts before the next check.
 */
#include "plugin/platform/file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "plugin/archive/testing/test_data.h"
#include "testkit/testkit.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

// Each char becomes one wchar_t with no code page involved, so Wide and Narrow undo each other for
// ASCII paths, which is what the names in these tests are.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

TEST(FileTest, WritesSeeksAndReadsBack) {
  testkit::TempDir dir;
  const std::string path = dir / "data.bin";
  // 3 * 1048576 + 17 = 3145745 bytes, an odd count: a write done in even-sized blocks has to end
  // with a short one.
  const std::string bytes = testdata::RandomBytes((3 << 20) + 17);
  File f;
  ASSERT_TRUE(f.CreateNew(Wide(path)));
  ASSERT_TRUE(f.WriteAll(bytes.data(), bytes.size()));
  uint64_t size = 0, at = 0;
  ASSERT_TRUE(f.Size(&size));
  EXPECT_EQ(size, bytes.size());
  ASSERT_TRUE(f.Tell(&at));
  EXPECT_EQ(at, bytes.size());

  // A move hands the handle over and leaves the source closed.
  File g = std::move(f);
  EXPECT_FALSE(f.is_open());
  // The write left the position at the end, so reading back needs this seek. It also shows that a
  // handle from CreateNew can read as well as write.
  ASSERT_TRUE(g.Seek(1000));
  std::string back(5000, '\0');
  size_t got = 0;
  ASSERT_EQ(g.ReadSome(back.data(), back.size(), &got), 0);
  EXPECT_EQ(back.substr(0, got), bytes.substr(1000, got));
  EXPECT_EQ(got, back.size());
  // At the end of the file a read succeeds with a count of 0. That pair is how a caller tells the
  // end from a failure, which gives a non-zero code.
  ASSERT_TRUE(g.Seek(bytes.size()));
  ASSERT_EQ(g.ReadSome(back.data(), back.size(), &got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(g.Flush());
  EXPECT_TRUE(g.Close());
  EXPECT_FALSE(g.is_open());
  EXPECT_EQ(testkit::ReadFile(path), bytes);

  File r;
  ASSERT_TRUE(r.OpenRead(Wide(path)));
  // Ten bytes more than the file holds: one call must deliver the whole file and report the
  // shorter count, not fail because the buffer was not filled.
  std::string all(bytes.size() + 10, '\0');
  ASSERT_EQ(r.ReadSome(all.data(), all.size(), &got), 0);
  EXPECT_EQ(all.substr(0, got), bytes);
}

TEST(FileTest, ReadsAtAnOffset) {
  testkit::TempDir dir;
  const std::string path = dir / "data.bin";
  const std::string bytes = testdata::RandomBytes(100000);
  testkit::WriteFile(path, bytes);
  File f;
  ASSERT_TRUE(f.OpenRead(Wide(path)));
  struct Case {
    uint64_t offset;
    size_t want;
    size_t expect;
  };
  // At 99990 only 10 of the 18 bytes wanted are left before 100000, and at 100000 none. The last
  // offset is 2^32 + 5: cut to 32 bits it would become 5 and return 18 bytes, so the expected 0
  // proves that the high half is used.
  for (const Case& c : {Case{0, 3, 3}, Case{77777, 18, 18}, Case{99990, 18, 10},
                        Case{100000, 18, 0}, Case{(uint64_t{1} << 32) + 5, 18, 0}}) {
    SCOPED_TRACE(c.offset);
    std::string back(c.want, '\0');
    for (bool shared : {false, true}) {
      SCOPED_TRACE(shared ? "ReadAtShared" : "ReadAt");
      // 99 is none of the expected counts, so a call that left the count unset would show, also in
      // the rows that expect 0.
      size_t got = 99;
      ASSERT_EQ(shared ? f.ReadAtShared(c.offset, back.data(), back.size(), &got)
                       : f.ReadAt(c.offset, back.data(), back.size(), &got),
                0);
      ASSERT_EQ(got, c.expect);
      // substr throws when its start lies past the end of the string, as 2^32 + 5 does, so the
      // bytes are compared only when some came back.
      if (got > 0) {
        EXPECT_EQ(back.substr(0, got), bytes.substr(static_cast<size_t>(c.offset), got));
      }
    }
  }
}

// Fails every read while it lives.
class FailReads : public FileFaults {
 public:
  // The hook is set apart from any File object, so it also reaches files that were opened before
  // it. The destructor must clear it, or later tests would call into a dead object.
  FailReads() { SetFileFaults(this); }
  ~FailReads() override { SetFileFaults(nullptr); }
  bool Allow(FileOp op) override { return op != FileOp::kRead; }
};

// Every way of reading gives E_EREAD and nothing when the read fails, so that
// a caller passes the code on as a failed read, never as the end of the file.
TEST(FileTest, FailedReadsGiveEREAD) {
  testkit::TempDir dir;
  const std::string path = dir / "data.bin";
  testkit::WriteFile(path, "some bytes");
  File f;
  ASSERT_TRUE(f.OpenRead(Wide(path)));
  // Installed after the open, and destroyed before `f` because locals go in reverse order, so the
  // file closes with the hook already gone.
  FailReads fail;
  char back[4];
  size_t got = 99;
  EXPECT_EQ(f.ReadSome(back, sizeof back, &got), E_EREAD);
  EXPECT_EQ(got, 0u);
  got = 99;
  EXPECT_EQ(f.ReadAt(2, back, sizeof back, &got), E_EREAD);
  EXPECT_EQ(got, 0u);
  got = 99;
  EXPECT_EQ(f.ReadAtShared(2, back, sizeof back, &got), E_EREAD);
  EXPECT_EQ(got, 0u);
}

// Threads reading one open file at their own offsets each get their bytes.
TEST(FileTest, ThreadsReadAtSharedOffsetsOfOneFile) {
  testkit::TempDir dir;
  const std::string path = dir / "data.bin";
  const std::string bytes = testdata::RandomBytes(1 << 20);
  testkit::WriteFile(path, bytes);
  File f;
  ASSERT_TRUE(f.OpenRead(Wide(path)));
  std::atomic<int> wrong{0};
  // Reads one 4096-byte block and skips the next. Started at 0 and 4096, the two threads take
  // alternate blocks, 128 each of the 256 in the file, so a read that used the other thread's
  // offset would return different bytes.
  auto reader = [&](size_t start) {
    std::string back(4096, '\0');
    for (size_t at = start; at + back.size() <= bytes.size(); at += 2 * back.size()) {
      size_t got = 0;
      if (f.ReadAtShared(at, back.data(), back.size(), &got) != 0 || got != back.size() ||
          back != bytes.substr(at, got)) {
        // Threads only count mismatches; the main thread checks the total after both joins, which
        // also keeps the captured locals alive long enough.
        ++wrong;
      }
    }
  };
  std::thread a(reader, 0), b(reader, 4096);
  a.join();
  b.join();
  EXPECT_EQ(wrong, 0);
}

TEST(FileTest, WritesAtOffsets) {
  testkit::TempDir dir;
  const std::string path = dir / "data.bin";
  const std::string bytes = testdata::RandomBytes(70000);
  File f;
  ASSERT_TRUE(f.CreateNew(Wide(path)));
  // The second half first: the file grows to fit it, then the first half
  // fills the front.
  ASSERT_TRUE(f.WriteAt(30000, bytes.data() + 30000, bytes.size() - 30000));
  ASSERT_TRUE(f.WriteAt(0, bytes.data(), 30000));
  EXPECT_TRUE(f.Close());
  EXPECT_EQ(testkit::ReadFile(path), bytes);
}

TEST(FileTest, OpenErrorsTellWhy) {
  testkit::TempDir dir;
  testkit::WriteFile(dir / "taken", "x");
  File f;
  EXPECT_FALSE(f.CreateNew(Wide(dir / "taken")));
  // The error code is read straight after the failed call, since another Win32 call in between
  // could replace it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(testkit::ReadFile(dir / "taken"), "x");
  EXPECT_FALSE(f.OpenRead(Wide(dir / "missing")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(f.is_open());
  // Closing a File that holds nothing counts as success, so callers may close without asking
  // is_open first.
  EXPECT_TRUE(f.Close());
}

TEST(FileTest, SetWriteTime) {
  testkit::TempDir dir;
  File f;
  ASSERT_TRUE(f.CreateNew(Wide(dir / "t")));
  const uint64_t when = 133000000001234567ull;  // 2022, with 100 ns digits
  ASSERT_TRUE(f.SetWriteTime(when));
  ASSERT_TRUE(f.Close());
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW(Wide(dir / "t").c_str(), GetFileExInfoStandard, &data));
  // FILETIME comes in two 32-bit halves. The high one is widened before the shift, as a 32-bit
  // value cannot be shifted by 32. The last digit of `when` is not zero, so rounding to a coarser
  // unit would show.
  EXPECT_EQ(uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32 | data.ftLastWriteTime.dwLowDateTime,
            when);
}

TEST(FileTest, FreshNameIsUnusedAndInTheFolder) {
  testkit::TempDir dir;
  const std::wstring wdir = Wide(dir.path());
  std::wstring a = FreshName(wdir, L"~stem");
  std::wstring b = FreshName(wdir, L"~stem");
  // No file was created under the first name, so the names must differ by themselves and not
  // because the first was found taken.
  EXPECT_NE(a, b);
  for (const std::wstring& name : {a, b}) {
    EXPECT_EQ(name.rfind(wdir + L"~stem", 0), 0u);
    EXPECT_EQ(DirectoryOf(name), wdir);
    EXPECT_EQ(GetFileAttributesW(name.c_str()), INVALID_FILE_ATTRIBUTES);
  }
  File f;
  EXPECT_TRUE(f.CreateNew(a));
}

TEST(FileTest, TempFileIsRemovedUnlessMoved) {
  testkit::TempDir dir;
  const std::wstring wdir = Wide(dir.path());
  std::wstring dropped, replaced;
  {
    TempFile temp;
    ASSERT_TRUE(temp.Create(wdir, L"~drop"));
    dropped = temp.path();
    EXPECT_EQ(dropped.rfind(wdir + L"~drop", 0), 0u);
    // The file is left open on purpose: leaving the scope has to remove it even so.
    ASSERT_TRUE(temp.file().WriteAll("half", 4));
    EXPECT_NE(GetFileAttributesW(dropped.c_str()), INVALID_FILE_ATTRIBUTES);
  }
  EXPECT_EQ(GetFileAttributesW(dropped.c_str()), INVALID_FILE_ATTRIBUTES);
  {
    // A second Create removes the first file, one that did not move.
    TempFile temp;
    ASSERT_TRUE(temp.Create(wdir, L"~again"));
    replaced = temp.path();
    ASSERT_TRUE(temp.Create(wdir, L"~again"));
    EXPECT_NE(temp.path(), replaced);
    EXPECT_EQ(GetFileAttributesW(replaced.c_str()), INVALID_FILE_ATTRIBUTES);
  }

  TempFile missing;
  // A missing folder gives ERROR_PATH_NOT_FOUND, unlike the ERROR_FILE_NOT_FOUND of a missing file
  // in a folder that exists.
  EXPECT_FALSE(missing.Create(Wide(dir / "absent\\"), L"~x"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(missing.file().is_open());
}

// Moves over a file, to a free name, and refused where a file is: the file
// that moved stays; one that could not move is still removed at the end.
TEST(FileTest, TempFileMoves) {
  testkit::TempDir dir;
  const std::wstring wdir = Wide(dir.path());
  testkit::WriteFile(dir / "old", "old");
  const struct {
    const char* to;
    bool replace;
    bool moves;
  } cases[] = {
      {"old", true, true},
      {"absent", true, true},
      {"fresh", false, true},
      {"taken", false, false},
  };
  testkit::WriteFile(dir / "taken", "taken");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    std::wstring temp_path;
    {
      TempFile temp;
      ASSERT_TRUE(temp.Create(wdir, L"~move"));
      temp_path = temp.path();
      ASSERT_TRUE(temp.file().WriteAll("new bytes", 9));
      ASSERT_TRUE(temp.file().Close());
      const std::wstring to = Wide(dir / c.to);
      EXPECT_EQ(c.replace ? temp.MoveOver(to) : temp.MoveToNew(to, true), c.moves);
    }
    // "taken" holds its own name as content, so in the refused row `c.to` is also the text that
    // must have survived.
    EXPECT_EQ(testkit::ReadFile(dir / c.to), c.moves ? "new bytes" : c.to);
    // Gone either way: a successful move took the file from this path, and after a refused one the
    // destructor at the end of the block removed it.
    EXPECT_EQ(GetFileAttributesW(temp_path.c_str()), INVALID_FILE_ATTRIBUTES);
  }
}

// The clean-up of leftovers takes a temporary file nobody holds, and never
// one whose maker holds it, also after the maker has closed it to move it.
TEST(FileTest, StaleTempsGoHeldOnesStay) {
  testkit::TempDir dir;
  const std::wstring wdir = Wide(dir.path());
  // The name comes from FreshName but the file is written by other means, so it looks like a
  // temporary file while no TempFile holds it.
  const std::wstring leftover = FreshName(wdir, L"");
  testkit::WriteFile(Narrow(leftover), "left by a killed run");
  TempFile open, closed;
  ASSERT_TRUE(open.Create(wdir, L""));
  ASSERT_TRUE(closed.Create(wdir, L""));
  ASSERT_TRUE(closed.file().WriteAll("done", 4));
  ASSERT_TRUE(closed.file().Close());

  RemoveStaleTemps(wdir, L"");
  EXPECT_FALSE(testkit::Exists(Narrow(leftover)));
  EXPECT_TRUE(testkit::Exists(Narrow(open.path())));
  ASSERT_TRUE(testkit::Exists(Narrow(closed.path())));
  ASSERT_TRUE(closed.MoveOver(Wide(dir / "target")));
  EXPECT_EQ(testkit::ReadFile(dir / "target"), "done");
}

TEST(FileTest, DirectoryOf) {
  // The separator stays on the result, so folder and name can simply be joined again. A bare name
  // gives an empty folder, and "C:name" keeps "C:" because it is relative to that drive's current
  // folder.
  const struct {
    const wchar_t* path;
    const wchar_t* dir;
  } cases[] = {
      {L"C:\\a\\b.qarv", L"C:\\a\\"}, {L"C:\\b.qarv", L"C:\\"}, {L"a/b/c", L"a/b/"},
      {L"name", L""},                 {L"C:name", L"C:"},       {L"\\\\srv\\share\\x", L"\\\\srv\\share\\"},
      {L"dir\\", L"dir\\"},           {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(DirectoryOf(c.path), c.dir) << c.path;
}

TEST(FileTest, FileNamePart) {
  // The other half of DirectoryOf: what follows the last separator of either kind, so "a\b/c"
  // gives "c" and a path ending in a separator gives nothing.
  const struct {
    const wchar_t* path;
    const wchar_t* name;
  } cases[] = {
      {L"C:\\a\\b.qarv", L"b.qarv"}, {L"a/b/c", L"c"}, {L"a\\b/c", L"c"}, {L"name", L"name"},
      {L"dir\\", L""},                {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(FileNamePart(c.path), c.name) << c.path;
}

TEST(FileTest, FullPathResolvesAgainstTheCurrentFolder) {
  testkit::TempDir dir;
  wchar_t saved[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, saved), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(Wide(dir.path()).c_str()));
  const std::wstring here = FullPath(L".");
  EXPECT_EQ(FullPath(L"sub\\..\\x.qarv"), here + L"\\x.qarv");
  EXPECT_EQ(FullPath(here + L"\\x.qarv"), here + L"\\x.qarv");
  // The current folder belongs to the whole process, and Windows will not delete a folder that is
  // in use as one, so it is put back before `dir` goes. The checks above are EXPECTs, which let a
  // failing run still get here.
  EXPECT_TRUE(SetCurrentDirectoryW(saved));
  EXPECT_EQ(FullPath(L""), L"");  // GetFullPathNameW refuses it
}

// The file a path leads to, in the form the path was given: a file names
// itself; where nothing is yet, its folder with the name; a "\\?\" path
// keeps its prefix.
TEST(FileTest, ResolvedPath) {
  testkit::TempDir dir;
  testkit::WriteFile(dir / "there.qarv", "x");
  // The expected paths are built on the resolved folder, as the temporary folder may itself be
  // reached through a link or a short name.
  const std::wstring folder = ResolvedPath(Wide(dir.path()));
  ASSERT_FALSE(folder.empty());
  const std::wstring there = FolderPrefix(folder) + L"there.qarv";
  const std::wstring absent = FolderPrefix(folder) + L"absent.qarv";
  const struct {
    const char* what;
    std::wstring path, resolved;
  } cases[] = {
      {"a file", Wide(dir / "there.qarv"), there},
      {"nothing there yet", Wide(dir / "absent.qarv"), absent},
      {"a prefixed path", L"\\\\?\\" + Wide(dir / "there.qarv"), L"\\\\?\\" + there},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ResolvedPath(FullPath(c.path)), c.resolved);
  }
}

}  // namespace
}  // namespace qarvtc
