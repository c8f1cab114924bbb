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

// The path as UTF-16, made full against the current directory; empty when the
// system cannot make it full.
std::wstring FullWidePath(const std::string& path) {
  char buffer[MAX_PATH];
  DWORD n = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
  std::string full;
  if (n >= sizeof buffer) {
    full.resize(n);
    n = GetFullPathNameA(path.c_str(), n, full.data(), nullptr);
    full.resize(n < full.size() ? n : 0);
  } else {
    full.assign(buffer, n);
  }
  if (full.empty()) return {};
  int wide = MultiByteToWideChar(CP_ACP, 0, full.data(), static_cast<int>(full.size()), nullptr, 0);
  std::wstring result(wide, L'\0');
  MultiByteToWideChar(CP_ACP, 0, full.data(), static_cast<int>(full.size()), result.data(), wide);
  return result;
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
  std::size_t i = LastOf(path, ".\\:", lead);
  std::string result = (i != std::string::npos && path[i] == '.') ? path.substr(0, i) : path;
  return result + extension;
}

std::string WithTrailingDelimiter(const std::string& path, const LeadBytes& lead) {
  if (!path.empty() && path.back() == '\\' && !IsSecondByte(path, path.size() - 1, lead)) {
    return path;
  }
  return path + '\\';
}

bool FileExists(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void ClearReadOnly(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  SetFileAttributesA(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
}

bool RemoveFile(const std::string& path) {
  if (DirectoryExists(path)) return false;
  return DeleteFileA(path.c_str()) != 0;
}

bool SameFullPath(const std::string& a, const std::string& b) {
  std::wstring full_a = FullWidePath(a);
  std::wstring full_b = FullWidePath(b);
  if (full_a.empty() || full_b.empty()) return false;
  return CompareStringOrdinal(full_a.data(), static_cast<int>(full_a.size()), full_b.data(),
                              static_cast<int>(full_b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace rtl
