#include "rtl/paths.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "testkit/testkit.h"

namespace rtl {
namespace {

using testing::PrintToString;

const LeadBytes kCp932 = LeadBytesFromRanges({{0x81, 0x9F}, {0xE0, 0xFC}});

struct SplitCase {
  std::string path;
  std::string directory;
  std::string file_name;
};

void ExpectSplits(const SplitCase* begin, const SplitCase* end, const LeadBytes& lead) {
  for (const SplitCase* c = begin; c != end; ++c) {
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
const ExtensionCase kCp932Extensions[] = {
    {"a.b\x95\x5C" "c", "a.qarv"},
    {"C:\\\x95\x5C.txt", "C:\\\x95\x5C.qarv"},
};
const TrailingCase kCp932Trailing[] = {
    {"C:\\\x95\x5C", "C:\\\x95\x5C\\"},
    {"C:\\\x95\x5C\\", "C:\\\x95\x5C\\"},
    {"\x81\x81\x5C", "\x81\x81\x5C"},
};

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
  SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  SetFileAttributesA(sub.c_str(), FILE_ATTRIBUTE_READONLY);

  ClearReadOnly(file);
  ClearReadOnly(sub);
  ClearReadOnly(dir / "missing");

  EXPECT_EQ(testkit::Attributes(file) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
            DWORD{FILE_ATTRIBUTE_HIDDEN});
  EXPECT_EQ(testkit::Attributes(sub) & FILE_ATTRIBUTE_READONLY, 0u);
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
  EXPECT_FALSE(RemoveFile(dir / "missing"));
}

TEST(Paths, SameFullPathResolvesAgainstTheCurrentDirectoryIgnoringCase) {
  testkit::TempDir dir;
  testkit::MakeDir(dir / "Sub");
  char saved[MAX_PATH];
  GetCurrentDirectoryA(sizeof saved, saved);
  ASSERT_TRUE(SetCurrentDirectoryA((dir / "Sub").c_str()));

  EXPECT_TRUE(SameFullPath(dir / "Sub\\x.qarv", "x.qarv"));
  EXPECT_TRUE(SameFullPath(dir / "SUB\\.\\X.QARV", "x.qarv"));
  EXPECT_TRUE(SameFullPath(dir / "x.qarv", "..\\x.qarv"));
  EXPECT_FALSE(SameFullPath(dir / "x.qarv", "x.qarv"));
  EXPECT_FALSE(SameFullPath(dir / "Sub\\x.txt", "x.qarv"));

  SetCurrentDirectoryA(saved);
}

}  // namespace
}  // namespace rtl
