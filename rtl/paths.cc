/*
 * Cuts up and edits paths as byte strings, and runs file operations on paths that may be too long
 * for the ANSI functions. The string functions rest on the forward scan in LastOf or on
 * IsSecondByte, so that half of a double-byte character is not taken for a delimiter. The file
 * operations ask FitsAnsiFunctions first, then call the A function with the bytes as they are or
 * the W function with the result of WidePath. The existence tests, ClearReadOnly and RemoveFile
 * build on ReadAttributes.
 */
#include "rtl/paths.h"

#include <windows.h>

#include <string_view>

namespace rtl {

namespace {

// Position of the last byte of `set` in the path that is not the second byte of
// a double-byte character, or npos.
std::size_t LastOf(std::string_view path, std::string_view set, const LeadBytes& lead) {
  std::size_t found = std::string_view::npos;
  std::size_t i = 0;
  // The scan must run forward, since whether a byte is a second byte depends on the bytes before
  // it. With 0x81 as a lead byte, 81 81 5C is one pair and then a real backslash at index 2.
  while (i < path.size()) {
    if (lead.IsLead(static_cast<unsigned char>(path[i])) && i + 1 < path.size()) {
      i += 2;
      continue;
    }
    if (path[i] != '\0' && set.find(path[i]) != std::string_view::npos) found = i;
    i += 1;
  }
  return found;
}

constexpr std::string_view kDelimiters = "\\:";

// The path converted from the ANSI code page.
std::wstring Utf16(const std::string& path) {
  int size = static_cast<int>(path.size());
  // The length is passed explicitly, so no terminator is counted and size() is the number of
  // UTF-16 characters. An empty path makes the call return 0 and gives an empty string.
  std::wstring wide(MultiByteToWideChar(CP_ACP, 0, path.data(), size, nullptr, 0), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.data(), size, wide.data(), static_cast<int>(wide.size()));
  return wide;
}

// The ANSI file functions convert a path to UTF-16 in a buffer of MAX_PATH
// characters and fail when it does not fit there.
bool FitsAnsiFunctions(const std::string& path) { return Utf16(path).size() < MAX_PATH; }

// The path made full against the current directory; empty when the system
// cannot make it full.
std::wstring FullPathW(const std::wstring& path) {
  // With no buffer the call returns the size needed with the terminator, 5 for "C:\a"; the second
  // call returns the length without it, 4. A second result that is not smaller means the path did
  // not fit, and the answer is then empty.
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return {};
  std::wstring full(size, L'\0');
  DWORD n = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  full.resize(n < size ? n : 0);
  return full;
}

// The path as UTF-16, made full against the current directory; empty when the
// system cannot make it full.
std::wstring FullWidePath(const std::string& path) {
  if (!FitsAnsiFunctions(path)) return FullPathW(Utf16(path));
  char buffer[MAX_PATH];
  DWORD n = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
  std::string full;
  // A result this large is the size needed, not a length: a short relative path can become long
  // once the current directory is put before it. A failed call gives 0 and so an empty string.
  if (n >= sizeof buffer) {
    full.resize(n);
    n = GetFullPathNameA(path.c_str(), n, full.data(), nullptr);
    full.resize(n < full.size() ? n : 0);
  } else {
    full.assign(buffer, n);
  }
  return Utf16(full);
}

}  // namespace

std::string DirectoryPart(const std::string& path, const LeadBytes& lead) {
  std::size_t i = LastOf(path, kDelimiters, lead);
  return i == std::string::npos ? std::string() : path.substr(0, i + 1);
}

std::string FileNamePart(const std::string& path, const LeadBytes& lead) {
  std::size_t i = LastOf(path, kDelimiters, lead);
  return i == std::string::npos ? path : path.substr(i + 1);
}

std::string ChangeExtension(const std::string& path, const std::string& extension,
                            const LeadBytes& lead) {
  // One search for all three bytes settles whether the dot belongs to the file name. In
  // "C:\v1.2\readme" the last hit is the backslash at index 7, so nothing is cut.
  std::size_t i = LastOf(path, ".\\:", lead);
  std::string result = (i != std::string::npos && path[i] == '.') ? path.substr(0, i) : path;
  return result + extension;
}

std::string WithTrailingDelimiter(const std::string& path, const LeadBytes& lead) {
  // The test for an empty path must come first, as back() and size() - 1 have no meaning there.
  if (!path.empty() && path.back() == '\\' && !IsSecondByte(path, path.size() - 1, lead)) {
    return path;
  }
  return path + '\\';
}

std::wstring WidePath(const std::string& path) {
  std::wstring wide = Utf16(path);
  if (wide.size() < MAX_PATH || wide.starts_with(L"\\\\?\\")) return wide;
  std::wstring full = FullPathW(wide);
  // A "\\.\" path has been made full by now but takes no further prefix. This test must precede
  // the one for a network path, because these forms also start with two backslashes.
  if (full.empty() || full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) {
    return full;
  }
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

unsigned long ReadAttributes(const std::string& path) {
  if (FitsAnsiFunctions(path)) return GetFileAttributesA(path.c_str());
  return GetFileAttributesW(WidePath(path).c_str());
}

bool WriteAttributes(const std::string& path, unsigned long attributes) {
  if (FitsAnsiFunctions(path)) return SetFileAttributesA(path.c_str(), attributes) != 0;
  return SetFileAttributesW(WidePath(path).c_str(), attributes) != 0;
}

bool LinkFile(const std::string& existing, const std::string& link) {
  if (FitsAnsiFunctions(existing) && FitsAnsiFunctions(link)) {
    // The Windows call takes the new name first, the reverse of this function's parameters. One
    // long name is enough to send both through the W function.
    return CreateHardLinkA(link.c_str(), existing.c_str(), nullptr) != 0;
  }
  return CreateHardLinkW(WidePath(link).c_str(), WidePath(existing).c_str(), nullptr) != 0;
}

bool MoveOverFile(const std::string& from, const std::string& to) {
  if (FitsAnsiFunctions(from) && FitsAnsiFunctions(to)) {
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy
    // and a delete.
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  }
  return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_REPLACE_EXISTING) !=
         0;
}

bool FileExists(const std::string& path) {
  DWORD attributes = ReadAttributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
  DWORD attributes = ReadAttributes(path);
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so without the first test a
  // missing path would pass for a directory.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void ClearReadOnly(const std::string& path) {
  DWORD attributes = ReadAttributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  WriteAttributes(path, attributes & ~FILE_ATTRIBUTE_READONLY);
}

bool RemoveFile(const std::string& path) {
  if (DirectoryExists(path)) return false;
  if (FitsAnsiFunctions(path)) return DeleteFileA(path.c_str()) != 0;
  return DeleteFileW(WidePath(path).c_str()) != 0;
}

unsigned long FlushToDisk(const std::string& path) {
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // FlushFileBuffers needs a handle with write access, so a read-only file ends in an error here.
  // OPEN_EXISTING keeps a missing file from being created.
  HANDLE file = FitsAnsiFunctions(path)
                    ? CreateFileA(path.c_str(), GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr)
                    : CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, share, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  // The error is read before CloseHandle, which may change it.
  DWORD error = FlushFileBuffers(file) ? 0 : GetLastError();
  CloseHandle(file);
  return error;
}

bool SameFullPath(const std::string& a, const std::string& b) {
  std::wstring full_a = FullWidePath(a);
  std::wstring full_b = FullWidePath(b);
  // Two paths that both failed would otherwise compare equal as empty strings.
  if (full_a.empty() || full_b.empty()) return false;
  return CompareStringOrdinal(full_a.data(), static_cast<int>(full_a.size()), full_b.data(),
                              static_cast<int>(full_b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace rtl
