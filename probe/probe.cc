// A stand-in packer plug-in for QARV's end-to-end tests. It records every call
// with its exact bytes, and returns what a control file tells it to.
//
// Environment:
//   QARV_PROBE_LOG      file to which each call is appended as one line
//   QARV_PROBE_CONTROL  control file, one "key=value" a line:
//     pack=N            PackFiles result (default 0); on 0 an empty archive
//                       file is made at PackedFile when none is there
//     open=N            OpenArchive handle; 0 fails the open (default 0x5A17)
//     open_result=N     OpenResult written when the open fails (default 0)
//     header=N          ReadHeader result for every call when non-zero
//     entry="..."       an entry name (quoted as in the log, %HH for any byte,
//                       up to 260 bytes); repeat for several entries; none
//                       given means one entry "a.txt"
//     process=N         ProcessFile result (default 0)
//     process_write="." bytes written to DestName before ProcessFile returns,
//                       as the real plug-in writes a file: whole under a name
//                       of its own beside DestName, then moved over DestName
//                       in one step
//     process_kill=1    the process is killed while ProcessFile writes: the
//                       first half of process_write is under that other name
//     callbacks=N       progress callback calls made in PackFiles and
//                       ProcessFile, each answer logged
//     fault=NAME        write to address 0x10 inside the function NAME
//
// Log lines: the function name, then its arguments as name=value; strings as
// probe::Quote shows them, null pointers as null, handles in hex. ProcessFile
// adds what it found at DestName (target=absent|file|dir) and, on indented
// lines, every file of DestName's folder with its attributes and bytes.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "probe/log_format.h"
#include "wcxhead.h"

namespace {

struct Control {
  int pack = 0;
  uintptr_t open = 0x5A17;
  int open_result = 0;
  int header = 0;
  std::vector<std::string> entries;
  int process = 0;
  bool write = false;
  std::string process_write;
  bool kill = false;
  int callbacks = 0;
  std::string fault;
};

std::string Env(const char* name) {
  char buf[MAX_PATH * 2];
  DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

std::string Slurp(const std::string& path) {
  std::string bytes;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return bytes;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) bytes.append(buf, got);
  CloseHandle(h);
  return bytes;
}

// The inverse of probe::Quote: drops the surrounding quotes, decodes %HH.
std::string Unquote(const std::string& value) {
  std::string s = value;
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

const Control& TheControl() {
  static const Control control = [] {
    Control c;
    std::string text = Slurp(Env("QARV_PROBE_CONTROL"));
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(pos, end - pos);
      pos = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string key = line.substr(0, eq), value = line.substr(eq + 1);
      long long number = std::strtoll(value.c_str(), nullptr, 0);
      if (key == "pack") c.pack = static_cast<int>(number);
      if (key == "open") c.open = static_cast<uintptr_t>(number);
      if (key == "open_result") c.open_result = static_cast<int>(number);
      if (key == "header") c.header = static_cast<int>(number);
      if (key == "entry") c.entries.push_back(Unquote(value));
      if (key == "process") c.process = static_cast<int>(number);
      if (key == "process_write") {
        c.write = true;
        c.process_write = Unquote(value);
      }
      if (key == "process_kill") c.kill = number != 0;
      if (key == "callbacks") c.callbacks = static_cast<int>(number);
      if (key == "fault") c.fault = value;
    }
    if (c.entries.empty()) c.entries.push_back("a.txt");
    return c;
  }();
  return control;
}

void Log(const std::string& line) {
  std::string path = Env("QARV_PROBE_LOG");
  if (path.empty()) return;
  HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  std::string bytes = line + "\n";
  DWORD wrote = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
  CloseHandle(h);
}

std::string Str(const char* s) { return s ? probe::Quote(s, std::strlen(s)) : "null"; }

std::string Hex(uintptr_t value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(value));
  return buf;
}

std::string Handle(HANDLE h) { return Hex(reinterpret_cast<uintptr_t>(h)); }

void MaybeFault(const char* function) {
  if (TheControl().fault != function) return;
  Log(std::string("  fault in ") + function);
  volatile uintptr_t address = 0x10;
  *reinterpret_cast<volatile int*>(address) = 1;
}

tProcessDataProc g_progress = nullptr;

// Calls the registered progress callback with a spread of names and sizes and
// logs each answer.
void CallProgress() {
  static const struct {
    const char* name;
    int size;
  } kCalls[] = {{"a.txt", 100}, {"", 0}, {"b", -1}, {"c", -100}, {"d", -1000},
                {"e", -1100}, {"f", INT32_MIN}, {"g", INT32_MAX}};
  for (int i = 0; i < TheControl().callbacks; ++i) {
    const auto& call = kCalls[i % (sizeof kCalls / sizeof kCalls[0])];
    if (!g_progress) {
      Log("  callback none registered");
      return;
    }
    char name[16];
    std::strcpy(name, call.name);
    int answer = g_progress(name, call.size);
    Log("  callback " + Str(call.name) + " " + std::to_string(call.size) + " -> " +
        std::to_string(answer));
  }
}

std::string Kind(DWORD attributes) {
  if (attributes == INVALID_FILE_ATTRIBUTES) return "absent";
  return attributes & FILE_ATTRIBUTE_DIRECTORY ? "dir" : "file";
}

// One indented line per entry of the folder that holds path, sorted by name.
void LogFolderOf(const std::string& path) {
  std::string folder = path.substr(0, path.find_last_of('\\') + 1);
  std::vector<std::string> lines;
  WIN32_FIND_DATAA fd;
  HANDLE find = FindFirstFileA((folder + "*").c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = fd.cFileName;
    if (name == "." || name == "..") continue;
    std::string line = "  in-folder " + probe::Quote(name);
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      line += " dir";
    } else {
      line += fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY ? " readonly" : " writable";
      std::string bytes = fd.nFileSizeLow <= 64 ? Slurp(folder + name) : std::string();
      line += fd.nFileSizeLow <= 64 ? " bytes=" + probe::Quote(bytes)
                                    : " size=" + std::to_string(fd.nFileSizeLow);
    }
    lines.push_back(line);
  } while (FindNextFileA(find, &fd));
  FindClose(find);
  std::sort(lines.begin(), lines.end());
  for (const std::string& line : lines) Log(line);
}

bool AllZero(const void* p, size_t n) {
  const unsigned char* bytes = static_cast<const unsigned char*>(p);
  return std::all_of(bytes, bytes + n, [](unsigned char b) { return b == 0; });
}

size_t g_next_entry = 0;

}  // namespace

extern "C" {

__declspec(dllexport) void WINAPI SetProcessDataProc(HANDLE hArcData, tProcessDataProc proc) {
  Log("SetProcessDataProc handle=" + Handle(hArcData) + " proc=" + (proc ? "set" : "null"));
  g_progress = proc;
  MaybeFault("SetProcessDataProc");
}

__declspec(dllexport) void WINAPI SetChangeVolProc(HANDLE hArcData, tChangeVolProc proc) {
  Log("SetChangeVolProc handle=" + Handle(hArcData) + " proc=" + (proc ? "set" : "null"));
}

__declspec(dllexport) int WINAPI PackFiles(char* PackedFile, char* SubPath, char* SrcPath,
                                           char* AddList, int Flags) {
  // The list is shown up to and including its first two NUL bytes in a row.
  std::string list = "null";
  if (AddList) {
    size_t n = 0;
    while (AddList[n] != 0 || AddList[n + 1] != 0) ++n;
    list = probe::Quote(AddList, n + 2);
  }
  Log("PackFiles PackedFile=" + Str(PackedFile) + " SubPath=" + Str(SubPath) +
      " SrcPath=" + Str(SrcPath) + " AddList=" + list + " Flags=" + std::to_string(Flags));
  CallProgress();
  MaybeFault("PackFiles");
  // Success means the archive is there, as a real plug-in leaves it: an empty
  // file stands in for it when there is none yet.
  if (TheControl().pack == 0 && PackedFile) {
    HANDLE archive = CreateFileA(PackedFile, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (archive != INVALID_HANDLE_VALUE) CloseHandle(archive);
  }
  return TheControl().pack;
}

__declspec(dllexport) HANDLE WINAPI OpenArchive(tOpenArchiveData* data) {
  Log("OpenArchive ArcName=" + Str(data->ArcName) + " OpenMode=" +
      std::to_string(data->OpenMode) + " OpenResult=" + std::to_string(data->OpenResult) +
      " CmtBuf=" + (data->CmtBuf ? "set" : "null") + " CmtBufSize=" +
      std::to_string(data->CmtBufSize) + " CmtSize=" + std::to_string(data->CmtSize) +
      " CmtState=" + std::to_string(data->CmtState));
  MaybeFault("OpenArchive");
  if (TheControl().open == 0) data->OpenResult = TheControl().open_result;
  return reinterpret_cast<HANDLE>(TheControl().open);
}

__declspec(dllexport) int WINAPI ReadHeader(HANDLE hArcData, tHeaderData* header) {
  Log("ReadHeader handle=" + Handle(hArcData) + " zeroed=" +
      (AllZero(header, sizeof *header) ? "yes" : "no"));
  MaybeFault("ReadHeader");
  if (TheControl().header != 0) return TheControl().header;
  const std::vector<std::string>& entries = TheControl().entries;
  if (g_next_entry >= entries.size()) return E_END_ARCHIVE;
  const std::string& name = entries[g_next_entry++];
  std::strcpy(header->ArcName, "probe");
  std::memcpy(header->FileName, name.data(), std::min<size_t>(name.size(), 260));
  return 0;
}

// Writes process_write to a name of its own beside dest and moves it over
// dest in one step; with process_kill, ends the process halfway instead.
void WriteInOneStep(const std::string& dest, const Control& c) {
  const std::string fresh = dest + ".probe-new";
  HANDLE h = CreateFileA(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    Log("  cannot create " + Str(fresh.c_str()));
    return;
  }
  const DWORD size = static_cast<DWORD>(c.process_write.size());
  DWORD wrote = 0;
  WriteFile(h, c.process_write.data(), c.kill ? size / 2 : size, &wrote, nullptr);
  if (c.kill) TerminateProcess(GetCurrentProcess(), 9);
  CloseHandle(h);
  if (!MoveFileExA(fresh.c_str(), dest.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    Log("  cannot move over " + Str(dest.c_str()));
  }
}

__declspec(dllexport) int WINAPI ProcessFile(HANDLE hArcData, int Operation, char* DestPath,
                                             char* DestName) {
  Log("ProcessFile handle=" + Handle(hArcData) + " Operation=" + std::to_string(Operation) +
      " DestPath=" + Str(DestPath) + " DestName=" + Str(DestName) +
      " target=" + Kind(DestName ? GetFileAttributesA(DestName) : INVALID_FILE_ATTRIBUTES));
  if (DestName) LogFolderOf(DestName);
  CallProgress();
  MaybeFault("ProcessFile");
  const Control& c = TheControl();
  if (c.write && DestName) WriteInOneStep(DestName, c);
  return c.process;
}

__declspec(dllexport) int WINAPI CloseArchive(HANDLE hArcData) {
  Log("CloseArchive handle=" + Handle(hArcData));
  MaybeFault("CloseArchive");
  return 0;
}

}  // extern "C"
