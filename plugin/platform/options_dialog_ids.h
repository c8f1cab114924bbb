// The resource and control numbers of the options dialog, shared by its
// resource script (options_dialog.rc) and its code (options_dialog-win32.cc).
#ifndef QARV_PLUGIN_PLATFORM_OPTIONS_DIALOG_IDS_H_
#define QARV_PLUGIN_PLATFORM_OPTIONS_DIALOG_IDS_H_

#define IDD_QARVTC_OPTIONS 100
#define IDC_LEVEL 101
#define IDC_LEVEL_COST 102
#define IDC_THREADS 103
#define IDC_MEMORY 104
#define IDC_PLACE 105

#endif  // QARV_PLUGIN_PLATFORM_OPTIONS_DIALOG_IDS_H_
