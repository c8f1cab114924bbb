// The program's arguments. Argument 0 is the executable's full path as the
// system reports it, read whole however long it is; the others are cut from
// the process's command line.
#ifndef QARV_RTL_ARGUMENTS_H_
#define QARV_RTL_ARGUMENTS_H_

#include <functional>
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

// A path read whole, or the Windows error that kept it from being read (and
// then an empty path). A path cut to fit a buffer is never handed out.
struct WholePath {
  std::string path;
  unsigned long error = 0;  // 0: path holds the whole path
};

// Reads a path from `read`, which behaves as GetModuleFileNameA: it writes at
// most `size` bytes and returns the path's length when the path and its NUL
// fit, `size` when the path was cut to fit, and 0 (with the thread's last
// error set) when it fails. The buffer starts at MAX_PATH + 1 bytes and
// doubles while the path fills it, up to 96 KiB (32,767 UTF-16 units, 3 ANSI
// bytes each at most); a path that still does not fit gives
// ERROR_FILENAME_EXCED_RANGE.
using PathReader = std::function<unsigned long(char* buffer, unsigned long size)>;
WholePath ReadWholePath(const PathReader& read);

// The executable's path (GetModuleFileNameA), read whole.
WholePath ExecutablePath();

// Argument `index`: 0 gives the executable's path (empty when it cannot be
// read whole), 1 and on the pieces of GetCommandLineA after the first, cut
// with CharNextA.
std::string Argument(int index);

// The directory part of the executable's path, ending with a backslash, or
// the error that kept that path from being read whole.
WholePath ProgramDirectory();

}  // namespace rtl

#endif  // QARV_RTL_ARGUMENTS_H_
