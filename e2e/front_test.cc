// QARV's front end end to end: dispatch on the command letter, the usage
// screen and its wait for a line, output held in 128-byte pieces on a pipe,
// the progress callback registered on every run and always answering 1, and
// the report of a fault that escapes from the plug-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "e2e/sandbox.h"

namespace e2e {
namespace {

const std::string kRule(32, '_');
const std::string kUsage = kBanner + kRule + "\r\n\r\nUsage: QARV <p/u> FileName [d]\r\n" + kRule +
                           "\r\n\r\n"
                           "QARV packs one file into a .qarv archive and unpacks the first entry "
                           "of one.\r\n";

// The function names of the logged calls.
std::vector<std::string> CallNames(const Sandbox& box) {
  std::vector<std::string> names;
  for (const std::string& call : box.Calls()) names.push_back(call.substr(0, call.find(' ')));
  return names;
}

const std::vector<std::string> kPackCalls = {"SetProcessDataProc", "PackFiles"};
const std::vector<std::string> kUnpackCalls = {"SetProcessDataProc", "OpenArchive",
                                               "SetProcessDataProc", "ReadHeader",
                                               "ProcessFile",        "CloseArchive"};

struct DispatchCase {
  const char* name;
  std::string args;
  std::string out;
  std::vector<std::string> calls;
  std::string err;  // empty: exit status 0 expected
};

class Dispatch : public testing::TestWithParam<DispatchCase> {};

TEST_P(Dispatch, FirstLetterOfArgumentOnePicksTheCommand) {
  const DispatchCase& c = GetParam();
  Sandbox box;
  testkit::WriteFile(box.data() + "report.txt", "source bytes");
  testkit::WriteFile(box.data() + "a.qarv", "archive bytes");

  testkit::RunResult r = box.Run(c.args);

  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(CallNames(box), c.calls);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.exit_code, c.err.empty() ? 0u : 2u);
}

std::string Unknown(const std::string& arg1) {
  return "QARV: unknown command \"" + arg1 + "\"; use p (pack) or u (unpack)\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Front, Dispatch,
    testing::Values(
        DispatchCase{"Pack", "pack {data}report.txt", kPacking, kPackCalls, ""},
        DispatchCase{"Unpack", "unpack {data}a.qarv", kUnpacking, kUnpackCalls, ""},
        DispatchCase{"PuPacks", "pu {data}report.txt", kPacking, kPackCalls, ""},
        DispatchCase{"LeadingBareQuotes", "\"\" p {data}report.txt", kPacking, kPackCalls, ""},
        DispatchCase{"LeadingQuotePairs", "\"\"\"\" u {data}a.qarv", kUnpacking, kUnpackCalls,
                     ""},
        DispatchCase{"UpperP", "P {data}report.txt", kBanner, {"SetProcessDataProc"},
                     Unknown("P")},
        DispatchCase{"UpperU", "U {data}a.qarv", kBanner, {"SetProcessDataProc"}, Unknown("U")},
        DispatchCase{"X", "x", kBanner, {"SetProcessDataProc"}, Unknown("x")},
        DispatchCase{"WholeArgumentShown", "xyz {data}report.txt", kBanner,
                     {"SetProcessDataProc"}, Unknown("xyz")}),
    [](const testing::TestParamInfo<DispatchCase>& info) { return info.param.name; });

class UsageInput : public testing::TestWithParam<std::string> {};

TEST_P(UsageInput, ScreenThenOneLineRead) {
  Sandbox box;
  testkit::RunOptions options;
  options.input = GetParam();
  testkit::RunResult r = box.Run("", options);
  EXPECT_EQ(r.out, kUsage);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(box.Calls(), std::vector<std::string>{kRegistration});
}

std::string InputName(const testing::TestParamInfo<std::string>& info) {
  static const char* const kNames[] = {"AtEnd", "Lf", "CrLf", "TwoLines"};
  return kNames[info.index];
}

// Input at its end (closed at once) and lines of every ending.
INSTANTIATE_TEST_SUITE_P(Front, UsageInput,
                         testing::Values("", "\n", "\r\n", "typed\r\nmore\r\n"), InputName);

TEST(Usage, BareQuotesAreNoArgument) {
  Sandbox box;
  testkit::RunResult r = box.Run("\"\"");
  EXPECT_EQ(r.out, kUsage);
  EXPECT_EQ(r.exit_code, 0u);
}

// With standard output a pipe, text is held in 128-byte pieces: while the
// usage screen waits for its line only the first full piece has arrived; the
// rest comes once the line is read and the program ends. A lone CR does not
// end the line.
TEST(Usage, WaitsForALineWhileHoldingPipedOutput) {
  ASSERT_GT(kUsage.size(), 128u);
  ASSERT_LT(kUsage.size(), 256u);
  Sandbox box;
  testkit::RunOptions options = box.Options();
  options.timeout_ms = 20000;
  testkit::Child child(box.exe(), box.CommandLine(""), options);

  for (int waited = 0; child.OutputSoFar().size() < 128 && waited < 10000; waited += 50) Sleep(50);
  EXPECT_FALSE(child.WaitForExit(1000)) << "ended without reading a line";
  EXPECT_EQ(child.OutputSoFar(), kUsage.substr(0, 128));

  child.WriteInput("typed\r");
  EXPECT_FALSE(child.WaitForExit(1000)) << "a lone CR ended the line";
  EXPECT_EQ(child.OutputSoFar(), kUsage.substr(0, 128));

  child.WriteInput("\n");
  EXPECT_TRUE(child.WaitForExit(10000));
  testkit::RunResult r = child.Finish();
  EXPECT_EQ(r.out, kUsage);
  EXPECT_EQ(r.exit_code, 0u);
}

// The callback registered at start-up and for the archive answers 1 to every
// name and size, progress percentages and extremes included.
TEST(Progress, CallbackAlwaysAnswersOne) {
  Sandbox box;
  testkit::WriteFile(box.data() + "report.txt", "source bytes");
  testkit::WriteFile(box.data() + "a.qarv", "archive bytes");
  box.Control({"callbacks=8"});

  EXPECT_EQ(box.Run("p {data}report.txt").exit_code, 0u);
  EXPECT_EQ(box.Run("u {data}a.qarv").exit_code, 0u);

  int answers = 0;
  for (const std::string& line : box.Log()) {
    if (line.rfind("  callback", 0) != 0) continue;
    ++answers;
    EXPECT_TRUE(line.ends_with(" -> 1")) << line;
  }
  EXPECT_EQ(answers, 16);
}

// The size of the probe's image once loaded, from its PE header.
DWORD ProbeImageSize() {
  std::string image = testkit::ReadFile(ProbePath());
  if (image.size() < 0x40) return 0;
  LONG nt_offset = *reinterpret_cast<const LONG*>(image.data() + 0x3C);
  if (nt_offset <= 0 || image.size() < nt_offset + sizeof(IMAGE_NT_HEADERS)) return 0;
  return reinterpret_cast<const IMAGE_NT_HEADERS*>(image.data() + nt_offset)
      ->OptionalHeader.SizeOfImage;
}

struct FaultCase {
  const char* function;
  std::string args;
  std::string out;
};

class FaultReport : public testing::TestWithParam<FaultCase> {};

// An access violation inside the plug-in: the held standard output comes
// first, then the three lines of the report, and the exit status is 1.
TEST_P(FaultReport, HeldOutputThenReport) {
  const FaultCase& c = GetParam();
  Sandbox box;
  testkit::WriteFile(box.data() + "report.txt", "source bytes");
  testkit::WriteFile(box.data() + "a.qarv", "archive bytes");
  box.Control({std::string("fault=") + c.function});
  testkit::RunOptions options;
  options.merge_stderr = true;

  testkit::RunResult r = box.Run(c.args, options);

  EXPECT_EQ(r.exit_code, 1u);
  // Under qemu's user-mode emulator (QARV_EMULATED_CPU set) a page fault
  // reaches Wine without its trap number, and Wine raises it as an illegal
  // instruction at the same place.
  const char* fault = getenv("QARV_EMULATED_CPU")
                          ? "IllegalInstruction in module qarvtc\\.wcx at ([0-9A-F]{8})\\.\r\n"
                            "Illegal instruction\\.\r\n\r\n"
                          : "AccessViolation in module qarvtc\\.wcx at ([0-9A-F]{8})\\.\r\n"
                            "Access violation writing address 00000010\\.\r\n\r\n";
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.out, m, std::regex(std::string("([^]*)Exception ") + fault)))
      << r.out;
  EXPECT_EQ(m[1].str(), c.out);
  unsigned long offset = std::strtoul(m[2].str().c_str(), nullptr, 16);
  EXPECT_GE(offset, 0x1000ul) << "within the probe's code, past its headers";
  EXPECT_LT(offset, ProbeImageSize());
}

INSTANTIATE_TEST_SUITE_P(Front, FaultReport,
                         testing::Values(FaultCase{"PackFiles", "p {data}report.txt", kPacking},
                                         FaultCase{"ProcessFile", "u {data}a.qarv", kUnpacking}),
                         [](const testing::TestParamInfo<FaultCase>& info) {
                           return std::string(info.param.function);
                         });

}  // namespace
}  // namespace e2e
