#include "wcxhost/host_os.h"

#include <windows.h>
#include <shellapi.h>

namespace wcxhost {

std::vector<std::wstring> Arguments(int, char**) {
  // The UTF-16 command line, not argv: names outside the ANSI code page
  // arrive whole.
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::wstring> args(argv + 1, argv + argc);
  LocalFree(argv);
  return args;
}

namespace {

void Write(DWORD which, const std::string& bytes) {
  DWORD done = 0;
  WriteFile(GetStdHandle(which), bytes.data(), DWORD(bytes.size()), &done, nullptr);
}

}  // namespace

void WriteOut(const std::string& bytes) { Write(STD_OUTPUT_HANDLE, bytes); }
void WriteErr(const std::string& bytes) { Write(STD_ERROR_HANDLE, bytes); }

std::wstring ProgramFolder() {
  std::wstring path(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
  path.resize(n);
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

Module::~Module() {
  if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

bool Module::Load(const std::wstring& path, std::string* why) {
  handle_ = LoadLibraryW(path.c_str());
  if (!handle_) *why = "Windows error " + std::to_string(GetLastError());
  return handle_ != nullptr;
}

void* Module::Function(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

bool MakeFolder(const std::wstring& path) {
  return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool IsFolder(const std::wstring& path) {
  DWORD attr = GetFileAttributesW(path.c_str());
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<FolderEntry> ListFolder(const std::wstring& path) {
  std::vector<FolderEntry> entries;
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW((path + L"*").c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return entries;
  do {
    std::wstring name = fd.cFileName;
    if (name == L"." || name == L"..") continue;
    entries.push_back({name, (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (FindNextFileW(find, &fd));
  FindClose(find);
  return entries;
}

}  // namespace wcxhost
