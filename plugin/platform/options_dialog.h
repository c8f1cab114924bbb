// The packer's options dialog (plugin/wcx/options.h says what it shows) in
// the host's own toolkit: on Windows a dialog from the DLL's resources
// (options_dialog.rc); elsewhere through the dialog service a host may hand
// the plug-in when it loads it (ExtensionInitialize), as a form described in
// LFM text that the host builds with its own widgets.
#ifndef QARV_PLUGIN_PLATFORM_OPTIONS_DIALOG_H_
#define QARV_PLUGIN_PLATFORM_OPTIONS_DIALOG_H_

namespace qarvtc {

// Whether the dialog can be shown in this host.
bool OptionsDialogAvailable();

// Shows the dialog, modal and owned by `parent` (the host's window, or null),
// with the current settings. OK saves the choice (SaveSettings), or, when
// saving fails, says why and stays open; Cancel, Esc and closing the window
// change nothing. Does nothing where OptionsDialogAvailable() is false.
void ShowOptionsDialog(void* parent);

#ifndef _WIN32
// Takes the dialog service from the record a host passes to
// ExtensionInitialize (null, or a record too short to hold it: none).
void TakeHostDialogService(const void* startup_info);
#endif

}  // namespace qarvtc

#endif  // QARV_PLUGIN_PLATFORM_OPTIONS_DIALOG_H_
