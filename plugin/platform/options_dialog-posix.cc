// The options dialog through a Linux host's dialog service: the host hands
// the plug-in its dialog functions once after loading it
// (ExtensionInitialize), builds a modal form from LFM text with its own
// widgets, and reports what happens in it to a callback of the plug-in, which
// reads and sets the form's items through the host's SendDlgMsg.
#include "plugin/platform/options_dialog.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "plugin/platform/sync.h"
#include "plugin/platform/system.h"
#include "plugin/wcx/options.h"
#include "plugin/wcx/settings.h"

namespace qarvtc {

namespace {

// The service's functions, in the C calling convention.
//   DlgProc(dialog, item name, message, wparam, lparam): the plug-in's
//     callback, and the host's SendDlgMsg that the plug-in calls back.
//   DialogBoxLFM(LFM text, its length, DlgProc): shows the form modally;
//     nonzero when it closed with OK.
//   MessageBox(text, caption, flags): a message in the host's toolkit.
using DlgProc = intptr_t (*)(uintptr_t dialog, const char* item, intptr_t message,
                             intptr_t wparam, intptr_t lparam);
using DialogBoxLfmFn = int32_t (*)(const char* lfm, uint32_t size, DlgProc proc);
using MessageBoxFn = int32_t (*)(const char* text, const char* caption, int32_t flags);

// The record a host passes to ExtensionInitialize is packed (no padding): a
// 32-bit size of the record, the plug-in's folder and its settings folder
// (16384 bytes each), then pointers to InputBox, MessageBox, DialogBoxLFM,
// DialogBoxLRS, DialogBoxLFMFile and SendDlgMsg, and room for more.
constexpr size_t kFolderBytes = 16384;
constexpr size_t kFunctionsAt = 4 + 2 * kFolderBytes;
constexpr size_t kMessageBoxAt = kFunctionsAt + 1 * sizeof(void*);
constexpr size_t kDialogBoxLfmAt = kFunctionsAt + 2 * sizeof(void*);
constexpr size_t kSendDlgMsgAt = kFunctionsAt + 5 * sizeof(void*);
constexpr size_t kNeededSize = kSendDlgMsgAt + sizeof(void*);

// Messages of the service.
constexpr intptr_t kDmClose = 1;              // wparam: the form's result
constexpr intptr_t kDmSetText = 12;           // wparam: UTF-8 text
constexpr intptr_t kDmListGetItemIndex = 19;  // result: the selected item, -1 for none
constexpr intptr_t kDmListSetItemIndex = 20;  // wparam: the item
constexpr intptr_t kDmListAddStr = 23;        // wparam: UTF-8 text
constexpr intptr_t kDnClick = 0x1001;
constexpr intptr_t kDnChange = 0x1003;
constexpr intptr_t kDnInitDialog = 0x1005;
constexpr intptr_t kResultOk = 1;
constexpr int32_t kMessageBoxError = 0x10;

struct Service {
  DialogBoxLfmFn dialog_box = nullptr;
  DlgProc send = nullptr;
  MessageBoxFn message_box = nullptr;
};

Mutex g_mutex;
Service g_service;

Service TheService() {
  std::lock_guard<Mutex> lock(g_mutex);
  return g_service;
}

template <typename Fn>
Fn FunctionAt(const unsigned char* record, size_t at) {
  Fn fn;
  static_assert(sizeof fn == sizeof(void*));
  std::memcpy(&fn, record + at, sizeof fn);
  return fn;
}

std::string Utf8(const std::wstring& text) { return FromWide(CodePage::kUtf8, text); }

// The form. Items are found by name; the event handlers named are the
// host's, which pass each event on to the plug-in's callback. OK has no
// result of its own, so that a failed save keeps the form open; Cancel (and
// Esc, as the form's cancel button) closes it with nothing saved.
constexpr char kForm[] = R"(object DialogBox: TDialogBox
  Left = 0
  Height = 262
  Top = 0
  Width = 480
  ActiveControl = LevelList
  BorderIcons = [biSystemMenu]
  BorderStyle = bsDialog
  Caption = 'qarvtc options'
  ClientHeight = 262
  ClientWidth = 480
  OnShow = DialogBoxShow
  Position = poOwnerFormCenter
  object LevelLabel: TLabel
    Left = 12
    Height = 20
    Top = 16
    Width = 200
    Caption = 'Compression &level:'
    FocusControl = LevelList
  end
  object LevelList: TComboBox
    Left = 220
    Height = 28
    Top = 12
    Width = 160
    Style = csDropDownList
    TabOrder = 0
    OnChange = ComboBoxChange
  end
  object LevelCost: TLabel
    Left = 12
    Height = 40
    Top = 46
    Width = 456
    AutoSize = False
    WordWrap = True
  end
  object ThreadsLabel: TLabel
    Left = 12
    Height = 20
    Top = 96
    Width = 200
    Caption = '&Threads (0 = one per core):'
    FocusControl = ThreadsList
  end
  object ThreadsList: TComboBox
    Left = 220
    Height = 28
    Top = 92
    Width = 160
    Style = csDropDownList
    TabOrder = 1
    OnChange = ComboBoxChange
  end
  object MemoryNeed: TLabel
    Left = 12
    Height = 56
    Top = 126
    Width = 456
    AutoSize = False
    WordWrap = True
  end
  object SettingsPlace: TLabel
    Left = 12
    Height = 40
    Top = 184
    Width = 456
    AutoSize = False
    WordWrap = True
  end
  object OkButton: TButton
    Left = 300
    Height = 28
    Top = 226
    Width = 80
    Caption = 'OK'
    Default = True
    TabOrder = 2
    OnClick = ButtonClick
  end
  object CancelButton: TButton
    Left = 388
    Height = 28
    Top = 226
    Width = 80
    Cancel = True
    Caption = 'Cancel'
    ModalResult = 2
    TabOrder = 3
  end
end
)";

void SetText(const Service& s, uintptr_t dialog, const char* item, const std::wstring& text) {
  const std::string utf8 = Utf8(text);
  s.send(dialog, item, kDmSetText, reinterpret_cast<intptr_t>(utf8.c_str()), 0);
}

// The settings the lists show; an item that is not selected (-1) makes them
// out of range.
CompressionSettings Chosen(const Service& s, uintptr_t dialog) {
  const intptr_t level = s.send(dialog, "LevelList", kDmListGetItemIndex, 0, 0);
  const intptr_t threads = s.send(dialog, "ThreadsList", kDmListGetItemIndex, 0, 0);
  return {level < 0 ? 0 : kMinLevel + static_cast<int>(level), static_cast<int>(threads)};
}

void ShowLines(const Service& s, uintptr_t dialog) {
  const CompressionSettings chosen = Chosen(s, dialog);
  if (!InRange(chosen)) return;
  SetText(s, dialog, "LevelCost", LevelCost(chosen.level));
  SetText(s, dialog, "MemoryNeed", MemoryNeed(chosen));
}

void Fill(const Service& s, uintptr_t dialog) {
  const CompressionSettings current = CurrentSettings();
  auto add = [&](const char* list, const std::wstring& item) {
    const std::string utf8 = Utf8(item);
    s.send(dialog, list, kDmListAddStr, reinterpret_cast<intptr_t>(utf8.c_str()), 0);
  };
  for (int level = kMinLevel; level <= kMaxLevel; ++level) add("LevelList", LevelItem(level));
  for (int threads = 0; threads <= kMaxThreads; ++threads) add("ThreadsList", ThreadsItem(threads));
  s.send(dialog, "LevelList", kDmListSetItemIndex, current.level - kMinLevel, 0);
  s.send(dialog, "ThreadsList", kDmListSetItemIndex, current.threads, 0);
  SetText(s, dialog, "SettingsPlace", SettingsPlace());
  ShowLines(s, dialog);
}

// OK: saves and closes, or says why not and stays open.
void Save(const Service& s, uintptr_t dialog) {
  const std::wstring failure = SaveSettings(Chosen(s, dialog));
  if (failure.empty()) {
    s.send(dialog, "OkButton", kDmClose, kResultOk, 0);
    return;
  }
  const std::wstring text = L"The settings were not saved: " + failure + L".";
  SetText(s, dialog, "SettingsPlace", text);
  if (s.message_box) {
    s.message_box(Utf8(text).c_str(), Utf8(kOptionsTitle).c_str(), kMessageBoxError);
  }
}

intptr_t OnEvent(uintptr_t dialog, const char* item, intptr_t message, intptr_t, intptr_t) {
  try {
    const Service s = TheService();
    const std::string name = item ? item : "";
    if (message == kDnInitDialog) {
      Fill(s, dialog);
    } else if (message == kDnChange && (name == "LevelList" || name == "ThreadsList")) {
      ShowLines(s, dialog);
    } else if (message == kDnClick && name == "OkButton") {
      Save(s, dialog);
    }
  } catch (const std::bad_alloc&) {
    // The host's form stays as it is; nothing was saved.
  }
  return 0;
}

}  // namespace

void TakeHostDialogService(const void* startup_info) {
  Service service;
  if (startup_info) {
    const auto* record = static_cast<const unsigned char*>(startup_info);
    uint32_t size = 0;
    std::memcpy(&size, record, sizeof size);
    if (size >= kNeededSize) {
      service.message_box = FunctionAt<MessageBoxFn>(record, kMessageBoxAt);
      service.dialog_box = FunctionAt<DialogBoxLfmFn>(record, kDialogBoxLfmAt);
      service.send = FunctionAt<DlgProc>(record, kSendDlgMsgAt);
    }
  }
  if (!service.dialog_box || !service.send) service = Service{};
  std::lock_guard<Mutex> lock(g_mutex);
  g_service = service;
}

bool OptionsDialogAvailable() { return TheService().dialog_box != nullptr; }

void ShowOptionsDialog(void*) {
  const Service s = TheService();
  if (!s.dialog_box) return;
  s.dialog_box(kForm, sizeof kForm - 1, OnEvent);
}

}  // namespace qarvtc
