// The plug-in DLL as a host sees it, for tests: qarvtc.wcx loaded from the
// test program's folder, and each of its exports looked up by name.
#ifndef QARV_PLUGIN_WCX_TEST_DLL_H_
#define QARV_PLUGIN_WCX_TEST_DLL_H_

#include <gtest/gtest.h>

#include "plugin/wcx/exports.h"
#include "testkit/testkit.h"

namespace qarvtc_test {

// Gives tests one shared table of typed function pointers into the plug-in. The first call to
// Dll() loads the module and has Bind fill the pointers one by one; later calls return the same
// const table. A pointer stays null when the module or its export is not found.
struct PluginDll {
  HMODULE dll = nullptr;
  decltype(&OpenArchive) open = nullptr;
  decltype(&OpenArchiveW) open_w = nullptr;
  decltype(&ReadHeader) read_header = nullptr;
  decltype(&ReadHeaderEx) read_header_ex = nullptr;
  decltype(&ReadHeaderExW) read_header_ex_w = nullptr;
  decltype(&ProcessFile) process = nullptr;
  decltype(&ProcessFileW) process_w = nullptr;
  decltype(&CloseArchive) close = nullptr;
  decltype(&SetChangeVolProc) set_change_vol = nullptr;
  decltype(&SetChangeVolProcW) set_change_vol_w = nullptr;
  decltype(&SetProcessDataProc) set_progress = nullptr;
  decltype(&SetProcessDataProcW) set_progress_w = nullptr;
  decltype(&CanYouHandleThisFile) can_handle = nullptr;
  decltype(&CanYouHandleThisFileW) can_handle_w = nullptr;
  decltype(&GetPackerCaps) caps = nullptr;
  decltype(&GetBackgroundFlags) background = nullptr;
  decltype(&PackFiles) pack = nullptr;
  decltype(&PackFilesW) pack_w = nullptr;
  decltype(&DeleteFiles) del = nullptr;
  decltype(&DeleteFilesW) del_w = nullptr;
  decltype(&PackSetDefaultParams) set_params = nullptr;
};

// F is deduced from the field passed in, so the cast takes the field's own type. Nothing ties
// `name` to that field: a mismatched pair still compiles.
template <typename F>
void Bind(HMODULE dll, const char* name, F* f) {
  *f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
  // EXPECT, not ASSERT, so that one run reports every missing export.
  EXPECT_NE(*f, nullptr) << name << " is not exported";
}

// Loaded once for the whole test program.
inline const PluginDll& Dll() {
  // The static is initialised on the first call, so a load or lookup failure is reported in
  // whichever test calls Dll() first, and not again in later ones.
  static const PluginDll plugin = [] {
    PluginDll p;
    // The file name is appended directly, so ExeDir() has to end with a separator.
    p.dll = LoadLibraryA((testkit::ExeDir() + "qarvtc.wcx").c_str());
    EXPECT_NE(p.dll, nullptr) << "cannot load qarvtc.wcx";
    // Leaves the function pointers null, so a failed load gives one failure instead of one more
    // for each export.
    if (!p.dll) return p;
    Bind(p.dll, "OpenArchive", &p.open);
    Bind(p.dll, "OpenArchiveW", &p.open_w);
    Bind(p.dll, "ReadHeader", &p.read_header);
    Bind(p.dll, "ReadHeaderEx", &p.read_header_ex);
    Bind(p.dll, "ReadHeaderExW", &p.read_header_ex_w);
    Bind(p.dll, "ProcessFile", &p.process);
    Bind(p.dll, "ProcessFileW", &p.process_w);
    Bind(p.dll, "CloseArchive", &p.close);
    Bind(p.dll, "SetChangeVolProc", &p.set_change_vol);
    Bind(p.dll, "SetChangeVolProcW", &p.set_change_vol_w);
    Bind(p.dll, "SetProcessDataProc", &p.set_progress);
    Bind(p.dll, "SetProcessDataProcW", &p.set_progress_w);
    Bind(p.dll, "CanYouHandleThisFile", &p.can_handle);
    Bind(p.dll, "CanYouHandleThisFileW", &p.can_handle_w);
    Bind(p.dll, "GetPackerCaps", &p.caps);
    Bind(p.dll, "GetBackgroundFlags", &p.background);
    Bind(p.dll, "PackFiles", &p.pack);
    Bind(p.dll, "PackFilesW", &p.pack_w);
    Bind(p.dll, "DeleteFiles", &p.del);
    Bind(p.dll, "DeleteFilesW", &p.del_w);
    Bind(p.dll, "PackSetDefaultParams", &p.set_params);
    return p;
  }();
  return plugin;
}

}  // namespace qarvtc_test

#endif  // QARV_PLUGIN_WCX_TEST_DLL_H_
