#include "rtl/arguments.h"

#include <windows.h>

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
    if (next == p) break;
    piece.append(p, next);
    p = next;
  }
  return p;
}

const char* SystemCharStep(const char* p) { return CharNextA(p); }

}  // namespace

std::string CommandLinePiece(const char* command_line, int index, CharStep step) {
  std::string piece;
  const char* p = command_line;
  for (int i = 0; i <= index; ++i) p = CutPiece(p, step, piece);
  return piece;
}

std::string Argument(int index) {
  if (index == 0) {
    char buffer[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    return std::string(buffer, strnlen(buffer, n));
  }
  return CommandLinePiece(GetCommandLineA(), index, SystemCharStep);
}

std::string ProgramDirectory() { return DirectoryPart(Argument(0)); }

}  // namespace rtl
