/*
 * Tests the path functions in three settings: plain strings, short paths in a temporary folder,
 * and paths beyond MAX_PATH. The string tests run tables of cases through shared Expect helpers,
 * so one table can be checked with different lead-byte tables. The tests on long paths set up and
 * inspect files through helpers that call the W functions directly, so that a mistake in WidePath
 * cannot hide itself. Some tests change the current directory, which the whole process shares, and
 * put it back before they end.
 */
#include "rtl/paths.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "testkit/testkit.h"

namespace rtl {
namespace {

using testing::PrintToString;

// A fixed table lets the double-byte cases run whatever code page the system uses. It covers the
// lead bytes in the cases below, 0x81 and 0x95.
const LeadBytes kCp932 = LeadBytesFromRanges({{0x81, 0x9F}, {0xE0, 0xFC}});

// The two parts joined give the path again: the delimiter stays with the directory and no byte is
// lost.
struct SplitCase {
  std::string path;
  std::string directory;
  std::string file_name;
};

void ExpectSplits(const SplitCase* begin, const SplitCase* end, const LeadBytes& lead) {
  for (const SplitCase* c = begin; c != end; ++c) {
    // PrintToString escapes bytes that cannot be printed, so a failing case with a NUL or a lone
    // lead byte can still be told from the others.
    EXPECT_EQ(DirectoryPart(c->path, lead), c->directory) << PrintToString(c->path);
    EXPECT_EQ(FileNamePart(c->path, lead), c->file_name) << PrintToString(c->path);
  }
}

struct ExtensionCase {
  std::string path;
  std::string changed;
};

void ExpectExtensions(const ExtensionCase* begin, const ExtensionCase* end,
                      const LeadBytes& lead) {
  for (const ExtensionCase* c = begin; c != end; ++c) {
    // The new extension is fixed, so a table lists just the path before and after.
    EXPECT_EQ(ChangeExtension(c->path, ".qarv", lead), c->changed) << PrintToString(c->path);
  }
}

struct TrailingCase {
  std::string path;
  std::string with_delimiter;
};

void ExpectTrailing(const TrailingCase* begin, const TrailingCase* end, const LeadBytes& lead) {
  for (const TrailingCase* c = begin; c != end; ++c) {
    EXPECT_EQ(WithTrailingDelimiter(c->path, lead), c->with_delimiter) << PrintToString(c->path);
  }
}

TEST(Paths, DirectoryAndFileNameParts) {
  // The case with a NUL is built with its length, 5, because a string made from the bare literal
  // would end at the NUL.
  const SplitCase cases[] = {
      {"C:\\data\\report.txt", "C:\\data\\", "report.txt"},
      {"report.txt", "", "report.txt"},
      {"D:report.txt", "D:", "report.txt"},
      {"C:\\data\\", "C:\\data\\", ""},
      {"\\\\server\\share\\f", "\\\\server\\share\\", "f"},
      {"", "", ""},
      // A forward slash is an ordinary byte.
      {"C:\\data/sub/report.txt", "C:\\", "data/sub/report.txt"},
      {"a/b", "", "a/b"},
      // A NUL byte is never a delimiter.
      {std::string("x\\y\0z", 5), "x\\", std::string("y\0z", 3)},
      // In a single-byte code page 0x5C after 0x95 is a backslash.
      {"C:\\\x95\\a.txt", "C:\\\x95\\", "a.txt"},
  };
  ExpectSplits(std::begin(cases), std::end(cases), LeadBytes{});
}

TEST(Paths, ExtensionChange) {
  // In "a.b:c" the colon at index 3 comes after the dot, so nothing is cut. In ".profile" the dot
  // is at index 0, so the whole name goes and just the new extension is left.
  const ExtensionCase cases[] = {
      {"C:\\data\\report.txt", "C:\\data\\report.qarv"},
      {"C:\\data\\archive.tar.gz", "C:\\data\\archive.tar.qarv"},
      // A dot in a directory name is no extension.
      {"C:\\v1.2\\readme", "C:\\v1.2\\readme.qarv"},
      {"C:\\data\\notes.", "C:\\data\\notes.qarv"},
      {"C:\\data\\x.qarv", "C:\\data\\x.qarv"},
      {"D:report.txt", "D:report.qarv"},
      {"D:.txt", "D:.qarv"},
      {"a.b:c", "a.b:c.qarv"},
      {".profile", ".qarv"},
      {"report.txt", "report.qarv"},
      {"", ".qarv"},
      // A slash does not stop the search for the dot.
      {"dir.x/file", "dir.qarv"},
  };
  ExpectExtensions(std::begin(cases), std::end(cases), LeadBytes{});
}

TEST(Paths, TrailingDelimiter) {
  const TrailingCase cases[] = {
      {"C:\\tools\\", "C:\\tools\\"},
      {"C:\\tools", "C:\\tools\\"},
      {"C:", "C:\\"},
      {"", "\\"},
      {"\\", "\\"},
      {"a/", "a/\\"},
      {"C:\\\x95\\", "C:\\\x95\\"},
  };
  // With no lead bytes, 0x95 is a character of its own and the 0x5C after it a real backslash, so
  // that path is already complete.
  ExpectTrailing(std::begin(cases), std::end(cases), LeadBytes{});
}

// Code page 932: the second byte of "\x95\x5C" is 0x5C, the backslash's code,
// and is no delimiter.
const SplitCase kCp932Splits[] = {
    {"C:\\\x95\x5C", "C:\\", "\x95\x5C"},
    {"C:\\\x95\x5C\\a.txt", "C:\\\x95\x5C\\", "a.txt"},
    {"\x95\x5C" "a.txt", "", "\x95\x5C" "a.txt"},
    // A character pair followed by a real backslash.
    {"\x95\x5C\\", "\x95\x5C\\", ""},
    {"\x81\x81\x81\x5C", "", "\x81\x81\x81\x5C"},
    {"\x81\x81\x5C", "\x81\x81\x5C", ""},
    // A lead byte at the very end stands alone.
    {"a\\b\x95", "a\\", "b\x95"},
};
// The literal is in two pieces because a hex escape would otherwise take in the "c" as a further
// digit. The 0x5C belongs to a pair, so the dot at index 1 is the last hit and the name is cut to
// "a"; read as single bytes, the path would keep its dot and get the extension at the end.
const ExtensionCase kCp932Extensions[] = {
    {"a.b\x95\x5C" "c", "a.qarv"},
    {"C:\\\x95\x5C.txt", "C:\\\x95\x5C.qarv"},
};
// The first path ends in the byte 0x5C but not in a delimiter, so one is added. In the last, the
// two 0x81 bytes pair up and leave the 0x5C as a real backslash.
const TrailingCase kCp932Trailing[] = {
    {"C:\\\x95\x5C", "C:\\\x95\x5C\\"},
    {"C:\\\x95\x5C\\", "C:\\\x95\x5C\\"},
    {"\x81\x81\x5C", "\x81\x81\x5C"},
};

// These results need a system code page in which 0x81 and 0x95 are lead bytes, as in 932. The next
// test runs the same tables without that condition.
TEST(PathsCp932, SecondBytesAreNoDelimitersWithTheSystemTable) {
  ExpectSplits(std::begin(kCp932Splits), std::end(kCp932Splits), SystemLeadBytes());
  ExpectExtensions(std::begin(kCp932Extensions), std::end(kCp932Extensions), SystemLeadBytes());
  ExpectTrailing(std::begin(kCp932Trailing), std::end(kCp932Trailing), SystemLeadBytes());
}

TEST(Paths, SecondBytesAreNoDelimitersWithAnExplicitTable) {
  ExpectSplits(std::begin(kCp932Splits), std::end(kCp932Splits), kCp932);
  ExpectExtensions(std::begin(kCp932Extensions), std::end(kCp932Extensions), kCp932);
  ExpectTrailing(std::begin(kCp932Trailing), std::end(kCp932Trailing), kCp932);
}

TEST(Paths, ExistenceTells) {
  testkit::TempDir dir;
  testkit::WriteFile(dir / "f.txt", "x");
  testkit::MakeDir(dir / "sub");
  EXPECT_TRUE(FileExists(dir / "f.txt"));
  EXPECT_FALSE(FileExists(dir / "sub"));
  EXPECT_FALSE(FileExists(dir / "missing"));
  // Windows has no attributes for an empty path, so it counts as missing rather than as the
  // current directory.
  EXPECT_FALSE(FileExists(""));
  EXPECT_TRUE(DirectoryExists(dir / "sub"));
  EXPECT_FALSE(DirectoryExists(dir / "f.txt"));
  EXPECT_FALSE(DirectoryExists(dir / "missing"));
}

TEST(Paths, ClearReadOnlyKeepsOtherAttributesAndCoversDirectories) {
  testkit::TempDir dir;
  std::string file = dir / "f.txt";
  std::string sub = dir / "sub";
  testkit::WriteFile(file, "x");
  testkit::MakeDir(sub);
  // The hidden bit is there to be kept: a version that wrote plain zero or normal attributes would
  // clear it and fail below.
  SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  SetFileAttributesA(sub.c_str(), FILE_ATTRIBUTE_READONLY);

  ClearReadOnly(file);
  ClearReadOnly(sub);
  ClearReadOnly(dir / "missing");

  // The mask leaves out bits the file system sets by itself, such as the archive bit.
  EXPECT_EQ(testkit::Attributes(file) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
            DWORD{FILE_ATTRIBUTE_HIDDEN});
  EXPECT_EQ(testkit::Attributes(sub) & FILE_ATTRIBUTE_READONLY, 0u);
  // Clearing the bit on a missing path must not create anything.
  EXPECT_FALSE(testkit::Exists(dir / "missing"));
}

TEST(Paths, RemoveFileNeverRemovesADirectory) {
  testkit::TempDir dir;
  testkit::WriteFile(dir / "f.txt", "x");
  testkit::MakeDir(dir / "sub");
  EXPECT_TRUE(RemoveFile(dir / "f.txt"));
  EXPECT_FALSE(testkit::Exists(dir / "f.txt"));
  EXPECT_FALSE(RemoveFile(dir / "sub"));
  EXPECT_TRUE(testkit::IsDirectory(dir / "sub"));
  // A missing file gives false too, so the result tells whether this call deleted something.
  EXPECT_FALSE(RemoveFile(dir / "missing"));
}

TEST(Paths, SameFullPathResolvesAgainstTheCurrentDirectoryIgnoringCase) {
  testkit::TempDir dir;
  testkit::MakeDir(dir / "Sub");
  char saved[MAX_PATH];
  // The folder is saved because it belongs to the process. The checks in between use EXPECT, which
  // does not leave the test, so the line that restores it is reached.
  GetCurrentDirectoryA(sizeof saved, saved);
  ASSERT_TRUE(SetCurrentDirectoryA((dir / "Sub").c_str()));

  EXPECT_TRUE(SameFullPath(dir / "Sub\\x.qarv", "x.qarv"));
  EXPECT_TRUE(SameFullPath(dir / "SUB\\.\\X.QARV", "x.qarv"));
  // From Sub, ".." leads back to the temporary folder. None of these files exists; the comparison
  // works on the full path text alone.
  EXPECT_TRUE(SameFullPath(dir / "x.qarv", "..\\x.qarv"));
  EXPECT_FALSE(SameFullPath(dir / "x.qarv", "x.qarv"));
  EXPECT_FALSE(SameFullPath(dir / "Sub\\x.txt", "x.qarv"));

  // This must happen before the TempDir goes out of scope, since Windows does not remove a folder
  // that is the current directory.
  SetCurrentDirectoryA(saved);
}

struct WideCase {
  std::string path;
  std::wstring wide;
};

void ExpectWide(const WideCase* begin, const WideCase* end) {
  for (const WideCase* c = begin; c != end; ++c) {
    EXPECT_EQ(WidePath(c->path), c->wide) << PrintToString(c->path);
  }
}

// Makes C:\windows the current directory while it lives, then restores the
// one before.
class InWindowsFolder {
 public:
  InWindowsFolder() {
    GetCurrentDirectoryA(sizeof saved_, saved_);
    // The expected paths spell this folder in the same lower case and are compared exactly. EXPECT
    // is used because an ASSERT macro cannot stand in a constructor.
    EXPECT_TRUE(SetCurrentDirectoryA("C:\\windows"));
  }
  ~InWindowsFolder() { SetCurrentDirectoryA(saved_); }
  // A copy would restore the directory a second time, perhaps after other code had changed it.
  InWindowsFolder(const InWindowsFolder&) = delete;
  InWindowsFolder& operator=(const InWindowsFolder&) = delete;

 private:
  char saved_[MAX_PATH];
};

TEST(Paths, WidePathExtendsOnlyPathsTooLongForTheAnsiFunctions) {
  InWindowsFolder current;
  // 256 is chosen so that "C:\" and the name make 259 characters, the longest path that is just
  // converted. No file is opened, so it does not matter that the name is too long for NTFS.
  const std::string n(256, 'n');
  const std::wstring wn(256, L'n');
  // The last two cases differ in their "..": a path with "\\?\" comes back untouched and keeps it,
  // while one with "\\.\" is made full, which drops "data\..", and gets no prefix.
  const WideCase cases[] = {
      {"", L""},
      {"C:\\data\\report.txt", L"C:\\data\\report.txt"},
      // Short paths are converted only, never made full.
      {"data\\..\\report.txt", L"data\\..\\report.txt"},
      {"\\\\server\\share\\f", L"\\\\server\\share\\f"},
      // 259 characters, then 260.
      {"C:\\" + n, L"C:\\" + wn},
      {"C:\\" + n + "x", L"\\\\?\\C:\\" + wn + L"x"},
      // Made full: dots resolved and slashes turned into backslashes, which
      // the system no longer does once the prefix is there.
      {"C:\\data\\.\\..\\" + n + "/f.txt", L"\\\\?\\C:\\" + wn + L"\\f.txt"},
      {"\\\\server\\share\\" + n, L"\\\\?\\UNC\\server\\share\\" + wn},
      {"//server/share/" + n, L"\\\\?\\UNC\\server\\share\\" + wn},
      // Relative to the current directory and to the current drive's root.
      {"data\\" + n, L"\\\\?\\C:\\windows\\data\\" + wn},
      {"\\data\\" + n, L"\\\\?\\C:\\data\\" + wn},
      // Already in the extended form.
      {"\\\\?\\C:\\data\\..\\" + n, L"\\\\?\\C:\\data\\..\\" + wn},
      {"\\\\.\\C:\\data\\..\\" + n, L"\\\\.\\C:\\" + wn},
  };
  ExpectWide(std::begin(cases), std::end(cases));
}

// The ANSI functions' limit counts UTF-16 characters, not bytes: 257
// double-byte characters are 514 bytes.
TEST(PathsCp932, WidePathCountsCharactersNotBytes) {
  InWindowsFolder current;
  std::string a;
  // In code page 932 these two bytes are the single character U+3042. The first case is thus 259
  // characters in 515 bytes and must stay unprefixed; a count of bytes would treat it as too long.
  for (int i = 0; i < 256; ++i) a += "\x82\xA0";
  const std::wstring wa(256, L'\x3042');
  const WideCase cases[] = {
      {"C:\\" + a, L"C:\\" + wa},
      {"C:\\" + a + "\x82\xA0", L"\\\\?\\C:\\" + wa + L"\x3042"},
  };
  ExpectWide(std::begin(cases), std::end(cases));
}

// The extended form of a full path, built here without WidePath.
std::wstring Extended(const std::string& full) {
  // The byte count is room enough, as the conversion gives no more UTF-16 characters than there
  // are bytes; the string is then cut to the number written. The path must already be full and use
  // backslashes, because Windows does not tidy it behind this prefix.
  std::wstring wide(full.size(), L'\0');
  wide.resize(MultiByteToWideChar(CP_ACP, 0, full.data(), static_cast<int>(full.size()),
                                  wide.data(), static_cast<int>(wide.size())));
  return L"\\\\?\\" + wide;
}

// Reads attributes without ReadAttributes, so the tests have a second opinion on what is on the
// disk.
DWORD LongAttributes(const std::string& path) {
  return GetFileAttributesW(Extended(path).c_str());
}

void LongWrite(const std::string& path) {
  // CREATE_ALWAYS leaves an empty file, whether or not one was there. The handle is closed at
  // once, as a share mode of 0 would keep other opens out.
  HANDLE h = CreateFileW(Extended(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  // A failed ASSERT leaves just this helper; the calling test carries on with the failure
  // recorded.
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << "cannot create " << path << " (Windows error "
                                     << GetLastError() << ")";
  CloseHandle(h);
}

// Removes a folder of any length and everything below it.
void LongRemoveTree(const std::string& dir) {
  WIN32_FIND_DATAW fd;
  // The folder name must end with a backslash, since the "*" and the child names are put straight
  // after it.
  HANDLE find = FindFirstFileW((Extended(dir) + L"*").c_str(), &fd);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = fd.cFileName;
      // These entries stand for the folder itself and its parent, not for children to delete.
      if (name == L"." || name == L"..") continue;
      std::wstring child = Extended(dir) + name;
      // A read-only entry could refuse to be deleted, and the tests set that bit on a file and a
      // folder.
      SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        // Each wide character is cut down to one char, which is right for ASCII names such as
        // those the tests create.
        std::string narrow(name.begin(), name.end());
        LongRemoveTree(dir + narrow + "\\");
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(find, &fd));
    // The search handle is closed before the folder is removed, because an open one holds on to
    // it. RemoveDirectoryW takes just an empty folder, hence the children first.
    FindClose(find);
  }
  RemoveDirectoryW(Extended(dir).c_str());
}

// A folder two levels of 150 characters below a temporary folder, so that
// every path in it is longer than MAX_PATH. TempDir cannot remove what is in
// it, so the fixture does.
class PathsInALongFolder : public testing::Test {
 protected:
  // The two levels add 302 characters with their backslashes, which is past 260 wherever the
  // temporary folder lies. One level could not do it, as a single name may have at most 255.
  PathsInALongFolder() : top_(temp_ / std::string(150, 'a') + "\\") {
    long_ = top_ + std::string(150, 'b') + "\\";
    // The order matters: CreateDirectoryW makes one level at a time, so top_ must exist before
    // long_.
    for (const std::string& dir : {top_, long_}) {
      EXPECT_TRUE(CreateDirectoryW(Extended(dir).c_str(), nullptr))
          << dir << " (Windows error " << GetLastError() << ")";
    }
  }
  // The body of a destructor runs before the members are destroyed, so the long tree is gone when
  // temp_ removes its own folder.
  ~PathsInALongFolder() override { LongRemoveTree(top_); }

  std::string Short(const std::string& name) const { return temp_ / name; }
  std::string Long(const std::string& name) const { return long_ + name; }

 private:
  // Declared before top_, because members are initialised in this order and top_ is built from
  // temp_.
  testkit::TempDir temp_;
  std::string top_, long_;
};

TEST_F(PathsInALongFolder, ExistenceTells) {
  LongWrite(Long("f.txt"));
  ASSERT_TRUE(CreateDirectoryW(Extended(Long("sub")).c_str(), nullptr));
  // Makes sure the test takes the route through the W functions; with a shorter path it would
  // repeat the earlier test.
  ASSERT_GE(Long("f.txt").size(), std::size_t{MAX_PATH});
  EXPECT_TRUE(FileExists(Long("f.txt")));
  EXPECT_FALSE(FileExists(Long("sub")));
  EXPECT_FALSE(FileExists(Long("missing")));
  EXPECT_TRUE(DirectoryExists(Long("sub")));
  EXPECT_FALSE(DirectoryExists(Long("f.txt")));
  EXPECT_FALSE(DirectoryExists(Long("missing")));
  EXPECT_EQ(ReadAttributes(Long("f.txt")), LongAttributes(Long("f.txt")));
  EXPECT_EQ(ReadAttributes(Long("missing")), DWORD{INVALID_FILE_ATTRIBUTES});
}

TEST_F(PathsInALongFolder, ClearReadOnlyKeepsOtherAttributesAndCoversDirectories) {
  LongWrite(Long("f.txt"));
  ASSERT_TRUE(CreateDirectoryW(Extended(Long("sub")).c_str(), nullptr));
  // The bits are set with WriteAttributes, which tests its long form as well.
  ASSERT_TRUE(WriteAttributes(Long("f.txt"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(WriteAttributes(Long("sub"), FILE_ATTRIBUTE_READONLY));
  // Proves through the separate helper that the bit was really set; otherwise the checks after
  // ClearReadOnly could pass without any work done.
  ASSERT_EQ(LongAttributes(Long("f.txt")) & FILE_ATTRIBUTE_READONLY,
            DWORD{FILE_ATTRIBUTE_READONLY});

  ClearReadOnly(Long("f.txt"));
  ClearReadOnly(Long("sub"));
  ClearReadOnly(Long("missing"));

  EXPECT_EQ(LongAttributes(Long("f.txt")) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
            DWORD{FILE_ATTRIBUTE_HIDDEN});
  EXPECT_EQ(LongAttributes(Long("sub")) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(LongAttributes(Long("missing")), DWORD{INVALID_FILE_ATTRIBUTES});
}

TEST_F(PathsInALongFolder, RemoveFileNeverRemovesADirectory) {
  LongWrite(Long("f.txt"));
  ASSERT_TRUE(CreateDirectoryW(Extended(Long("sub")).c_str(), nullptr));
  EXPECT_TRUE(RemoveFile(Long("f.txt")));
  EXPECT_EQ(LongAttributes(Long("f.txt")), DWORD{INVALID_FILE_ATTRIBUTES});
  EXPECT_FALSE(RemoveFile(Long("sub")));
  // Equality with the one bit shows that the folder is still there and that its attributes were
  // not touched by the refusal.
  EXPECT_EQ(LongAttributes(Long("sub")), DWORD{FILE_ATTRIBUTE_DIRECTORY});
  EXPECT_FALSE(RemoveFile(Long("missing")));
}

// The second name of the old file and its way back work between a short and a
// long name, in either direction: a link never replaces what is there, a move
// over does.
TEST_F(PathsInALongFolder, LinkFileAndMoveOverFileTakeShortAndLongNames) {
  struct NameCase {
    std::string from, to;
  };
  const NameCase cases[] = {
      {Short("f.txt"), Short("g.txt")},
      {Short("f.txt"), Long("g.txt")},
      {Long("f.txt"), Short("g.txt")},
      {Long("f.txt"), Long("g.txt")},
  };
  // A round ends with both names free, which the next one needs because the cases share files.
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    LongWrite(c.from);
    EXPECT_TRUE(LinkFile(c.from, c.to));
    // The second try finds the link made by the first. The error code is read straight after it,
    // before another call can replace it.
    EXPECT_FALSE(LinkFile(c.from, c.to));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ALREADY_EXISTS});
    // Deleting one name leaves the file itself, which still has the other.
    EXPECT_TRUE(RemoveFile(c.from));
    EXPECT_NE(LongAttributes(c.to), DWORD{INVALID_FILE_ATTRIBUTES}) << "the file under its link";

    // This is a new file, while c.to still names the old one, so the move below has something to
    // replace.
    LongWrite(c.from);
    EXPECT_TRUE(MoveOverFile(c.from, c.to));
    EXPECT_EQ(LongAttributes(c.from), DWORD{INVALID_FILE_ATTRIBUTES});
    EXPECT_NE(LongAttributes(c.to), DWORD{INVALID_FILE_ATTRIBUTES});
    EXPECT_TRUE(RemoveFile(c.to));
    // By now the source has been moved away, so the move fails.
    EXPECT_FALSE(MoveOverFile(c.from, c.to));
  }
}

TEST_F(PathsInALongFolder, SameFullPathComparesLongPaths) {
  std::string b(150, 'b');
  // The second path climbs from the inner folder to top_ and goes down into the same folder again;
  // the "." and the upper case make no difference.
  EXPECT_TRUE(SameFullPath(Long("x.qarv"), Long("..\\" + b + "\\.\\X.QARV")));
  EXPECT_FALSE(SameFullPath(Long("x.qarv"), Long("..\\x.qarv")));
  // The long path is made full by the W function and the short one by the A function; both arrive
  // as UTF-16, so they can be compared.
  EXPECT_FALSE(SameFullPath(Long("x.qarv"), Short("x.qarv")));
}

}  // namespace
}  // namespace rtl
