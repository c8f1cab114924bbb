#include "plugin/wcx/host_progress.h"

#include <mutex>
#include <vector>

#include "plugin/archive/tar/names.h"
#include "plugin/platform/sync.h"
#include "plugin/wcx/host_call.h"
#include "plugin/wcx/host_text.h"

namespace qarvtc {

namespace {

Mutex g_mutex;
ProgressCallbacks g_callbacks;

}  // namespace

ProgressCallbacks GlobalProgressCallbacks() {
  std::lock_guard<Mutex> lock(g_mutex);
  return g_callbacks;
}

void SetGlobalProgressCallback(tProcessDataProc ansi) {
  std::lock_guard<Mutex> lock(g_mutex);
  g_callbacks.ansi = ansi;
}

void SetGlobalProgressCallbackW(tProcessDataProcW wide) {
  std::lock_guard<Mutex> lock(g_mutex);
  g_callbacks.wide = wide;
}

Progress::Report HostReport(const ProgressCallbacks& callbacks) {
  if (!callbacks.ansi && !callbacks.wide) return nullptr;
  return [callbacks](const std::wstring& name, int size) {
    // The callbacks take writable strings: hand them copies. They run on the
    // host's thread (host_call.h).
    if (callbacks.wide) {
      HostString wide = ToHost(name);
      return AskHost([&] { return callbacks.wide(wide.data(), size) != 0; });
    }
    std::string a = WideToAnsi(name);
    std::vector<char> ansi(a.begin(), a.end());
    ansi.push_back('\0');
    return AskHost([&] { return callbacks.ansi(ansi.data(), size) != 0; });
  };
}

}  // namespace qarvtc
