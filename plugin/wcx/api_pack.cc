// The writing half of the exports: PackFiles, DeleteFiles and
// PackSetDefaultParams. The ANSI and W forms convert their text to wide
// strings and share the code after that.
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "plugin/wcx/call_guard.h"
#include "plugin/archive/ops/delete.h"
#include "plugin/wcx/exports.h"
#include "plugin/wcx/host_call.h"
#include "plugin/wcx/host_progress.h"
#include "plugin/wcx/host_text.h"
#include "plugin/archive/tar/names.h"
#include "plugin/archive/ops/pack.h"
#include "plugin/wcx/settings.h"

namespace {

using qarvtc::Guarded;

// A host's list: names each ended by a NUL, the list ended by an empty name.
template <typename Char>
std::vector<std::basic_string<Char>> SplitList(const Char* list) {
  std::vector<std::basic_string<Char>> names;
  if (!list) return names;
  while (*list) {
    std::basic_string<Char> name(list);
    list += name.size() + 1;
    names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::wstring> AnsiList(const char* list) {
  std::vector<std::wstring> names;
  for (const std::string& name : SplitList(list)) names.push_back(qarvtc::AnsiToWide(name));
  return names;
}

std::vector<std::wstring> WideList(const WCHAR* list) {
  std::vector<std::wstring> names;
  for (const qarvtc::HostString& name : SplitList(list)) {
    names.push_back(qarvtc::FromHost(name.c_str()));
  }
  return names;
}

std::wstring Wide(const WCHAR* text) { return qarvtc::FromHost(text); }
std::wstring Ansi(const char* text) { return text ? qarvtc::AnsiToWide(text) : std::wstring(); }


// Runs work(progress) with the host's callbacks; where there are any, on a
// thread of its own (host_call.h), so that a host that never returns from one
// leaves nothing held.
int WithHostProgress(std::function<int(qarvtc::Progress&)> work) {
  const qarvtc::ProgressCallbacks callbacks = qarvtc::GlobalProgressCallbacks();
  auto run = [callbacks, work = std::move(work)] {
    qarvtc::Progress progress(qarvtc::HostReport(callbacks));
    return work(progress);
  };
  if (!callbacks.ansi && !callbacks.wide) return run();
  return qarvtc::RunHostCall(std::move(run));
}

int PackWide(qarvtc::PackRequest request) {
  return WithHostProgress([request = std::move(request)](qarvtc::Progress& progress) {
    return qarvtc::Pack(request, qarvtc::CurrentSettings(), progress);
  });
}

int DeleteWide(std::wstring archive, std::vector<std::wstring> names) {
  return WithHostProgress([archive = std::move(archive),
                           names = std::move(names)](qarvtc::Progress& progress) {
    return qarvtc::DeleteEntries(archive, names, qarvtc::CurrentSettings(), progress);
  });
}

}  // namespace

int WINAPI PackFiles(char* PackedFile, char* SubPath, char* SrcPath, char* AddList, int Flags) {
  qarvtc::EndAbandonedCalls();
  return Guarded([&] {
    return PackWide({Ansi(PackedFile), Ansi(SubPath), Ansi(SrcPath), AnsiList(AddList), Flags});
  });
}

int WINAPI PackFilesW(WCHAR* PackedFile, WCHAR* SubPath, WCHAR* SrcPath, WCHAR* AddList,
                      int Flags) {
  qarvtc::EndAbandonedCalls();
  return Guarded([&] {
    return PackWide({Wide(PackedFile), Wide(SubPath), Wide(SrcPath), WideList(AddList), Flags});
  });
}

int WINAPI DeleteFiles(char* PackedFile, char* DeleteList) {
  qarvtc::EndAbandonedCalls();
  return Guarded([&] { return DeleteWide(Ansi(PackedFile), AnsiList(DeleteList)); });
}

int WINAPI DeleteFilesW(WCHAR* PackedFile, WCHAR* DeleteList) {
  qarvtc::EndAbandonedCalls();
  return Guarded([&] { return DeleteWide(Wide(PackedFile), WideList(DeleteList)); });
}

void WINAPI PackSetDefaultParams(PackDefaultParamStruct* dps) {
  qarvtc::EndAbandonedCalls();
  if (!dps) return;
  Guarded([&] {
    size_t n = strnlen(dps->DefaultIniName, sizeof dps->DefaultIniName);
    qarvtc::SetSettingsFile(qarvtc::AnsiToWide(std::string(dps->DefaultIniName, n)));
    return 0;
  });
}
