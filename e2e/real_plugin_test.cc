// QARV with the real qarvtc.wcx: a file packed, removed and unpacked again
// comes back with the same bytes, in the program folder.
#include <gtest/gtest.h>

#include <string>

#include "e2e/sandbox.h"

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

}  // namespace
}  // namespace e2e
