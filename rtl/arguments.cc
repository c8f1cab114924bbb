/*
 * Cuts arguments out of the raw command line and reads the executable's path at whatever length it
 * has. Argument sends index 0 to the path reader and other indexes to CommandLinePiece, which
 * walks the line from its start on each call, so no position is kept between calls. The character
 * step and the path reader are parameters, so the same loops run over the Windows calls or over
 * substitutes.
 */
#include "rtl/arguments.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "rtl/paths.h"

namespace rtl {

namespace {

bool IsSeparator(char c) {
  unsigned char b = static_cast<unsigned char>(c);
  return b >= 1 && b <= 32;
}

// Cuts the piece that starts at or after `p` and returns where cutting stopped.
const char* CutPiece(const char* p, CharStep step, std::string& piece) {
  // Separators may follow a dropped pair and another pair may follow them, so both skips repeat
  // until neither applies. `"" "" p` arrives at p, while `"""a b"` leaves one quote to open a
  // stretch.
  for (;;) {
    while (IsSeparator(*p)) ++p;
    if (p[0] == '"' && p[1] == '"') {
      p += 2;
    } else {
      break;
    }
  }
  piece.clear();
  bool quoted = false;
  while (*p != '\0' && (quoted || !IsSeparator(*p))) {
    if (*p == '"') {
      quoted = !quoted;
      ++p;
      continue;
    }
    const char* next = step(p);
    // A step that does not advance would otherwise repeat forever.
    if (next == p) break;
    piece.append(p, next);
    p = next;
  }
  return p;
}

const char* SystemCharStep(const char* p) { return CharNextA(p); }

constexpr unsigned long kMaxPathBytes = 3 * 32768;

}  // namespace

std::string CommandLinePiece(const char* command_line, int index, CharStep step) {
  std::string piece;
  const char* p = command_line;
  // Each pass replaces the piece, so the last one survives. Past the end, p rests on the NUL and
  // the piece comes out empty.
  for (int i = 0; i <= index; ++i) p = CutPiece(p, step, piece);
  return piece;
}

WholePath ReadWholePath(const PathReader& read) {
  std::string buffer(MAX_PATH + 1, '\0');
  for (;;) {
    unsigned long size = static_cast<unsigned long>(buffer.size());
    // Cleared first so that an error left by an earlier call is not reported as the reader's.
    SetLastError(ERROR_SUCCESS);
    unsigned long n = read(buffer.data(), size);
    if (n == 0) {
      DWORD error = GetLastError();
      return {"", error != ERROR_SUCCESS ? error : static_cast<DWORD>(ERROR_GEN_FAILURE)};
    }
    if (n < size) return {std::string(buffer.data(), strnlen(buffer.data(), n)), 0};
    if (size >= kMaxPathBytes) return {"", ERROR_FILENAME_EXCED_RANGE};
    // From 261 the size doubles up to 66816; the next doubling is clamped to 98304, so the limit
    // itself is tried once before the error above.
    buffer.resize(std::min(2 * size, kMaxPathBytes));
  }
}

WholePath ExecutablePath() {
  return ReadWholePath([](char* buffer, unsigned long size) {
    return GetModuleFileNameA(nullptr, buffer, size);
  });
}

std::string Argument(int index) {
  if (index == 0) return ExecutablePath().path;
  return CommandLinePiece(GetCommandLineA(), index, SystemCharStep);
}

WholePath ProgramDirectory() {
  WholePath executable = ExecutablePath();
  if (executable.error == 0) executable.path = DirectoryPart(executable.path);
  return executable;
}

}  // namespace rtl
