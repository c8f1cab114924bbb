// The reading half of the exports: opening an archive, walking its headers,
// testing and extracting entries, and the callbacks a host hands over. The
// ANSI forms convert their text and share the wide code.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <map>
#include <string>
#include <type_traits>

#include "plugin/archive/entries/archive_reader.h"
#include "plugin/archive/entries/archive_sniff.h"
#include "plugin/wcx/call_guard.h"
#include "plugin/wcx/exports.h"
#include "plugin/wcx/host_call.h"
#include "plugin/archive/ops/extract.h"
#include "plugin/wcx/host_attributes.h"
#include "plugin/wcx/host_progress.h"
#include "plugin/wcx/host_text.h"
#include "plugin/archive/tar/names.h"
#include "plugin/archive/work/progress.h"
#include "plugin/platform/sync.h"
#include "plugin/platform/system.h"
#include "plugin/platform/file.h"
#include "plugin/platform/options_dialog.h"
#include "plugin/wcx/settings.h"

namespace {

using qarvtc::ArchiveReader;
using qarvtc::Guarded;
using qarvtc::Mutex;
using qarvtc::TarEntry;

// What one OpenArchive handle holds. A host may use different handles from
// different threads at once, but one handle from one thread at a time.
struct ArchiveHandle {
  ArchiveReader reader{qarvtc::CurrentSettings().threads};
  std::unique_ptr<qarvtc::FrameChecks> checks;
  qarvtc::Extracted extracted;  // its folders get their modes at CloseArchive
  std::wstring arc_name;
  TarEntry entry;
  std::wstring shown;  // entry's name as the host is shown it (ShownName)
  bool has_entry = false;  // ReadHeader gave an entry that ProcessFile has not yet handled
  // The host's record could not hold the entry's name as it is: extracting it
  // would write a file under another name.
  bool name_bent = false;
  qarvtc::ProgressCallbacks progress;
  tChangeVolProc change_vol = nullptr;
  tChangeVolProcW change_vol_w = nullptr;
};

// The live handles, so that a handle a host got wrong (0, -1, closed) is
// refused instead of followed. Shared with the work of a call on it, which
// may outlive its CloseArchive when the host abandoned that call.
Mutex g_handles_mutex;
std::map<ArchiveHandle*, std::shared_ptr<ArchiveHandle>> g_handles;

// The change-volume callbacks set for all handles. This plug-in writes no
// volumes, so they are only kept.
std::atomic<tChangeVolProc> g_change_vol{nullptr};
std::atomic<tChangeVolProcW> g_change_vol_w{nullptr};

std::shared_ptr<ArchiveHandle> Lookup(HANDLE h) {
  std::lock_guard<Mutex> lock(g_handles_mutex);
  auto it = g_handles.find(static_cast<ArchiveHandle*>(h));
  return it == g_handles.end() ? nullptr : it->second;
}

bool IsForAll(HANDLE h) { return h == nullptr || h == INVALID_HANDLE_VALUE; }

// Throws std::bad_alloc; the callers turn it into E_NO_MEMORY.
template <typename OpenData>
HANDLE Open(OpenData* data, const std::wstring& name) {
  data->CmtSize = 0;
  data->CmtState = 0;
  if (data->OpenMode != PK_OM_LIST && data->OpenMode != PK_OM_EXTRACT) {
    data->OpenResult = E_NOT_SUPPORTED;
    return nullptr;
  }
  auto handle = std::make_shared<ArchiveHandle>();
  handle->arc_name = name;
  int rc = handle->reader.Open(name);
  if (rc != 0) {
    data->OpenResult = rc;
    return nullptr;
  }
  handle->checks = std::make_unique<qarvtc::FrameChecks>(handle->reader);
  std::lock_guard<Mutex> lock(g_handles_mutex);
  g_handles.emplace(handle.get(), handle);
  data->OpenResult = 0;
  return handle.get();
}

// Open for the host's record of either width: to_wide turns its ArcName into
// the archive's path.
template <typename OpenData, typename ToWide>
HANDLE OpenNamed(OpenData* data, ToWide to_wide) {
  if (!data) return nullptr;
  if (!data->ArcName) {
    data->OpenResult = E_EOPEN;
    return nullptr;
  }
  try {
    return Open(data, to_wide(data->ArcName));
  } catch (const std::bad_alloc&) {
    data->OpenResult = E_NO_MEMORY;
    return nullptr;
  }
}

// Moves to the next entry; the caller fills its record from handle->entry.
int Next(HANDLE h, std::shared_ptr<ArchiveHandle>* out) {
  std::shared_ptr<ArchiveHandle> handle = Lookup(h);
  if (!handle) return E_NOT_SUPPORTED;
  handle->has_entry = false;
  int rc;
  // Entries a host could not make as they are, and names that come to
  // nothing once made safe, are passed over.
  for (;;) {
    rc = handle->reader.Next(&handle->entry);
    if (rc != 0) break;
    if (!qarvtc::IsShown(handle->entry, qarvtc::kHostConvention)) continue;
    handle->shown = qarvtc::ShownName(handle->entry.name);
    if (!handle->shown.empty()) break;
  }
  if (rc != 0) return rc;
  // An entry that ends inside a frame shared with others: that frame's check
  // runs on another core while this one reads.
  if (std::optional<qarvtc::OpenFramePlace> frame = handle->reader.SharedFrame()) {
    handle->checks->Start(*frame);
  }
  handle->has_entry = true;
  *out = std::move(handle);
  return 0;
}

// Copies a name into a record's field; false when the field cannot hold it
// as it is (too long, or not in the ANSI code page).
template <size_t N>
bool CopyName(char (&field)[N], const std::wstring& text) {
  bool exact = false;
  std::string fit = qarvtc::WideToAnsiFit(text, N - 1, &exact);
  memcpy(field, fit.c_str(), fit.size() + 1);
  return exact;
}

template <size_t N>
bool CopyName(WCHAR (&field)[N], const std::wstring& text) {
  const qarvtc::HostString whole = qarvtc::ToHost(text);
  if (whole.size() < N) {
    memcpy(field, whole.c_str(), (whole.size() + 1) * sizeof(WCHAR));
    return true;
  }
  const qarvtc::HostString fit = qarvtc::HostFit(whole, N - 1);
  memcpy(field, fit.c_str(), (fit.size() + 1) * sizeof(WCHAR));
  return fit.size() == whole.size();
}

// ReadHeader, ReadHeaderEx and ReadHeaderExW: the next entry into any of the
// three records.
template <typename Record>
int ReadNext(HANDLE h, Record* data) {
  if (!data) return E_NOT_SUPPORTED;
  return Guarded([&] {
    std::shared_ptr<ArchiveHandle> handle;
    int rc = Next(h, &handle);
    if (rc != 0) return rc;
    const TarEntry& entry = handle->entry;
    // An entry in frames of its own is known to take up their size packed;
    // one in a group, its share of the group's frame.
    uint64_t packed = entry.size;
    if (auto frames = handle->reader.OwnFrames()) {
      packed = frames->second - frames->first;
    } else if (auto share = handle->reader.GroupShare()) {
      packed = *share;
    }
    CopyName(data->ArcName, handle->arc_name);
    handle->name_bent = !CopyName(data->FileName, handle->shown);
    if constexpr (std::is_same_v<Record, tHeaderData>) {
      data->PackSize = static_cast<int>(std::min<uint64_t>(packed, INT_MAX));
      data->UnpSize = static_cast<int>(std::min<uint64_t>(entry.size, INT_MAX));
    } else {
      data->PackSize = static_cast<unsigned>(packed);
      data->PackSizeHigh = static_cast<unsigned>(packed >> 32);
      data->UnpSize = static_cast<unsigned>(entry.size);
      data->UnpSizeHigh = static_cast<unsigned>(entry.size >> 32);
    }
    data->Flags = 0;
    data->HostOS = 0;
    data->FileCRC = 0;
    data->FileTime = qarvtc::FileTime(entry, qarvtc::kHostConvention);
    data->UnpVer = 0;
    data->Method = 0;
    data->FileAttr = qarvtc::FileAttr(entry, qarvtc::kHostConvention);
    data->CmtSize = 0;
    data->CmtState = 0;
    return 0;
  });
}

// dest_path null: dest_name is the whole target. Otherwise the two joined
// with one separator between them.
int Process(HANDLE h, int operation, const std::wstring* dest_path,
            const std::wstring* dest_name) {
  std::shared_ptr<ArchiveHandle> handle = Lookup(h);
  if (!handle) return E_NOT_SUPPORTED;
  if (operation != PK_SKIP && operation != PK_TEST && operation != PK_EXTRACT) {
    return E_NOT_SUPPORTED;
  }
  if (operation == PK_SKIP) {
    handle->has_entry = false;
    return 0;
  }
  if (!handle->has_entry) return E_NOT_SUPPORTED;
  if (operation == PK_EXTRACT && !dest_name) return E_ECREATE;
  handle->has_entry = false;

  // The host would write the entry under a name it was never shown whole.
  if (operation == PK_EXTRACT && handle->name_bent) return E_SMALL_BUF;

  // What lies below the folder the host extracts into is never reached
  // through a link: all of DestName under a DestPath, else the components
  // that spell the entry's name.
  std::wstring target;
  size_t below = 0;
  if (operation == PK_EXTRACT) {
    if (dest_path) {
      target = *dest_path;
      if (!target.empty() && !qarvtc::IsPathSeparator(target.back())) {
        target += qarvtc::kPathSeparator;
      }
      target += *dest_name;
      below = qarvtc::ComponentCount(*dest_name);
    } else {
      target = *dest_name;
      below = qarvtc::ComponentsBelow(target, handle->shown);
    }
  }
  qarvtc::ProgressCallbacks callbacks = handle->progress;
  if (!callbacks.ansi && !callbacks.wide) callbacks = qarvtc::GlobalProgressCallbacks();
  auto work = [operation, target, below, callbacks](ArchiveHandle& on) {
    qarvtc::Progress progress(qarvtc::HostReport(callbacks));
    if (operation == PK_TEST) return qarvtc::TestEntry(on.reader, *on.checks, progress);
    // The interface carries no text: the host learns of a refusal by its
    // code (E_ECREATE for the target it named).
    std::wstring refused_by;
    return qarvtc::ExtractEntry(on.reader, *on.checks, on.extracted, target, below, progress,
                                &refused_by);
  };
  // With callbacks, on a thread of its own (host_call.h), which holds the
  // handle: a host that never returns from one leaves no file half made and
  // nothing held, and CloseArchive still frees the handle. An entry that
  // holds nothing but memory while it reports runs here, and this frame
  // holds no share of the handle then: most entries are small files, and
  // handing each to a thread would cost more than its work.
  if ((!callbacks.ansi && !callbacks.wide) ||
      qarvtc::HoldsOnlyMemoryWhileReporting(handle->entry)) {
    ArchiveHandle* here = handle.get();
    handle.reset();
    return work(*here);
  }
  return qarvtc::RunHostCall(
      [handle = std::move(handle), work] { return work(*handle); });
}

BOOL CanHandle(const std::wstring& name) {
  qarvtc::File file;
  return file.OpenRead(name) && qarvtc::LooksLikeArchive(file);
}

}  // namespace

HANDLE WINAPI OpenArchive(tOpenArchiveData* ArchiveData) {
  qarvtc::EndAbandonedCalls();
  return OpenNamed(ArchiveData, [](const char* name) { return qarvtc::AnsiToWide(name); });
}

HANDLE WINAPI OpenArchiveW(tOpenArchiveDataW* ArchiveData) {
  qarvtc::EndAbandonedCalls();
  return OpenNamed(ArchiveData, [](const WCHAR* name) { return qarvtc::FromHost(name); });
}

int WINAPI ReadHeader(HANDLE hArcData, tHeaderData* HeaderData) {
  qarvtc::EndAbandonedCalls();
  return ReadNext(hArcData, HeaderData);
}

int WINAPI ReadHeaderEx(HANDLE hArcData, tHeaderDataEx* HeaderData) {
  qarvtc::EndAbandonedCalls();
  return ReadNext(hArcData, HeaderData);
}

int WINAPI ReadHeaderExW(HANDLE hArcData, tHeaderDataExW* HeaderData) {
  qarvtc::EndAbandonedCalls();
  return ReadNext(hArcData, HeaderData);
}

int WINAPI ProcessFile(HANDLE hArcData, int Operation, char* DestPath, char* DestName) {
  qarvtc::EndAbandonedCalls();
  return Guarded([&] {
    std::wstring path = DestPath ? qarvtc::AnsiToWide(DestPath) : std::wstring();
    std::wstring name = DestName ? qarvtc::AnsiToWide(DestName) : std::wstring();
    return Process(hArcData, Operation, DestPath ? &path : nullptr, DestName ? &name : nullptr);
  });
}

int WINAPI ProcessFileW(HANDLE hArcData, int Operation, WCHAR* DestPath, WCHAR* DestName) {
  qarvtc::EndAbandonedCalls();
  return Guarded([&] {
    std::wstring path = qarvtc::FromHost(DestPath);
    std::wstring name = qarvtc::FromHost(DestName);
    return Process(hArcData, Operation, DestPath ? &path : nullptr, DestName ? &name : nullptr);
  });
}

int WINAPI CloseArchive(HANDLE hArcData) {
  qarvtc::EndAbandonedCalls();
  std::shared_ptr<ArchiveHandle> handle;
  {
    std::lock_guard<Mutex> lock(g_handles_mutex);
    auto it = g_handles.find(static_cast<ArchiveHandle*>(hArcData));
    if (it == g_handles.end()) return E_ECLOSE;
    handle = std::move(it->second);
    g_handles.erase(it);
  }
  // The folders extracted through the handle get their modes now that their
  // contents are in.
  Guarded([&] {
    handle->extracted.folders.Apply();
    return 0;
  });
  return 0;
}

void WINAPI SetChangeVolProc(HANDLE hArcData, tChangeVolProc pChangeVolProc) {
  qarvtc::EndAbandonedCalls();
  if (IsForAll(hArcData)) {
    g_change_vol = pChangeVolProc;
  } else if (std::shared_ptr<ArchiveHandle> handle = Lookup(hArcData)) {
    handle->change_vol = pChangeVolProc;
  }
}

void WINAPI SetChangeVolProcW(HANDLE hArcData, tChangeVolProcW pChangeVolProc) {
  qarvtc::EndAbandonedCalls();
  if (IsForAll(hArcData)) {
    g_change_vol_w = pChangeVolProc;
  } else if (std::shared_ptr<ArchiveHandle> handle = Lookup(hArcData)) {
    handle->change_vol_w = pChangeVolProc;
  }
}

void WINAPI SetProcessDataProc(HANDLE hArcData, tProcessDataProc pProcessDataProc) {
  qarvtc::EndAbandonedCalls();
  if (IsForAll(hArcData)) {
    qarvtc::SetGlobalProgressCallback(pProcessDataProc);
  } else if (std::shared_ptr<ArchiveHandle> handle = Lookup(hArcData)) {
    handle->progress.ansi = pProcessDataProc;
  }
}

void WINAPI SetProcessDataProcW(HANDLE hArcData, tProcessDataProcW pProcessDataProc) {
  qarvtc::EndAbandonedCalls();
  if (IsForAll(hArcData)) {
    qarvtc::SetGlobalProgressCallbackW(pProcessDataProc);
  } else if (std::shared_ptr<ArchiveHandle> handle = Lookup(hArcData)) {
    handle->progress.wide = pProcessDataProc;
  }
}

BOOL WINAPI CanYouHandleThisFile(char* FileName) {
  qarvtc::EndAbandonedCalls();
  if (!FileName) return FALSE;
  return Guarded([&] { return CanHandle(qarvtc::AnsiToWide(FileName)); }) == TRUE;
}

BOOL WINAPI CanYouHandleThisFileW(WCHAR* FileName) {
  qarvtc::EndAbandonedCalls();
  if (!FileName) return FALSE;
  return Guarded([&] { return CanHandle(qarvtc::FromHost(FileName)); }) == TRUE;
}

int WINAPI GetPackerCaps(void) {
  qarvtc::EndAbandonedCalls();
  // The options dialog is offered only where the host can show it.
  return PK_CAPS_NEW | PK_CAPS_MODIFY | PK_CAPS_MULTIPLE | PK_CAPS_DELETE | PK_CAPS_BY_CONTENT |
         (qarvtc::OptionsDialogAvailable() ? PK_CAPS_OPTIONS : 0);
}

int WINAPI GetBackgroundFlags(void) {
  qarvtc::EndAbandonedCalls();
  return BACKGROUND_UNPACK | BACKGROUND_PACK;
}
