// A changed archive stays the archive its user had: the new file takes the
// old one's permissions and owner (POSIX) or marks (Windows), and an archive
// reached through a symbolic link is changed where the link leads, the link
// left as it was.
#include "plugin/archive/ops/rewrite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "plugin/archive/entries/archive_reader.h"
#include "plugin/archive/ops/delete.h"
#include "plugin/archive/ops/pack.h"
#include "plugin/archive/tar/names.h"
#include "testkit/files.h"
#include "wcxhead.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qarvtc {
namespace {

// Packs src/<name> (made with these bytes) into the archive at `archive`.
int PackOne(const std::string& dir, const std::string& archive, const std::string& name) {
  if (!testkit::IsDirectory(dir + "src")) testkit::MakeDir(dir + "src");
  testkit::WriteFile(dir + "src/" + name, "bytes of " + name);
  PackRequest request;
  request.archive = AnsiToWide(archive);
  request.src_path = AnsiToWide(dir + "src/");
  request.names = {AnsiToWide(name)};
  Progress progress;
  return Pack(request, CompressionSettings{3, 1}, progress);
}

int DeleteOne(const std::string& archive, const std::string& name) {
  Progress progress;
  return DeleteEntries(AnsiToWide(archive), {AnsiToWide(name)}, CompressionSettings{3, 1},
                       progress);
}

std::set<std::string> Names(const std::string& archive) {
  std::set<std::string> names;
  ArchiveReader reader;
  EXPECT_EQ(0, reader.Open(AnsiToWide(archive)));
  TarEntry entry;
  while (reader.Next(&entry) == 0) names.insert(entry.name);
  return names;
}

// An archive of "old.txt" and "other.txt" at path.
void MakeArchive(const std::string& dir, const std::string& path) {
  ASSERT_EQ(0, PackOne(dir, path, "old.txt"));
  ASSERT_EQ(0, PackOne(dir, path, "other.txt"));
}

struct Change {
  const char* what;
  bool adds;  // makes an archive where there is none
  int (*run)(const std::string& dir, const std::string& archive);
  std::set<std::string> after;
};

const Change kChanges[] = {
    {"a file added", true,
     [](const std::string& dir, const std::string& archive) {
       return PackOne(dir, archive, "new.txt");
     },
     {"new.txt", "old.txt", "other.txt"}},
    {"a file deleted", false,
     [](const std::string&, const std::string& archive) { return DeleteOne(archive, "old.txt"); },
     {"other.txt"}},
};

#ifndef _WIN32

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(0, stat(path.c_str(), &st));
  return st.st_mode & 07777;
}

// The archive's permission bits, however few, stay what they were; so does
// its owner where the process may give files away.
TEST(RewriteKeeps, PermissionBitsAndOwner) {
  const mode_t modes[] = {0600, 0640, 0400, 0664};
  for (const Change& change : kChanges) {
    for (mode_t mode : modes) {
      SCOPED_TRACE(std::string(change.what) + ", mode 0" + std::to_string(mode >> 6) +
                   std::to_string(mode >> 3 & 7) + std::to_string(mode & 7));
      testkit::TempDir dir;
      const std::string archive = dir / "a.qarv";
      MakeArchive(dir / "", archive);
      ASSERT_EQ(0, chmod(archive.c_str(), mode));
      const bool root = geteuid() == 0;
      if (root) ASSERT_EQ(0, chown(archive.c_str(), 1234, 5678));
      ASSERT_EQ(0, change.run(dir / "", archive));
      EXPECT_EQ(change.after, Names(archive));
      EXPECT_EQ(mode, ModeOf(archive));
      struct stat st;
      ASSERT_EQ(0, stat(archive.c_str(), &st));
      EXPECT_EQ(root ? 1234u : getuid(), st.st_uid);
      EXPECT_EQ(root ? 5678u : getgid(), st.st_gid);
    }
  }
}

// Where the path leads through symbolic links, the file they lead to is
// changed in its own folder (its temporary file and lock beside it, nothing
// left in either folder), and every link stays as it was.
TEST(RewriteKeeps, SymbolicLinksToTheArchive) {
  struct Case {
    const char* what;
    // Links made in dir, in order: (path, target).
    std::vector<std::pair<std::string, std::string>> links;
    std::string path;  // the archive's path as the host gives it, under dir
    bool exists;       // real/a.qarv is there before the change
  } cases[] = {
      {"a relative link in another folder", {{"links/a.qarv", "../real/a.qarv"}}, "links/a.qarv",
       true},
      {"a chain of links", {{"links/b.qarv", "../real/a.qarv"}, {"links/a.qarv", "b.qarv"}},
       "links/a.qarv", true},
      {"a link to a folder on the way", {{"links/dir", "../real"}}, "links/dir/a.qarv", true},
      {"a link to nothing yet", {{"links/a.qarv", "../real/a.qarv"}}, "links/a.qarv", false},
  };
  for (const Case& c : cases) {
    for (const Change& change : kChanges) {
      if (!c.exists && !change.adds) continue;
      SCOPED_TRACE(std::string(c.what) + ", " + change.what);
      testkit::TempDir dir;
      testkit::MakeDir(dir / "real");
      testkit::MakeDir(dir / "links");
      const std::string real = dir / "real/a.qarv";
      if (c.exists) {
        MakeArchive(dir / "", real);
        ASSERT_EQ(0, chmod(real.c_str(), 0600));
      }
      for (const auto& [link, target] : c.links) {
        ASSERT_EQ(0, symlink(target.c_str(), (dir / link).c_str()));
      }
      ASSERT_EQ(0, change.run(dir / "", dir / c.path));
      for (const auto& [link, target] : c.links) {
        char got[256] = {};
        ASSERT_GT(readlink((dir / link).c_str(), got, sizeof got - 1), 0) << link;
        EXPECT_EQ(target, got);
      }
      EXPECT_EQ(c.exists ? change.after : std::set<std::string>{"new.txt"}, Names(real));
      if (c.exists) EXPECT_EQ(0600u, ModeOf(real));
      EXPECT_EQ(std::vector<std::string>{"a.qarv"}, testkit::ListDir(dir / "real"));
      std::vector<std::string> links;
      for (const auto& [link, target] : c.links) {
        if (link.rfind("links/", 0) == 0) links.push_back(link.substr(6));
      }
      std::vector<std::string> listed = testkit::ListDir(dir / "links");
      std::sort(links.begin(), links.end());
      std::sort(listed.begin(), listed.end());
      EXPECT_EQ(links, listed);
    }
  }
}

#else

// The marks a user gave the archive (hidden, system, not content-indexed)
// stay with it.
TEST(RewriteKeeps, Marks) {
  constexpr DWORD kMarks =
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD cases[] = {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM,
                         FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, kMarks};
  for (const Change& change : kChanges) {
    for (DWORD marks : cases) {
      SCOPED_TRACE(std::string(change.what) + ", marks " + std::to_string(marks));
      testkit::TempDir dir;
      const std::string archive = dir / "a.qarv";
      MakeArchive(dir / "", archive);
      const std::wstring wide = AnsiToWide(archive);
      ASSERT_TRUE(SetFileAttributesW(wide.c_str(), marks));
      // What the file system keeps of them (Wine keeps no not-content-indexed
      // mark).
      const DWORD given = GetFileAttributesW(wide.c_str()) & kMarks;
      if (given == 0) continue;
      ASSERT_EQ(0, change.run(dir / "", archive));
      EXPECT_EQ(change.after, Names(archive));
      EXPECT_EQ(given, GetFileAttributesW(wide.c_str()) & kMarks);
      SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
  }
}

#endif

}  // namespace
}  // namespace qarvtc
