#include "wrqarvwcx.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "rtl/entry_names.h"
#include "rtl/paths.h"

// The plug-in's operations and the callback use stdcall; on win32 a slip here
// would corrupt the stack on every call.
#if defined(_WIN32) && !defined(_WIN64)
static_assert(std::is_same_v<decltype(&OpenArchive), HANDLE(__stdcall*)(tOpenArchiveData*)>);
static_assert(std::is_same_v<decltype(&ReadHeader), int(__stdcall*)(HANDLE, tHeaderData*)>);
static_assert(
    std::is_same_v<decltype(&ProcessFile), int(__stdcall*)(HANDLE, int, char*, char*)>);
static_assert(std::is_same_v<decltype(&CloseArchive), int(__stdcall*)(HANDLE)>);
static_assert(
    std::is_same_v<decltype(&PackFiles), int(__stdcall*)(char*, char*, char*, char*, int)>);
static_assert(
    std::is_same_v<decltype(&SetProcessDataProc), void(__stdcall*)(HANDLE, tProcessDataProc)>);
static_assert(std::is_same_v<tProcessDataProc, int(__stdcall*)(char*, int)>);
#endif
static_assert(std::is_same_v<decltype(&ContinueProcessing), tProcessDataProc>);

int WINAPI ContinueProcessing(char*, int) { return 1; }

void StartUpWrapper() { SetProcessDataProc(nullptr, ContinueProcessing); }

namespace {

// Closes an open archive handle when the routine that opened it returns.
struct ArchiveCloser {
  HANDLE Handle;
  ~ArchiveCloser() { CloseArchive(Handle); }
};

// Gives the file at Target a second name, fresh and unused, in the same
// directory and returns that name; empty when there is no file at Target (a
// directory never gets one) or the link cannot be made. The file itself stays
// under Target: the plug-in replaces it in one step, so that a run cut short
// leaves the old file or the whole new one there, never a part of one, and
// the second name keeps the old file for the way back.
std::string LinkAside(const std::string& Target) {
  if (!rtl::FileExists(Target)) return {};
  LARGE_INTEGER Now;
  QueryPerformanceCounter(&Now);
  unsigned long Seed = static_cast<unsigned long>(Now.QuadPart) ^ (GetCurrentProcessId() << 16);
  for (unsigned long Attempt = 0; Attempt < 100; ++Attempt) {
    char Suffix[16];
    std::snprintf(Suffix, sizeof Suffix, "%08lX", (Seed + Attempt * 2654435761ul) & 0xFFFFFFFFul);
    std::string Aside = Target + ".qarv-old-" + Suffix;
    if (rtl::LinkFile(Target, Aside)) return Aside;
    DWORD Error = GetLastError();
    if (Error != ERROR_ALREADY_EXISTS && Error != ERROR_FILE_EXISTS) return {};
  }
  return {};
}

// After a failed extraction: brings the old file back under Target in one
// step, over whatever the plug-in may have put there, with the attributes it
// had (Found, as read before anything was changed); where no file was there,
// removes what the plug-in may have left.
void PutBack(const std::string& Target, DWORD Found, const std::string& Aside) {
  bool FileWasThere = Found != INVALID_FILE_ATTRIBUTES && !(Found & FILE_ATTRIBUTE_DIRECTORY);
  if (!FileWasThere) {
    if (rtl::FileExists(Target)) {
      rtl::ClearReadOnly(Target);
      rtl::RemoveFile(Target);
    }
    return;
  }
  if (!Aside.empty()) {
    rtl::ClearReadOnly(Target);
    // Moving a name over another name of the same file may leave both: the
    // second one then goes, and the file stays under Target.
    if (rtl::MoveOverFile(Aside, Target) && rtl::FileExists(Aside)) rtl::RemoveFile(Aside);
  }
  rtl::WriteAttributes(Target, Found);
}

// Reads the first header of an open archive and extracts that entry.
UnpackStatus ExtractFirst(HANDLE Handle, const std::string& DestDir, std::string& ExtractedName) {
  tHeaderData Header;
  std::memset(&Header, 0, sizeof Header);
  int Result = ReadHeader(Handle, &Header);
  if (Result != 0) return {UnpackOutcome::HeaderFailed, Result, {}};

  std::string Name = rtl::NameFromField(Header.FileName, sizeof Header.FileName);
  if (!rtl::IsSafeEntryName(Name)) return {UnpackOutcome::UnsafeName, 0, Name};
  std::string Target = rtl::ExtractionTarget(DestDir, Name);

  DWORD Found = rtl::ReadAttributes(Target);
  rtl::ClearReadOnly(Target);
  std::string Aside = LinkAside(Target);
  Result = ProcessFile(Handle, PK_EXTRACT, nullptr, Target.data());
  if (Result != 0) {
    PutBack(Target, Found, Aside);
    return {Name.empty() ? UnpackOutcome::EmptyName : UnpackOutcome::ExtractFailed, Result, Name};
  }
  if (!Aside.empty()) rtl::RemoveFile(Aside);
  if (Name.empty()) return {UnpackOutcome::EmptyName, 0, Name};
  ExtractedName = Name;
  return {UnpackOutcome::Extracted, 0, Name};
}

}  // namespace

UnpackStatus UnpackFirstEntry(const std::string& ArchiveName, const std::string& DestDir,
                              std::string& ExtractedName) {
  ExtractedName.clear();
  std::string ArcName = ArchiveName;
  tOpenArchiveData ArchiveData;
  std::memset(&ArchiveData, 0, sizeof ArchiveData);
  ArchiveData.ArcName = ArcName.data();
  ArchiveData.OpenMode = PK_OM_EXTRACT;
  HANDLE Handle = OpenArchive(&ArchiveData);
  if (Handle == nullptr) return {UnpackOutcome::OpenFailed, ArchiveData.OpenResult, {}};

  ArchiveCloser Closer{Handle};
  SetProcessDataProc(Handle, ContinueProcessing);
  return ExtractFirst(Handle, DestDir, ExtractedName);
}
