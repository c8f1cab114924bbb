// QARV with the real qarvtc.wcx: a file packed, removed and unpacked again
// comes back with the same bytes, in the program folder; an archive whose
// first entry is a folder unpacks to that folder; and archives laid out as
// peers write them unpack only when what holds the entry passes its checks;
// a first entry whose name cannot be handed over whole is refused by name.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "e2e/sandbox.h"
#include "plugin/archive/testing/zstd_test_frames.h"
#include "wcxhead.h"

namespace e2e {
namespace {

TEST(RealPlugin, PackThenUnpackRoundTrip) {
  if (!testkit::Exists(RealPluginPath())) GTEST_SKIP() << "no plug-in at " << RealPluginPath();
  Sandbox box(RealPluginPath());
  std::string bytes;
  for (int i = 0; i < 100000; ++i) bytes += static_cast<char>((i * 7919) % 251);
  bytes += "\r\nplain text at the end\r\n";
  testkit::WriteFile(box.data() + "report.txt", bytes);

  testkit::RunResult packed = box.Run("p {data}report.txt d");
  EXPECT_EQ(packed.out, kPacking);
  ASSERT_EQ(packed.exit_code, 0u) << packed.err;
  ASSERT_TRUE(testkit::Exists(box.data() + "report.qarv"));
  EXPECT_FALSE(testkit::Exists(box.data() + "report.txt"));

  testkit::RunResult unpacked = box.Run("u {data}report.qarv");
  EXPECT_EQ(unpacked.out, kUnpacking);
  ASSERT_EQ(unpacked.exit_code, 0u) << unpacked.err;
  EXPECT_EQ(testkit::ReadFile(box.prog() + "report.txt"), bytes);
  EXPECT_FALSE(testkit::Exists(box.data() + "report.txt"));
}

// Packs `list` (names NUL-ended, then an empty name) from src_dir into
// archive through the real plug-in's PackFiles, keeping paths.
int PackWithPlugin(const std::string& archive, const std::string& src_dir,
                   const std::string& list) {
  HMODULE plugin = LoadLibraryA(RealPluginPath().c_str());
  if (!plugin) return -1;
  using PackFilesFn = int(WINAPI*)(char*, char*, char*, char*, int);
  auto pack = reinterpret_cast<PackFilesFn>(
      reinterpret_cast<void*>(GetProcAddress(plugin, "PackFiles")));
  std::string arc = archive, src = src_dir, names = list;
  int result = pack ? pack(arc.data(), nullptr, src.data(), names.data(), PK_PACK_SAVE_PATHS) : -1;
  FreeLibrary(plugin);
  return result;
}

// The first entry is the folder "sub\"; unpacking it creates that folder in
// the program folder, and a folder already there is no failure.
TEST(RealPlugin, UnpackingAFolderEntryCreatesTheFolder) {
  if (!testkit::Exists(RealPluginPath())) GTEST_SKIP() << "no plug-in at " << RealPluginPath();
  Sandbox box(RealPluginPath());
  testkit::MakeDir(box.data() + "sub");
  testkit::WriteFile(box.data() + "sub\\inside.txt", "inside");
  ASSERT_EQ(PackWithPlugin(box.data() + "dir.qarv", box.data(),
                           std::string("sub\\") + '\0' + "sub\\inside.txt" + std::string(2, '\0')),
            0);

  testkit::RunResult first = box.Run("u {data}dir.qarv");
  EXPECT_EQ(first.out, kUnpacking);
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.exit_code, 0u);
  EXPECT_TRUE(testkit::IsDirectory(box.prog() + "sub"));
  EXPECT_FALSE(testkit::Exists(box.prog() + "sub\\inside.txt")) << "only the first entry";

  testkit::RunResult again = box.Run("u {data}dir.qarv");
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(again.exit_code, 0u);
  EXPECT_TRUE(testkit::IsDirectory(box.prog() + "sub"));
}

// The plug-in packs a.txt and b.txt; the same tar is then written again as
// one frame without a checksum, as bsdtar and Python write it. QARV unpacks
// a.txt only when that frame decodes whole and every header after a.txt in
// it passes its checksum: the frame cannot prove a.txt's bytes otherwise.
TEST(RealPlugin, UnpackingFromAFrameWithoutChecksum) {
  if (!testkit::Exists(RealPluginPath())) GTEST_SKIP() << "no plug-in at " << RealPluginPath();
  Sandbox box(RealPluginPath());
  const std::string a(3000, 'a');
  testkit::WriteFile(box.data() + "a.txt", a);
  testkit::WriteFile(box.data() + "b.txt", "second");
  const std::string packed = box.data() + "packed.qarv";
  ASSERT_EQ(PackWithPlugin(packed, box.data(),
                           std::string("a.txt") + '\0' + "b.txt" + std::string(2, '\0')),
            0);
  const std::string ours = testkit::ReadFile(packed);
  const std::string tar = qarvtc::testframes::Decompress(ours);
  // b.txt's ustar header: the block that starts with its name.
  size_t b_header = 0;
  while (b_header < tar.size() && tar.compare(b_header, 6, std::string("b.txt", 6)) != 0) {
    b_header += 512;
  }
  ASSERT_LT(b_header, tar.size());
  std::string broken = tar;
  broken[b_header + 2] ^= 0x01;
  const struct {
    const char* what;
    std::string bytes;
    bool unpacks;
  } cases[] = {
      {"sound", qarvtc::testframes::PeerFrame(tar), true},
      {"a header after the entry damaged", qarvtc::testframes::PeerFrame(broken), false},
      {"another archive after this one", ours + qarvtc::testframes::PeerFrame(tar), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::WriteFile(box.data() + "peer.qarv", c.bytes);
    testkit::RunResult run = box.Run("u {data}peer.qarv");
    if (c.unpacks) {
      EXPECT_EQ(run.exit_code, 0u) << run.err;
      EXPECT_EQ(testkit::ReadFile(box.prog() + "a.txt"), a);
    } else {
      EXPECT_EQ(run.exit_code, 2u);
      EXPECT_NE(run.err.find("damaged data (12)"), std::string::npos) << run.err;
      EXPECT_FALSE(testkit::Exists(box.prog() + "a.txt"));
    }
    DeleteFileA((box.prog() + "a.txt").c_str());
  }
}

// A ustar archive of one file, written here byte by byte: names that no host
// can be handed (a ".." component, bytes that are no UTF-8) are beyond what
// PackFiles makes.
std::string UstarOfOneFile(const std::string& name, const std::string& data) {
  std::string block(512, '\0');
  std::memcpy(&block[0], name.data(), name.size());
  std::memcpy(&block[100], "0000644", 7);
  std::memcpy(&block[108], "0000000", 7);
  std::memcpy(&block[116], "0000000", 7);
  std::snprintf(&block[124], 12, "%011o", static_cast<unsigned>(data.size()));
  std::memcpy(&block[136], "14000000000", 11);
  block[156] = '0';
  std::memcpy(&block[257], "ustar\0" "00", 8);
  std::memset(&block[148], ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : block) sum += c;
  std::snprintf(&block[148], 8, "%06o", sum);
  std::string padded = data + std::string((512 - data.size() % 512) % 512, '\0');
  return block + padded + std::string(1024, '\0');
}

// The plug-in will not write the first entry under a name it could not hand
// over whole; QARV says that the name is the trouble, and writes nothing.
TEST(RealPlugin, UnpackingAnEntryWhoseNameCannotBeShownNamesTheName) {
  if (!testkit::Exists(RealPluginPath())) GTEST_SKIP() << "no plug-in at " << RealPluginPath();
  Sandbox box(RealPluginPath());
  const struct {
    const char* what;
    std::string stored;
  } cases[] = {
      {"a \"..\" component", "sub/../a.txt"},
      {"a byte that is no UTF-8", "a\xff.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::WriteFile(box.data() + "odd.qarv",
                       qarvtc::testframes::PeerFrame(UstarOfOneFile(c.stored, "data"), true));
    auto before = box.Snapshot();
    testkit::RunResult run = box.Run("u {data}odd.qarv");
    EXPECT_EQ(run.exit_code, 2u);
    EXPECT_NE(run.err.find("the first entry's name, shown as \""), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("is not its whole name"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("buffer too small"), std::string::npos) << run.err;
    EXPECT_EQ(box.Snapshot(), before);
  }
}

}  // namespace
}  // namespace e2e
