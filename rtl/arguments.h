// The program's arguments. Argument 0 is the executable's full path as the
// system reports it; the others are cut from the process's command line.
#ifndef QARV_RTL_ARGUMENTS_H_
#define QARV_RTL_ARGUMENTS_H_

#include <string>

namespace rtl {

// Steps over one character, which may be a double-byte character; returns its
// argument unchanged at the terminating NUL. CharNextA in the program.
using CharStep = const char* (*)(const char*);

// Piece `index` of a command line (0 is the program as invoked). Before each
// piece, bytes 1 to 32 and pairs of double quotes are skipped; the piece runs
// to the next byte 1 to 32 outside a quoted stretch, or to the end. A double
// quote opens or closes a quoted stretch and is dropped; there is no escape
// character; bytes of 128 and above are never separators. Pieces past the
// last are empty.
std::string CommandLinePiece(const char* command_line, int index, CharStep step);

// Argument `index`: 0 gives the executable's path (GetModuleFileNameA), 1 and
// on the pieces of GetCommandLineA after the first, cut with CharNextA.
std::string Argument(int index);

// The directory part of argument 0, ending with a backslash.
std::string ProgramDirectory();

}  // namespace rtl

#endif  // QARV_RTL_ARGUMENTS_H_
