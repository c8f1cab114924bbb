// QARV with the real qarvtc.wcx: a file packed, removed and unpacked again
// comes back with the same bytes, in the program folder, and an archive whose
// first entry is a folder unpacks to that folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "e2e/sandbox.h"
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

}  // namespace
}  // namespace e2e
