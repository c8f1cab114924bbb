#include "rtl/arguments.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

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
  std::string executable(buffer, n);
  EXPECT_EQ(Argument(0), executable);
  std::string directory = ProgramDirectory();
  ASSERT_FALSE(directory.empty());
  EXPECT_EQ(directory.back(), '\\');
  EXPECT_EQ(directory + FileNamePart(executable), executable);
}

}  // namespace
}  // namespace rtl
