// The options dialog as a Win32 dialog from the DLL's own resources.
#include "plugin/platform/options_dialog.h"

#include <windows.h>

#include <new>
#include <string>

#include "plugin/platform/options_dialog_ids.h"
#include "plugin/wcx/options.h"
#include "plugin/wcx/settings.h"

namespace qarvtc {

namespace {

// The module that holds this code, and so the dialog's resource, whatever
// instance handle the host passed.
HINSTANCE OwnModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&OwnModule), &module);
  return module;
}

void AddItem(HWND dialog, int list, const std::wstring& text) {
  SendDlgItemMessageW(dialog, list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

int Selected(HWND dialog, int list) {
  return static_cast<int>(SendDlgItemMessageW(dialog, list, CB_GETCURSEL, 0, 0));
}

// The settings the lists show; CB_ERR (-1) where nothing is selected, which
// is out of range.
CompressionSettings Chosen(HWND dialog) {
  const int level = Selected(dialog, IDC_LEVEL);
  return {level == CB_ERR ? 0 : kMinLevel + level, Selected(dialog, IDC_THREADS)};
}

void ShowLines(HWND dialog) {
  const CompressionSettings chosen = Chosen(dialog);
  if (!InRange(chosen)) return;
  SetDlgItemTextW(dialog, IDC_LEVEL_COST, LevelCost(chosen.level).c_str());
  SetDlgItemTextW(dialog, IDC_MEMORY, MemoryNeed(chosen).c_str());
}

void Fill(HWND dialog) {
  const CompressionSettings current = CurrentSettings();
  for (int level = kMinLevel; level <= kMaxLevel; ++level) AddItem(dialog, IDC_LEVEL, LevelItem(level));
  for (int threads = 0; threads <= kMaxThreads; ++threads) {
    AddItem(dialog, IDC_THREADS, ThreadsItem(threads));
  }
  SendDlgItemMessageW(dialog, IDC_LEVEL, CB_SETCURSEL, current.level - kMinLevel, 0);
  SendDlgItemMessageW(dialog, IDC_THREADS, CB_SETCURSEL, current.threads, 0);
  SetDlgItemTextW(dialog, IDC_PLACE, SettingsPlace().c_str());
  ShowLines(dialog);
}

// OK: saves, or says why not and leaves the dialog open.
void Save(HWND dialog) {
  const std::wstring failure = SaveSettings(Chosen(dialog));
  if (failure.empty()) {
    EndDialog(dialog, IDOK);
    return;
  }
  const std::wstring text = L"The settings were not saved: " + failure + L".";
  MessageBoxW(dialog, text.c_str(), kOptionsTitle, MB_OK | MB_ICONERROR);
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  try {
    switch (message) {
      case WM_INITDIALOG:
        Fill(dialog);
        return TRUE;  // the focus goes to the first control: the level
      case WM_COMMAND:
        switch (LOWORD(wparam)) {
          case IDC_LEVEL:
          case IDC_THREADS:
            if (HIWORD(wparam) == CBN_SELCHANGE) ShowLines(dialog);
            return TRUE;
          case IDOK:
            Save(dialog);
            return TRUE;
          case IDCANCEL:  // also Esc and the window's close box
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        break;
    }
  } catch (const std::bad_alloc&) {
    EndDialog(dialog, IDCANCEL);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

bool OptionsDialogAvailable() { return true; }

void ShowOptionsDialog(void* parent) {
  DialogBoxParamW(OwnModule(), MAKEINTRESOURCEW(IDD_QARVTC_OPTIONS), static_cast<HWND>(parent),
                  DialogProc, 0);
}

}  // namespace qarvtc
