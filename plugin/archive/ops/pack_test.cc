// What packing stores of each file and folder besides its bytes: its
// permission bits and its owner on POSIX systems, the read-only mark as a mode
// on Windows.
#include "plugin/archive/ops/pack.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "plugin/archive/entries/archive_reader.h"
#include "plugin/archive/tar/names.h"
#include "plugin/platform/file.h"
#include "testkit/files.h"
#include "wcxhead.h"

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace qarvtc {
namespace {

int PackNames(const std::string& dir, const std::vector<std::wstring>& names) {
  PackRequest request;
  request.archive = AnsiToWide(dir + "a.qarv");
  request.src_path = AnsiToWide(dir + "src/");
  request.names = names;
  request.flags = PK_PACK_SAVE_PATHS;
  Progress progress;
  return Pack(request, CompressionSettings{3, 1}, progress);
}

std::map<std::string, TarEntry> ReadEntries(const std::string& archive) {
  std::map<std::string, TarEntry> entries;
  ArchiveReader reader;
  EXPECT_EQ(0, reader.Open(AnsiToWide(archive)));
  TarEntry entry;
  while (reader.Next(&entry) == 0) entries[entry.name] = entry;
  return entries;
}

#ifndef _WIN32

std::string UserName(uid_t uid) {
  const passwd* p = getpwuid(uid);
  return p ? p->pw_name : "";
}

std::string GroupName(gid_t gid) {
  const group* g = getgrgid(gid);
  return g ? g->gr_name : "";
}

// What GNU tar lists of the archive, owners as numbers: one line an entry.
std::string TarListing(const std::string& archive) {
  const std::string command =
      "tar --zstd --numeric-owner -tvf '" + archive + "' 2>&1 | cut -c1-22";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, pipe)) out += buf;
    pclose(pipe);
  }
  return out;
}

// Each file's and folder's permission bits are stored as the system has
// them, set-id and sticky bits too (extraction decides what to apply), and
// each entry's owner and group as ids and names.
TEST(PackModes, PermissionBitsAndOwnersAreStored) {
  testkit::TempDir dir;
  const std::string src = dir / "src/";
  testkit::MakeDir(src);
  struct Case {
    const char* name;
    bool folder;
    mode_t mode;
    const char* listed;  // as `tar -tv` shows the mode
  } cases[] = {
      {"key", false, 0600, "-rw-------"},
      {"notes.txt", false, 0644, "-rw-r--r--"},
      {"run.sh", false, 0755, "-rwxr-xr-x"},
      {"read-only.txt", false, 0444, "-r--r--r--"},
      {"setuid", false, 04755, "-rwsr-xr-x"},
      {"private", true, 0700, "drwx------"},
      {"shared", true, 02775, "drwxrwsr-x"},
      {"read-only", true, 0555, "dr-xr-xr-x"},
  };
  std::vector<std::wstring> names;
  for (const Case& c : cases) {
    if (c.folder) {
      testkit::MakeDir(src + c.name);
      names.push_back(AnsiToWide(std::string(c.name) + "/"));
    } else {
      testkit::WriteFile(src + c.name, "bytes");
      names.push_back(AnsiToWide(c.name));
    }
    ASSERT_EQ(0, chmod((src + c.name).c_str(), c.mode));
  }
  ASSERT_EQ(0, symlink("key", (src + "link").c_str()));
  names.push_back(L"link");
  ASSERT_EQ(0, PackNames(dir / "", names));
  for (const Case& c : cases) chmod((src + c.name).c_str(), 0700);

  std::map<std::string, TarEntry> entries = ReadEntries(dir / "a.qarv");
  const std::string listing = TarListing(dir / "a.qarv");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(1u, entries.count(c.name));
    const TarEntry& entry = entries[c.name];
    EXPECT_EQ(c.folder ? EntryType::kDirectory : EntryType::kFile, entry.type);
    EXPECT_EQ(static_cast<uint32_t>(c.mode), entry.mode);
    EXPECT_EQ(getuid(), entry.uid);
    EXPECT_EQ(getgid(), entry.gid);
    EXPECT_EQ(UserName(getuid()), entry.uname);
    EXPECT_EQ(GroupName(getgid()), entry.gname);
    // GNU tar reads the same from the header.
    const std::string line = std::string(c.listed) + " " + std::to_string(getuid()) + "/" +
                             std::to_string(getgid());
    EXPECT_NE(std::string::npos, listing.find(line)) << listing;
  }
  // A link's own bits mean nothing: stored as tar stores them, with its owner.
  const TarEntry& link = entries["link"];
  EXPECT_EQ(EntryType::kSymlink, link.type);
  EXPECT_EQ(0777u, link.mode);
  EXPECT_EQ(getuid(), link.uid);
  EXPECT_EQ(UserName(getuid()), link.uname);
}

// A file that another user owns is stored as theirs, by id and by name;
// an id the system has no name for is stored without one.
TEST(PackModes, OwnersOfOtherUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "only root gives files away";
  testkit::TempDir dir;
  const std::string src = dir / "src/";
  testkit::MakeDir(src);
  const passwd* daemon_user = getpwnam("daemon");
  struct Case {
    const char* name;
    uid_t uid;
    gid_t gid;
  } cases[] = {
      {"of-daemon", daemon_user ? daemon_user->pw_uid : 1, daemon_user ? daemon_user->pw_gid : 1},
      {"of-nobody-known", 54321, 54322},
  };
  std::vector<std::wstring> names;
  for (const Case& c : cases) {
    testkit::WriteFile(src + c.name, "x");
    ASSERT_EQ(0, chown((src + c.name).c_str(), c.uid, c.gid));
    names.push_back(AnsiToWide(c.name));
  }
  ASSERT_EQ(0, PackNames(dir / "", names));
  std::map<std::string, TarEntry> entries = ReadEntries(dir / "a.qarv");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TarEntry& entry = entries[c.name];
    EXPECT_EQ(c.uid, entry.uid);
    EXPECT_EQ(c.gid, entry.gid);
    EXPECT_EQ(UserName(c.uid), entry.uname);
    EXPECT_EQ(GroupName(c.gid), entry.gname);
  }
  EXPECT_EQ("", entries["of-nobody-known"].uname);
}

#else

// Windows files have a read-only mark and no Unix owner: a file is stored as
// 0444 or 0644 by its mark, a folder as 0755, owned by 0 with no names.
TEST(PackModes, ReadOnlyMarkIsTheMode) {
  testkit::TempDir dir;
  const std::string src = dir / "src/";
  testkit::MakeDir(src);
  testkit::MakeDir(src + "folder");
  testkit::WriteFile(src + "plain.txt", "x");
  testkit::WriteFile(src + "read-only.txt", "x");
  ASSERT_TRUE(SetReadOnly(AnsiToWide(src + "read-only.txt"), true));
  ASSERT_EQ(0, PackNames(dir / "", {L"folder\\", L"plain.txt", L"read-only.txt"}));
  SetReadOnly(AnsiToWide(src + "read-only.txt"), false);
  std::map<std::string, TarEntry> entries = ReadEntries(dir / "a.qarv");
  const std::pair<const char*, uint32_t> cases[] = {
      {"folder", 0755}, {"plain.txt", 0644}, {"read-only.txt", 0444}};
  for (const auto& [name, mode] : cases) {
    SCOPED_TRACE(name);
    const TarEntry& entry = entries[name];
    EXPECT_EQ(mode, entry.mode);
    EXPECT_EQ(0u, entry.uid);
    EXPECT_EQ(0u, entry.gid);
    EXPECT_EQ("", entry.uname);
    EXPECT_EQ("", entry.gname);
  }
}

#endif

}  // namespace
}  // namespace qarvtc
