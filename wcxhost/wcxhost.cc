// wcxhost: a small command-line host for WCX packer plug-ins. It loads a
// plug-in by path and drives its exports the way a file manager does: the W
// functions when the plug-in has them, else the ANSI ones.
//
//   wcxhost [-p PLUGIN] l ARCHIVE              list: attributes, size, time, name
//   wcxhost [-p PLUGIN] t ARCHIVE              test every entry
//   wcxhost [-p PLUGIN] x ARCHIVE DESTDIR [NAME...]
//                                              extract under DESTDIR everything, or
//                                              only the named entries and what lies
//                                              under a named folder
//   wcxhost [-p PLUGIN] a ARCHIVE SRCDIR NAME...  pack (a NAME ending in \ is a folder)
//   wcxhost [-p PLUGIN] d ARCHIVE NAME...      delete entries
//   wcxhost [-p PLUGIN] o                      the plug-in's options dialog
//
// PLUGIN defaults to qarvtc.wcx beside wcxhost, and its settings file is
// wcxhost.ini beside wcxhost. `o` shows the options dialog when the plug-in
// offers one (PK_CAPS_OPTIONS), with no window of the host's own as its
// owner. Names use the system's separator ('\' on Windows, '/' elsewhere).
// With -w (before the command) the host answers "stop" to a report that
// nothing of the whole operation is done (-1000), which a plug-in sends while
// it waits, e.g. for another writer: a wait shows as an aborted operation.
// The plug-in's attributes and times are read as hosts on the system read
// them: Windows attributes and a local DOS date-time on Windows, a Unix mode
// and Unix seconds elsewhere; the listing shows both in one form (see
// FormatEntry). Output is UTF-8. Exit status: 0 on success; the plug-in's
// result code when it reported one; 1 for a failure of the host itself (and
// for `o` when the plug-in offers no dialog); 2 for bad usage.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/archive/tar/dos_time.h"
#include "plugin/platform/system.h"
#include "plugin/wcx/host_text.h"
#include "wcxhead.h"
#include "wcxhost/host_os.h"

namespace {

using qarvtc::CodePage;
using qarvtc::HostString;

using OpenArchiveFn = HANDLE(WINAPI*)(tOpenArchiveData*);
using OpenArchiveWFn = HANDLE(WINAPI*)(tOpenArchiveDataW*);
using ReadHeaderFn = int(WINAPI*)(HANDLE, tHeaderData*);
using ReadHeaderExFn = int(WINAPI*)(HANDLE, tHeaderDataEx*);
using ReadHeaderExWFn = int(WINAPI*)(HANDLE, tHeaderDataExW*);
using ProcessFileFn = int(WINAPI*)(HANDLE, int, char*, char*);
using ProcessFileWFn = int(WINAPI*)(HANDLE, int, WCHAR*, WCHAR*);
using CloseArchiveFn = int(WINAPI*)(HANDLE);
using SetProcessDataProcFn = void(WINAPI*)(HANDLE, tProcessDataProc);
using SetProcessDataProcWFn = void(WINAPI*)(HANDLE, tProcessDataProcW);
using PackFilesFn = int(WINAPI*)(char*, char*, char*, char*, int);
using PackFilesWFn = int(WINAPI*)(WCHAR*, WCHAR*, WCHAR*, WCHAR*, int);
using DeleteFilesFn = int(WINAPI*)(char*, char*);
using DeleteFilesWFn = int(WINAPI*)(WCHAR*, WCHAR*);
using PackSetDefaultParamsFn = void(WINAPI*)(PackDefaultParamStruct*);
using GetPackerCapsFn = int(WINAPI*)();
using ConfigurePackerFn = void(WINAPI*)(HWND, HINSTANCE);

const char* ResultName(int code) {
  switch (code) {
    case E_END_ARCHIVE: return "no more entries";
    case E_NO_MEMORY: return "out of memory";
    case E_BAD_DATA: return "damaged data";
    case E_BAD_ARCHIVE: return "damaged archive";
    case E_UNKNOWN_FORMAT: return "unknown format";
    case E_EOPEN: return "cannot open an existing file";
    case E_ECREATE: return "cannot create a file";
    case E_ECLOSE: return "error closing a file";
    case E_EREAD: return "error reading a file";
    case E_EWRITE: return "error writing a file";
    case E_SMALL_BUF: return "buffer too small";
    case E_EABORTED: return "aborted";
    case E_NO_FILES: return "no files found";
    case E_TOO_MANY_FILES: return "too many files";
    case E_NOT_SUPPORTED: return "not supported";
    default: return "unknown result code";
  }
}

std::string Ansi(const std::wstring& s) { return qarvtc::FromWide(CodePage::kAnsi, s); }
std::wstring FromAnsi(const std::string& s) { return qarvtc::ToWide(CodePage::kAnsi, s); }

void Out(const std::string& line) { wcxhost::WriteOut(line + "\n"); }
void Err(const std::string& line) { wcxhost::WriteErr("wcxhost: " + line + "\n"); }
std::string U8(const std::wstring& s) { return qarvtc::FromWide(CodePage::kUtf8, s); }

// A failure of the host itself (not a plug-in result).
constexpr int kHostFailure = 1;
constexpr int kUsage = 2;

int Failed(const std::string& what, int code) {
  Err(what + " failed: " + std::to_string(code) + " (" + ResultName(code) + ")");
  return code;
}

// The plug-in's exports; the W pointers are null when it has none.
struct Plugin {
  wcxhost::Module module;
  OpenArchiveFn open = nullptr;
  OpenArchiveWFn open_w = nullptr;
  ReadHeaderFn read = nullptr;
  ReadHeaderExFn read_ex = nullptr;
  ReadHeaderExWFn read_ex_w = nullptr;
  ProcessFileFn process = nullptr;
  ProcessFileWFn process_w = nullptr;
  CloseArchiveFn close = nullptr;
  SetProcessDataProcFn set_progress = nullptr;
  SetProcessDataProcWFn set_progress_w = nullptr;
  PackFilesFn pack = nullptr;
  PackFilesWFn pack_w = nullptr;
  DeleteFilesFn del = nullptr;
  DeleteFilesWFn del_w = nullptr;
  PackSetDefaultParamsFn set_defaults = nullptr;
  GetPackerCapsFn caps = nullptr;
  ConfigurePackerFn configure = nullptr;

  template <typename Fn>
  void Bind(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(module.Function(name));
  }
};

bool g_stop_when_waiting = false;

int Answer(int size) { return g_stop_when_waiting && size == -1000 ? 0 : 1; }
int WINAPI KeepGoing(char*, int size) { return Answer(size); }
int WINAPI KeepGoingW(WCHAR*, int size) { return Answer(size); }

bool Load(const std::wstring& path, Plugin& p) {
  std::string why;
  if (!p.module.Load(path, &why)) {
    Err("cannot load the plug-in " + U8(path) + " (" + why + ")");
    return false;
  }
  p.Bind(p.open, "OpenArchive");
  p.Bind(p.open_w, "OpenArchiveW");
  p.Bind(p.read, "ReadHeader");
  p.Bind(p.read_ex, "ReadHeaderEx");
  p.Bind(p.read_ex_w, "ReadHeaderExW");
  p.Bind(p.process, "ProcessFile");
  p.Bind(p.process_w, "ProcessFileW");
  p.Bind(p.close, "CloseArchive");
  p.Bind(p.set_progress, "SetProcessDataProc");
  p.Bind(p.set_progress_w, "SetProcessDataProcW");
  p.Bind(p.pack, "PackFiles");
  p.Bind(p.pack_w, "PackFilesW");
  p.Bind(p.del, "DeleteFiles");
  p.Bind(p.del_w, "DeleteFilesW");
  p.Bind(p.set_defaults, "PackSetDefaultParams");
  p.Bind(p.caps, "GetPackerCaps");
  p.Bind(p.configure, "ConfigurePacker");
  if (!p.open || !p.read || !p.process || !p.close || !p.set_progress) {
    Err("the plug-in " + U8(path) + " lacks a required export");
    return false;
  }
  // Hosts tell a plug-in its settings file once after loading.
  if (p.set_defaults) {
    PackDefaultParamStruct dps{};
    dps.size = sizeof dps;
    dps.PluginInterfaceVersionLow = 22;
    dps.PluginInterfaceVersionHi = 2;
    std::string ini = Ansi(wcxhost::ProgramFolder() + L"wcxhost.ini");
    snprintf(dps.DefaultIniName, sizeof dps.DefaultIniName, "%s", ini.c_str());
    p.set_defaults(&dps);
  }
  if (p.set_progress_w) {
    p.set_progress_w(nullptr, KeepGoingW);
  } else {
    p.set_progress(nullptr, KeepGoing);
  }
  return true;
}

// One entry as the host sees it.
struct Entry {
  std::wstring name;
  unsigned long long size = 0;
  int time = 0;  // as the plug-in gave it
  int attr = 0;  // as the plug-in gave it
};

#ifdef _WIN32
bool IsFolderEntry(const Entry& e) { return (e.attr & WCX_ATTR_DIRECTORY) != 0; }
bool IsLinkEntry(const Entry&) { return false; }
bool IsReadOnlyEntry(const Entry& e) { return (e.attr & WCX_ATTR_READONLY) != 0; }
// The DOS date-time as it is: local time.
qarvtc::LocalTime EntryTime(const Entry& e) {
  const unsigned date = unsigned(e.time) >> 16, time = unsigned(e.time) & 0xFFFF;
  return {int(date >> 9) + 1980, int((date >> 5) & 15), int(date & 31),
          int(time >> 11), int((time >> 5) & 63), int(time & 31) * 2};
}
#else
constexpr int kTypeBits = 0170000, kFolder = 0040000, kLink = 0120000;
bool IsFolderEntry(const Entry& e) { return (e.attr & kTypeBits) == kFolder; }
bool IsLinkEntry(const Entry& e) { return (e.attr & kTypeBits) == kLink; }
bool IsReadOnlyEntry(const Entry& e) { return (e.attr & 0200) == 0; }
// Unix seconds, shown in local time.
qarvtc::LocalTime EntryTime(const Entry& e) {
  qarvtc::LocalTime local;
  qarvtc::ToLocalTime(qarvtc::UnixToFileTime(e.time, 0), &local);
  return local;
}
#endif

// An archive opened through the plug-in, closed when it goes away.
class Archive {
 public:
  Archive(const Plugin& p, const std::wstring& path, int mode) : p_(p) {
    if (p.open_w) {
      HostString name = qarvtc::ToHost(path);
      tOpenArchiveDataW data{};
      data.ArcName = name.data();
      data.OpenMode = mode;
      handle_ = p.open_w(&data);
      result_ = data.OpenResult;
    } else {
      std::string name = Ansi(path);
      tOpenArchiveData data{};
      data.ArcName = name.data();
      data.OpenMode = mode;
      handle_ = p.open(&data);
      result_ = data.OpenResult;
    }
    if (!handle_ && result_ == 0) result_ = E_EOPEN;
  }
  ~Archive() {
    if (handle_) p_.close(handle_);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // 0 when open, else the plug-in's result code.
  int open_result() const { return handle_ ? 0 : result_; }

  int Next(Entry& e) {
    int rc;
    if (p_.read_ex_w) {
      tHeaderDataExW h{};
      rc = p_.read_ex_w(handle_, &h);
      h.FileName[1023] = 0;
      e.name = qarvtc::FromHost(h.FileName);
      Fill(e, h.UnpSize, h.UnpSizeHigh, h.FileTime, h.FileAttr);
    } else if (p_.read_ex) {
      tHeaderDataEx h{};
      rc = p_.read_ex(handle_, &h);
      e.name = FromAnsi(std::string(h.FileName, strnlen(h.FileName, 1024)));
      Fill(e, h.UnpSize, h.UnpSizeHigh, h.FileTime, h.FileAttr);
    } else {
      tHeaderData h{};
      rc = p_.read(handle_, &h);
      e.name = FromAnsi(std::string(h.FileName, strnlen(h.FileName, sizeof h.FileName)));
      Fill(e, unsigned(h.UnpSize), 0, h.FileTime, h.FileAttr);
    }
    return rc;
  }

  // Operation on the entry just read; target is a full path (DestPath null).
  int Process(int operation, const std::wstring& target = {}) {
    if (p_.process_w) {
      HostString name = qarvtc::ToHost(target);
      return p_.process_w(handle_, operation, nullptr, target.empty() ? nullptr : name.data());
    }
    std::string name = Ansi(target);
    return p_.process(handle_, operation, nullptr, target.empty() ? nullptr : name.data());
  }

 private:
  static void Fill(Entry& e, unsigned low, unsigned high, int time, int attr) {
    e.size = (static_cast<unsigned long long>(high) << 32) | low;
    e.time = time;
    e.attr = attr;
  }

  const Plugin& p_;
  HANDLE handle_ = nullptr;
  int result_ = 0;
};

// "attr size date time name", the same on every system: attr is 10 for a
// folder, 01 for a read-only file, 20 for any other file and 40 for a
// symbolic link; the time is local.
std::string FormatEntry(const Entry& e) {
  const unsigned attr = IsFolderEntry(e)     ? 0x10
                        : IsLinkEntry(e)     ? 0x40
                        : IsReadOnlyEntry(e) ? 0x01
                                             : 0x20;
  const qarvtc::LocalTime t = EntryTime(e);
  char line[96];
  snprintf(line, sizeof line, "%02x %12llu %04d-%02d-%02d %02d:%02d:%02d ", attr, e.size, t.year,
           t.month, t.day, t.hour, t.minute, t.second);
  return line + U8(e.name);
}

int List(const Plugin& p, const std::wstring& archive) {
  Archive a(p, archive, PK_OM_LIST);
  if (int rc = a.open_result()) return Failed("opening " + U8(archive), rc);
  // Lines go out in pieces of about 64 KiB, and all of them before a failure.
  constexpr size_t kOutPiece = size_t{64} << 10;
  std::string out;
  Entry e;
  int rc;
  while ((rc = a.Next(e)) == 0) {
    out += FormatEntry(e);
    out += '\n';
    if (out.size() >= kOutPiece) {
      wcxhost::WriteOut(out);
      out.clear();
    }
    if (int prc = a.Process(PK_SKIP)) {
      wcxhost::WriteOut(out);
      return Failed("skipping " + U8(e.name), prc);
    }
  }
  wcxhost::WriteOut(out);
  return rc == E_END_ARCHIVE ? 0 : Failed("reading a header", rc);
}

int Test(const Plugin& p, const std::wstring& archive) {
  Archive a(p, archive, PK_OM_EXTRACT);
  if (int rc = a.open_result()) return Failed("opening " + U8(archive), rc);
  Entry e;
  int rc, count = 0;
  while ((rc = a.Next(e)) == 0) {
    int op = IsFolderEntry(e) ? PK_SKIP : PK_TEST;
    if (int prc = a.Process(op)) return Failed("testing " + U8(e.name), prc);
    ++count;
  }
  if (rc != E_END_ARCHIVE) return Failed("reading a header", rc);
  Out("tested " + std::to_string(count) + " entries");
  return 0;
}

// A name a host may place under its destination: relative, no drive, no "..".
bool SafeName(const std::wstring& name) {
  if (name.empty() || name[0] == L'\\' || name[0] == L'/' ||
      name.find(L':') != std::wstring::npos) {
    return false;
  }
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of(L"\\/", start);
    if (end == std::wstring::npos) end = name.size();
    if (name.compare(start, end - start, L"..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// Creates dir and every missing folder above it; dir has no trailing
// separator.
bool MakeDirs(const std::wstring& dir) {
  if (wcxhost::IsFolder(dir)) return true;
  size_t cut = dir.find_last_of(qarvtc::kPathSeparator);
  if (cut != std::wstring::npos && cut > 0 && dir[cut - 1] != L':' &&
      !MakeDirs(dir.substr(0, cut))) {
    return false;
  }
  return wcxhost::MakeFolder(dir);
}

std::wstring WithSlash(std::wstring dir) {
  if (!dir.empty() && !qarvtc::IsPathSeparator(dir.back())) dir += qarvtc::kPathSeparator;
  return dir;
}

// A name in the system's spelling, without the separators that end a folder's
// name.
std::wstring SystemName(std::wstring name) {
  while (!name.empty() && (name.back() == L'\\' || name.back() == L'/')) name.pop_back();
  for (auto& c : name) {
    if (c == L'/') c = qarvtc::kPathSeparator;
  }
  return name;
}

// Whether the entry `name` is one of `picked` or lies under one of them, as a
// host extracts a selection; *found marks the picked names met so far.
bool Picked(const std::wstring& name, const std::vector<std::wstring>& picked,
            std::vector<bool>* found) {
  bool any = false;
  for (size_t i = 0; i < picked.size(); ++i) {
    const std::wstring& p = picked[i];
    if (name == p || (name.size() > p.size() && name.compare(0, p.size(), p) == 0 &&
                      name[p.size()] == qarvtc::kPathSeparator)) {
      (*found)[i] = true;
      any = true;
    }
  }
  return any;
}

// Extracts the whole archive under dest, or with `names` only the entries
// they pick (Picked); the others are skipped, as a host skips what was not
// selected. A name that picks nothing is a failure once the archive has been
// read to its end.
int Extract(const Plugin& p, const std::wstring& archive, const std::wstring& dest,
            const std::vector<std::wstring>& names) {
  Archive a(p, archive, PK_OM_EXTRACT);
  if (int rc = a.open_result()) return Failed("opening " + U8(archive), rc);
  std::vector<std::wstring> picked;
  for (const std::wstring& n : names) picked.push_back(SystemName(n));
  std::vector<bool> found(picked.size(), false);
  std::wstring root = WithSlash(dest);
  std::wstring made;  // the folder of the last file, made already
  Entry e;
  int rc;
  while ((rc = a.Next(e)) == 0) {
    std::wstring name = SystemName(e.name);
    if (!picked.empty() && !Picked(name, picked, &found)) {
      if (int prc = a.Process(PK_SKIP)) return Failed("skipping " + U8(e.name), prc);
      continue;
    }
    if (!SafeName(name)) {
      Err("refusing the unsafe entry name " + U8(e.name));
      return kHostFailure;
    }
    std::wstring target = root + name;
    if (IsFolderEntry(e)) {
      if (!MakeDirs(target)) {
        Err("cannot create the folder " + U8(target));
        return kHostFailure;
      }
      if (int prc = a.Process(PK_SKIP)) return Failed("skipping " + U8(e.name), prc);
      continue;
    }
    // Entries of one folder mostly come one after another: its folders are
    // made once for them all.
    std::wstring folder = target.substr(0, target.find_last_of(qarvtc::kPathSeparator));
    if (folder != made) {
      if (!MakeDirs(folder)) {
        Err("cannot create the folder " + U8(folder));
        return kHostFailure;
      }
      made = std::move(folder);
    }
    if (int prc = a.Process(PK_EXTRACT, target)) return Failed("extracting " + U8(e.name), prc);
  }
  if (rc != E_END_ARCHIVE) return Failed("reading a header", rc);
  int missing = 0;
  for (size_t i = 0; i < picked.size(); ++i) {
    if (!found[i]) {
      Err("no entry " + U8(names[i]) + " in " + U8(archive));
      missing = kHostFailure;
    }
  }
  return missing;
}

// Adds everything below src + rel (rel ends in a separator) to the list,
// folders with a trailing separator, as file managers expand a selected
// folder.
void Expand(const std::wstring& src, const std::wstring& rel, std::vector<std::wstring>& list) {
  for (const wcxhost::FolderEntry& entry : wcxhost::ListFolder(src + rel)) {
    if (entry.folder) {
      const std::wstring folder = rel + entry.name + qarvtc::kPathSeparator;
      list.push_back(folder);
      Expand(src, folder, list);
    } else {
      list.push_back(rel + entry.name);
    }
  }
}

// The list form of the interface: each name NUL-ended, then an empty name.
std::wstring JoinList(const std::vector<std::wstring>& names) {
  std::wstring out;
  for (const auto& n : names) out += n + L'\0';
  return out + L'\0';
}

int Pack(const Plugin& p, const std::wstring& archive, const std::wstring& src_dir,
         const std::vector<std::wstring>& names) {
  if (!p.pack && !p.pack_w) return Failed("packing", E_NOT_SUPPORTED);
  std::wstring src = WithSlash(src_dir);
  std::vector<std::wstring> list;
  for (std::wstring name : names) {
    bool folder = !name.empty() && qarvtc::IsPathSeparator(name.back());
    if (!folder && wcxhost::IsFolder(src + name)) {
      name += qarvtc::kPathSeparator;
      folder = true;
    }
    list.push_back(name);
    if (folder) Expand(src, name, list);
  }
  std::wstring joined = JoinList(list);
  int rc;
  if (p.pack_w) {
    HostString a = qarvtc::ToHost(archive), s = qarvtc::ToHost(src), l = qarvtc::ToHost(joined);
    rc = p.pack_w(a.data(), nullptr, s.data(), l.data(), PK_PACK_SAVE_PATHS);
  } else {
    std::string a = Ansi(archive), s = Ansi(src);
    std::string l = Ansi(joined);
    rc = p.pack(a.data(), nullptr, s.data(), l.data(), PK_PACK_SAVE_PATHS);
  }
  return rc ? Failed("packing into " + U8(archive), rc) : 0;
}

int Delete(const Plugin& p, const std::wstring& archive, const std::vector<std::wstring>& names) {
  if (!p.del && !p.del_w) return Failed("deleting", E_NOT_SUPPORTED);
  std::wstring joined = JoinList(names);
  int rc;
  if (p.del_w) {
    HostString a = qarvtc::ToHost(archive), l = qarvtc::ToHost(joined);
    rc = p.del_w(a.data(), l.data());
  } else {
    std::string a = Ansi(archive), l = Ansi(joined);
    rc = p.del(a.data(), l.data());
  }
  return rc ? Failed("deleting from " + U8(archive), rc) : 0;
}

int Configure(const Plugin& p) {
  if (!p.caps || !p.configure || !(p.caps() & PK_CAPS_OPTIONS)) {
    Err("the plug-in offers no options dialog here");
    return kHostFailure;
  }
  p.configure(nullptr, nullptr);
  return 0;
}

int Usage() {
  Err("usage: wcxhost [-p PLUGIN] [-w] l|t ARCHIVE | x ARCHIVE DESTDIR [NAME...] | "
      "a ARCHIVE SRCDIR NAME... | d ARCHIVE NAME... | o");
  return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::wstring> args = wcxhost::Arguments(argc, argv);

  std::wstring plugin = wcxhost::ProgramFolder() + L"qarvtc.wcx";
  if (args.size() >= 2 && args[0] == L"-p") {
    plugin = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (!args.empty() && args[0] == L"-w") {
    g_stop_when_waiting = true;
    args.erase(args.begin());
  }
  if (args.size() == 1 && args[0] == L"o") {
    Plugin p;
    return Load(plugin, p) ? Configure(p) : kHostFailure;
  }
  if (args.size() < 2 || args[0].size() != 1) return Usage();
  wchar_t command = args[0][0];
  const std::wstring& archive = args[1];
  std::vector<std::wstring> rest(args.begin() + 2, args.end());

  Plugin p;
  if (!Load(plugin, p)) return kHostFailure;
  switch (command) {
    case L'l': return rest.empty() ? List(p, archive) : Usage();
    case L't': return rest.empty() ? Test(p, archive) : Usage();
    case L'x':
      return rest.empty() ? Usage()
                          : Extract(p, archive, rest[0],
                                    std::vector<std::wstring>(rest.begin() + 1, rest.end()));
    case L'a':
      return rest.size() >= 2
                 ? Pack(p, archive, rest[0], std::vector<std::wstring>(rest.begin() + 1, rest.end()))
                 : Usage();
    case L'd': return rest.empty() ? Usage() : Delete(p, archive, rest);
    default: return Usage();
  }
}
