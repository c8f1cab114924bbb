// The options dialog's exports: ConfigurePacker, which hosts call when a
// person asks for the packer's options (GetPackerCaps offers it only where
// the dialog can be shown), and, outside Windows, ExtensionInitialize, through
// which a host hands over its dialog service.
#include "plugin/platform/options_dialog.h"
#include "plugin/wcx/call_guard.h"
#include "plugin/wcx/exports.h"
#include "plugin/wcx/host_call.h"

void WINAPI ConfigurePacker(HWND Parent, HINSTANCE) {
  qarvtc::EndAbandonedCalls();
  qarvtc::Guarded([&] {
    qarvtc::ShowOptionsDialog(Parent);
    return 0;
  });
}

#ifndef _WIN32
void ExtensionInitialize(void* StartupInfo) {
  qarvtc::EndAbandonedCalls();
  qarvtc::Guarded([&] {
    qarvtc::TakeHostDialogService(StartupInfo);
    return 0;
  });
}
#endif
