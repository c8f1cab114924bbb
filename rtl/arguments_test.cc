#include "rtl/arguments.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "rtl/paths.h"

namespace rtl {
namespace {

const char* SystemStep(const char* p) { return CharNextA(p); }

struct PieceCase {
  const char* line;
  int index;
  std::string expected;
};

void ExpectPieces(const PieceCase* begin, const PieceCase* end) {
  for (const PieceCase* c = begin; c != end; ++c) {
    EXPECT_EQ(CommandLinePiece(c->line, c->index, SystemStep), c->expected)
        << "command line " << testing::PrintToString(std::string(c->line)) << ", piece "
        << c->index;
  }
}

TEST(Arguments, CutFromTheCommandLine) {
  const PieceCase cases[] = {
      {"qarv p file.txt d", 0, "qarv"},
      {"qarv p file.txt d", 1, "p"},
      {"qarv p file.txt d", 2, "file.txt"},
      {"qarv p file.txt d", 3, "d"},
      // Past the last piece, and an empty line.
      {"qarv p file.txt d", 4, ""},
      {"qarv p", 9, ""},
      {"", 1, ""},
      {"qarv   ", 1, ""},
      // The program piece may be quoted; the quotes are dropped.
      {"\"C:\\Program Files\\qarv.exe\" u a.qarv", 0, "C:\\Program Files\\qarv.exe"},
      {"\"C:\\Program Files\\qarv.exe\" u a.qarv", 1, "u"},
      // Any byte from 1 to 32 separates, in any number.
      {"qarv\t\tp\r\n x", 1, "p"},
      {"qarv\x01p\x1Fx", 2, "x"},
      {"qarv p \x01", 2, ""},
      // Quoted stretches keep separators; the quotes are dropped, also in the
      // middle of a piece.
      {"qarv p \"my file.txt\" d", 2, "my file.txt"},
      {"qarv p \"my file.txt\" d", 3, "d"},
      {"qarv a\"b c\"d e", 1, "ab cd"},
      {"qarv a\"b c\"d e", 2, "e"},
      {"qarv x y\"\"", 2, "y"},
      // A quoted stretch left open runs to the end of the line.
      {"qarv \"open to the end", 1, "open to the end"},
      {"qarv \"open to the end", 2, ""},
      // A bare pair of quotes before a piece does not count, in any number.
      {"qarv \"\" p x", 1, "p"},
      {"qarv \"\"\"\" p x", 1, "p"},
      {"qarv \"\" \"\" p x", 2, "x"},
      {"qarv x \"\"y", 2, "y"},
      {"qarv x \"\"", 2, ""},
      // After a skipped pair, a third quote opens a stretch.
      {"qarv \"\"\"a b\" c", 1, "a b"},
      {"qarv \"\"\"a b\" c", 2, "c"},
      // No escape character: a backslash is an ordinary byte.
      {"qarv a\\\"b c\" d", 1, "a\\b c"},
      {"qarv C:\\dir\\ x", 1, "C:\\dir\\"},
      // Bytes of 128 and more never separate.
      {"qarv \xA0x\xFF y", 1, "\xA0x\xFF"},
  };
  ExpectPieces(std::begin(cases), std::end(cases));
}

TEST(ArgumentsCp932, DoubleByteCharactersAreTakenWhole) {
  const PieceCase cases[] = {
      {"qarv u \x95\x5C.qarv x", 2, "\x95\x5C.qarv"},
      {"qarv u \"C:\\\x95\x5C dir\\a.qarv\" x", 2, "C:\\\x95\x5C dir\\a.qarv"},
      {"qarv u \"C:\\\x95\x5C dir\\a.qarv\" x", 3, "x"},
      {"qarv p \x82\xA0 d", 3, "d"},
  };
  ExpectPieces(std::begin(cases), std::end(cases));
}

TEST(Arguments, ArgumentZeroIsTheExecutableAndGivesTheProgramDirectory) {
  char buffer[MAX_PATH + 1];
  DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  ASSERT_LT(n, sizeof buffer);
  std::string executable(buffer, n);
  EXPECT_EQ(Argument(0), executable);
  WholePath directory = ProgramDirectory();
  EXPECT_EQ(directory.error, 0u);
  ASSERT_FALSE(directory.path.empty());
  EXPECT_EQ(directory.path.back(), '\\');
  EXPECT_EQ(directory.path + FileNamePart(executable), executable);
}

// A reader that behaves as GetModuleFileNameA for a module at `path`: a path
// that does not fit with its NUL is cut to size - 1 bytes and a NUL (as
// Windows does since Vista) or to size bytes without one (as Windows XP
// does), size is returned and the last error is ERROR_INSUFFICIENT_BUFFER.
// It fails with `fail_error` instead once asked for `fail_at_size` bytes or more.
struct FakeModule {
  std::string path;
  bool xp_cut = false;
  unsigned long fail_at_size = 0;  // 0: never fails
  DWORD fail_error = ERROR_SUCCESS;
  std::vector<unsigned long> sizes;  // the sizes asked for, in order

  unsigned long Read(char* buffer, unsigned long size) {
    sizes.push_back(size);
    if (fail_at_size != 0 && size >= fail_at_size) {
      SetLastError(fail_error);
      return 0;
    }
    if (path.size() < size) {
      memcpy(buffer, path.c_str(), path.size() + 1);
      return static_cast<unsigned long>(path.size());
    }
    memcpy(buffer, path.data(), size);
    if (!xp_cut) buffer[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
};

struct WholePathCase {
  const char* name;
  FakeModule module;
  unsigned long error;                // 0: the whole path is expected
  std::vector<unsigned long> sizes;   // the buffer sizes expected to be tried
};

// A path of n bytes that ends in a recognisable executable name.
std::string PathOfLength(size_t n) {
  std::string tail = "\\QARV.exe";
  return "C:\\" + std::string(n - 3 - tail.size(), 'd') + tail;
}

class ReadWhole : public testing::TestWithParam<WholePathCase> {};

TEST_P(ReadWhole, GrowsUntilThePathFitsAndNeverHandsOutACutPath) {
  WholePathCase c = GetParam();
  WholePath got = ReadWholePath(
      [&c](char* buffer, unsigned long size) { return c.module.Read(buffer, size); });
  EXPECT_EQ(got.error, c.error);
  EXPECT_EQ(got.path, c.error == 0 ? c.module.path : "");
  EXPECT_EQ(c.module.sizes, c.sizes);
}

const unsigned long kMax = 3 * 32768;

INSTANTIATE_TEST_SUITE_P(
    Arguments, ReadWhole,
    testing::Values(
        WholePathCase{"Short", {PathOfLength(40)}, 0, {261}},
        WholePathCase{"FillsAllButTheNul", {PathOfLength(260)}, 0, {261}},
        WholePathCase{"OneByteTooLong", {PathOfLength(261)}, 0, {261, 522}},
        WholePathCase{"OneByteTooLongXpCut", {PathOfLength(261), true}, 0, {261, 522}},
        WholePathCase{"Long", {PathOfLength(1500)}, 0, {261, 522, 1044, 2088}},
        WholePathCase{"LongestWindowsPathInUtf8", {PathOfLength(kMax - 1)}, 0,
                      {261, 522, 1044, 2088, 4176, 8352, 16704, 33408, 66816, kMax}},
        WholePathCase{"LongerThanAnyWindowsPath", {PathOfLength(kMax)}, ERROR_FILENAME_EXCED_RANGE,
                      {261, 522, 1044, 2088, 4176, 8352, 16704, 33408, 66816, kMax}},
        WholePathCase{"FailsAtOnce", {PathOfLength(40), false, 1, ERROR_ACCESS_DENIED},
                      ERROR_ACCESS_DENIED, {261}},
        WholePathCase{"FailsWhileGrowing",
                      {PathOfLength(600), false, 1000, ERROR_NOT_ENOUGH_MEMORY},
                      ERROR_NOT_ENOUGH_MEMORY, {261, 522, 1044}},
        WholePathCase{"FailsWithoutAnError", {PathOfLength(40), false, 1, ERROR_SUCCESS},
                      ERROR_GEN_FAILURE, {261}}),
    [](const testing::TestParamInfo<WholePathCase>& info) { return info.param.name; });

}  // namespace
}  // namespace rtl
