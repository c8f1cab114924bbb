// QARV with the real plug-in in a program folder whose path is far longer than
// MAX_PATH: it unpacks into that folder and packs and removes a bare-named
// file from that folder, never from the shorter folder that its path cut at
// MAX_PATH characters would name.
#include <gtest/gtest.h>
#include <windows.h>
#include <winternl.h>

#include <string>
#include <vector>

#include "e2e/sandbox.h"

namespace e2e {
namespace {

// The Win32 name of a full path for the W functions, which then take it at
// any length.
std::wstring Extended(const std::string& path) {
  std::wstring wide(path.size(), L'\0');
  wide.resize(MultiByteToWideChar(CP_ACP, 0, path.data(), int(path.size()), wide.data(),
                                  int(wide.size())));
  return L"\\\\?\\" + wide;
}

bool LongExists(const std::string& path) {
  return GetFileAttributesW(Extended(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string LongRead(const std::string& path) {
  HANDLE h = CreateFileW(Extended(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return "(cannot open: Windows error " + std::to_string(GetLastError()) + ")";
  }
  std::string bytes;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
  CloseHandle(h);
  return bytes;
}

void LongWrite(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileW(Extended(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << "cannot create " << path << " (Windows error "
                                     << GetLastError() << ")";
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr));
  CloseHandle(h);
}

// A counted string over text, which must outlive it.
UNICODE_STRING Counted(const std::wstring& text) {
  USHORT bytes = USHORT(text.size() * sizeof(wchar_t));
  return UNICODE_STRING{bytes, USHORT(bytes + sizeof(wchar_t)), const_cast<wchar_t*>(text.c_str())};
}

// Everything the pipe holds until its writing ends are all closed.
std::string ReadAll(HANDLE pipe) {
  std::string bytes;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
  return bytes;
}

// Starts `exe` (a full path of any length) with exactly `command_line`, in
// the folder `cwd`, with standard input at its end and standard output and
// error on pipes, and waits for it. CreateProcess takes an application name
// of at most MAX_PATH characters, so the process is made one level below it,
// from the image's NT path, which has no such limit, as long-path aware
// launchers do.
testkit::RunResult RunLong(const std::string& exe, const std::string& command_line,
                           const std::string& cwd) {
  using CreateParameters = NTSTATUS(NTAPI*)(RTL_USER_PROCESS_PARAMETERS**, UNICODE_STRING*,
                                            UNICODE_STRING*, UNICODE_STRING*, UNICODE_STRING*,
                                            void*, UNICODE_STRING*, UNICODE_STRING*,
                                            UNICODE_STRING*, UNICODE_STRING*);
  using DestroyParameters = NTSTATUS(NTAPI*)(RTL_USER_PROCESS_PARAMETERS*);
  // RTL_USER_PROCESS_INFORMATION: its size, the process and thread handles,
  // then client ids and image details this test does not read.
  struct ProcessInformation {
    ULONG size;
    HANDLE process, thread;
    BYTE rest[128];
  };
  using CreateProcess = NTSTATUS(NTAPI*)(UNICODE_STRING*, ULONG, RTL_USER_PROCESS_PARAMETERS*,
                                         void*, void*, HANDLE, BOOLEAN, HANDLE, HANDLE,
                                         ProcessInformation*);
  using ResumeThread = NTSTATUS(NTAPI*)(HANDLE, ULONG*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto create_parameters = reinterpret_cast<CreateParameters>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlCreateProcessParameters")));
  auto destroy_parameters = reinterpret_cast<DestroyParameters>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlDestroyProcessParameters")));
  auto create_process = reinterpret_cast<CreateProcess>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlCreateUserProcess")));
  auto resume_thread = reinterpret_cast<ResumeThread>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtResumeThread")));
  testkit::RunResult result;
  result.exit_code = ~0u;
  if (!create_parameters || !destroy_parameters || !create_process || !resume_thread) {
    ADD_FAILURE() << "ntdll lacks the process creation functions";
    return result;
  }

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE in_read, in_write, out_read, out_write, err_read, err_write;
  if (!CreatePipe(&in_read, &in_write, &inherit, 0) ||
      !CreatePipe(&out_read, &out_write, &inherit, 0) ||
      !CreatePipe(&err_read, &err_write, &inherit, 0)) {
    ADD_FAILURE() << "cannot create pipes";
    return result;
  }
  for (HANDLE own : {in_write, out_read, err_read}) {
    SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);
  }
  CloseHandle(in_write);

  std::wstring image = Extended(exe).substr(4), nt_image = L"\\??\\" + image;
  std::wstring line = Extended(command_line).substr(4), dir = Extended(cwd).substr(4);
  UNICODE_STRING image_name = Counted(image), nt_name = Counted(nt_image);
  UNICODE_STRING command = Counted(line), current = Counted(dir);
  RTL_USER_PROCESS_PARAMETERS* params = nullptr;
  NTSTATUS status = create_parameters(&params, &image_name, nullptr, &current, &command, nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  ProcessInformation info{sizeof info, nullptr, nullptr, {}};
  if (status == 0) {
    // Reserved2 holds the console handle, the console flags, then standard
    // input, output and error.
    params->Reserved2[2] = in_read;
    params->Reserved2[3] = out_write;
    params->Reserved2[4] = err_write;
    status = create_process(&nt_name, OBJ_CASE_INSENSITIVE, params, nullptr, nullptr, nullptr,
                            TRUE, nullptr, nullptr, &info);
    destroy_parameters(params);
  }
  for (HANDLE child_end : {in_read, out_write, err_write}) CloseHandle(child_end);
  if (status != 0) {
    ADD_FAILURE() << "cannot start " << exe << " (NTSTATUS " << std::hex << status << ")";
  } else {
    resume_thread(info.thread, nullptr);
    result.out = ReadAll(out_read);
    result.err = ReadAll(err_read);
    if (WaitForSingleObject(info.process, 30000) == WAIT_OBJECT_0) {
      GetExitCodeProcess(info.process, &result.exit_code);
    } else {
      TerminateProcess(info.process, 1);
      ADD_FAILURE() << exe << " still running after 30 s";
    }
    CloseHandle(info.thread);
    CloseHandle(info.process);
  }
  CloseHandle(out_read);
  CloseHandle(err_read);
  return result;
}

// A program folder deep below the sandbox's root: folders of 50 characters
// each until the path is over 400 characters long. Every folder above it,
// from the sandbox's root down, holds a decoy victim.txt, so that whichever
// folder a cut path names, a file of that name waits there. Removes the deep
// folders on the way out, which the sandbox's own clean-up cannot reach.
class DeepFolder {
 public:
  static inline const std::string kDecoy = "decoy: must stay as it is";

  explicit DeepFolder(const Sandbox& box) {
    std::string dir = box.root();
    above_.push_back(dir);
    for (char letter = 'a'; dir.size() <= 400; ++letter) {
      dir += std::string(50, letter) + "\\";
      EXPECT_TRUE(CreateDirectoryW(Extended(dir).c_str(), nullptr))
          << dir << " (Windows error " << GetLastError() << ")";
      created_.push_back(dir);
      above_.push_back(dir);
    }
    above_.pop_back();
    path_ = dir;
    for (const std::string& folder : above_) LongWrite(folder + "victim.txt", kDecoy);
  }
  ~DeepFolder() {
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
      WIN32_FIND_DATAW fd;
      HANDLE find = FindFirstFileW((Extended(*it) + L"*").c_str(), &fd);
      if (find != INVALID_HANDLE_VALUE) {
        do {
          if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            SetFileAttributesW((Extended(*it) + fd.cFileName).c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW((Extended(*it) + fd.cFileName).c_str());
          }
        } while (FindNextFileW(find, &fd));
        FindClose(find);
      }
      RemoveDirectoryW(Extended(*it).c_str());
    }
  }
  DeepFolder(const DeepFolder&) = delete;
  DeepFolder& operator=(const DeepFolder&) = delete;

  const std::string& path() const { return path_; }

  // What the decoys hold, folder by folder, down from the sandbox's root.
  std::vector<std::string> Decoys() const {
    std::vector<std::string> decoys;
    for (const std::string& folder : above_) decoys.push_back(LongRead(folder + "victim.txt"));
    return decoys;
  }
  std::vector<std::string> IntactDecoys() const {
    return std::vector<std::string>(above_.size(), kDecoy);
  }

 private:
  std::string path_;
  std::vector<std::string> created_, above_;
};

TEST(LongProgramFolder, UnpacksThereAndPacksAndRemovesFromThere) {
  if (!testkit::Exists(RealPluginPath())) GTEST_SKIP() << "no plug-in at " << RealPluginPath();
  Sandbox box(RealPluginPath());
  DeepFolder deep(box);
  ASSERT_GT(deep.path().size(), 400u);
  std::string exe = deep.path() + "QARV.exe";
  ASSERT_TRUE(CopyFileW(Extended(box.exe()).c_str(), Extended(exe).c_str(), TRUE));
  ASSERT_TRUE(CopyFileW(Extended(box.prog() + "qarvtc.wcx").c_str(),
                        Extended(deep.path() + "qarvtc.wcx").c_str(), TRUE));
  const std::string bytes = "the real victim.txt\r\n";
  testkit::WriteFile(box.data() + "victim.txt", bytes);
  ASSERT_EQ(box.Run("p {data}victim.txt d").exit_code, 0u);
  ASSERT_TRUE(testkit::Exists(box.data() + "victim.qarv"));

  testkit::RunResult unpacked = RunLong(exe, "QARV u " + box.data() + "victim.qarv", box.work());
  EXPECT_EQ(unpacked.out, kUnpacking);
  EXPECT_EQ(unpacked.err, "");
  EXPECT_EQ(unpacked.exit_code, 0u);
  EXPECT_EQ(LongRead(deep.path() + "victim.txt"), bytes) << "extracted into the program folder";
  EXPECT_EQ(deep.Decoys(), deep.IntactDecoys());

  // A bare name is read from the program folder; the archive goes to the
  // current folder.
  testkit::RunResult packed = RunLong(exe, "QARV p victim.txt d", box.work());
  EXPECT_EQ(packed.out, kPacking);
  EXPECT_EQ(packed.err, "");
  EXPECT_EQ(packed.exit_code, 0u);
  EXPECT_FALSE(LongExists(deep.path() + "victim.txt")) << "removed from the program folder";
  EXPECT_EQ(deep.Decoys(), deep.IntactDecoys());

  // What was packed is the file from the program folder, not a decoy.
  ASSERT_TRUE(testkit::Exists(box.work() + "victim.qarv"));
  ASSERT_EQ(box.Run("u {work}victim.qarv").exit_code, 0u);
  EXPECT_EQ(testkit::ReadFile(box.prog() + "victim.txt"), bytes);
}

}  // namespace
}  // namespace e2e
