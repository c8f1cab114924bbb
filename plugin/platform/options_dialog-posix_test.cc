// The options dialog through a stand-in for a Linux host's dialog service:
// the record a host passes to ExtensionInitialize, laid out as hosts lay it
// out, and a form that keeps its items' state, answers SendDlgMsg and sends
// the events a person's actions cause.
#include "plugin/platform/options_dialog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "plugin/archive/tar/names.h"
#include "plugin/wcx/exports.h"
#include "plugin/wcx/options.h"
#include "plugin/wcx/settings.h"
#include "testkit/files.h"

namespace qarvtc {
namespace {

using DlgProc = intptr_t (*)(uintptr_t, const char*, intptr_t, intptr_t, intptr_t);

// What the stand-in form holds.
struct Item {
  std::vector<std::string> list;
  intptr_t index = -1;
  std::string text;
};
struct Form {
  std::string lfm;
  std::map<std::string, Item> items;
  DlgProc proc = nullptr;
  bool closed = false;
  intptr_t result = 0;
  std::vector<std::string> messages;  // what MessageBox showed
} g_form;

// A person's actions on the open form, run by the stand-in DialogBoxLFM.
std::function<void()> g_person;

intptr_t SendDlgMsg(uintptr_t, const char* name, intptr_t message, intptr_t wparam, intptr_t) {
  Item& item = g_form.items[name];
  const char* text = reinterpret_cast<const char*>(wparam);
  switch (message) {
    case 1:  // DM_CLOSE
      g_form.closed = true;
      g_form.result = wparam;
      return 0;
    case 12:  // DM_SETTEXT
      item.text = text;
      return 0;
    case 19:  // DM_LISTGETITEMINDEX
      return item.index;
    case 20:  // DM_LISTSETITEMINDEX
      item.index = wparam;
      return 0;
    case 23:  // DM_LISTADDSTR
      item.list.push_back(text);
      return static_cast<intptr_t>(item.list.size() - 1);
  }
  ADD_FAILURE() << "unexpected message " << message << " to " << name;
  return 0;
}

int32_t DialogBoxLFM(const char* lfm, uint32_t size, DlgProc proc) {
  g_form = Form{};
  g_form.lfm.assign(lfm, size);
  g_form.proc = proc;
  proc(1, "DialogBox", 0x1005, 0, 0);  // DN_INITDIALOG
  g_person();
  return g_form.closed && g_form.result == 1;
}

int32_t MessageBox(const char* text, const char*, int32_t) {
  g_form.messages.push_back(text);
  return 1;
}

// A person picks an item of a list, or clicks a button.
void Pick(const char* list, intptr_t index) {
  g_form.items[list].index = index;
  g_form.proc(1, list, 0x1003, index, 0);  // DN_CHANGE
}
void Click(const char* button) { g_form.proc(1, button, 0x1001, 0, 0); }  // DN_CLICK
// Cancel and Esc close the form by themselves, telling the plug-in nothing.
void Cancel() { g_form.closed = true; }

// The record as hosts pass it: packed, a 32-bit size, two folders of 16384
// bytes, six function pointers (InputBox, MessageBox, DialogBoxLFM,
// DialogBoxLRS, DialogBoxLFMFile, SendDlgMsg), then reserved room.
std::vector<unsigned char> StartupInfo(uint32_t declared_size) {
  std::vector<unsigned char> record(4 + 2 * 16384 + 6 * sizeof(void*) + 4096 * sizeof(void*));
  std::memcpy(record.data(), &declared_size, 4);
  auto put = [&](int slot, auto fn) {
    void* p = reinterpret_cast<void*>(fn);
    std::memcpy(record.data() + 4 + 2 * 16384 + slot * sizeof(void*), &p, sizeof p);
  };
  put(1, &MessageBox);
  put(2, &DialogBoxLFM);
  put(5, &SendDlgMsg);
  return record;
}

class OptionsDialogPosixTest : public testing::Test {
 protected:
  void SetUp() override {
    std::vector<unsigned char> record = StartupInfo(static_cast<uint32_t>(StartupInfo(0).size()));
    ExtensionInitialize(record.data());
    SetSettingsFile(ini_);
  }
  void TearDown() override {
    TakeHostDialogService(nullptr);
    SetSettingsFile(L"");
    SaveSettings({});
  }
  // Opens the dialog as a host does, with the person's actions.
  void Open(std::function<void()> person) {
    g_person = std::move(person);
    ConfigurePacker(nullptr, nullptr);
  }

  testkit::TempDir dir_;
  const std::string ini_path_ = dir_ / "wcx.ini";
  const std::wstring ini_ = AnsiToWide(ini_path_);
};

TEST_F(OptionsDialogPosixTest, OfferedOnlyWhereTheHostHandsOverItsDialogs) {
  EXPECT_TRUE(GetPackerCaps() & PK_CAPS_OPTIONS);
  // No record, or one too short to hold SendDlgMsg: no dialog, and
  // ConfigurePacker shows nothing.
  for (bool short_record : {false, true}) {
    std::vector<unsigned char> record = StartupInfo(4 + 2 * 16384 + 5 * sizeof(void*));
    ExtensionInitialize(short_record ? record.data() : nullptr);
    EXPECT_FALSE(GetPackerCaps() & PK_CAPS_OPTIONS);
    bool shown = false;
    Open([&] { shown = true; });
    EXPECT_FALSE(shown);
  }
}

TEST_F(OptionsDialogPosixTest, ShowsTheCurrentSettingsAndSavesTheChoice) {
  testkit::WriteFile(ini_path_, "[qarvtc]\nlevel=7\n[other]\nlevel=1\n");
  Open([] {
    const Item& level = g_form.items["LevelList"];
    EXPECT_EQ(19u, level.list.size());
    EXPECT_EQ("3 (default)", level.list[2]);
    EXPECT_EQ(6, level.index);
    EXPECT_EQ(65u, g_form.items["ThreadsList"].list.size());
    EXPECT_EQ(0, g_form.items["ThreadsList"].index);
    EXPECT_EQ(0u, g_form.items["LevelCost"].text.find("Level 7: "));
    EXPECT_EQ(0u, g_form.items["MemoryNeed"].text.find("Packing a large file: "));
    EXPECT_NE(std::string::npos, g_form.items["SettingsPlace"].text.find("wcx.ini"));
    Pick("LevelList", 4);
    EXPECT_EQ(0u, g_form.items["LevelCost"].text.find("Level 5: "));
    Pick("ThreadsList", 2);
    EXPECT_NE(std::string::npos, g_form.items["MemoryNeed"].text.find("2 workers"));
    Click("OkButton");
  });
  EXPECT_TRUE(g_form.closed);
  EXPECT_EQ(1, g_form.result);
  EXPECT_EQ("[qarvtc]\nlevel=5\nthreads=2\n[other]\nlevel=1\n", testkit::ReadFile(ini_path_));
  EXPECT_EQ(5, CurrentSettings().level);

  // The form the host builds: the items the plug-in names, the host's event
  // handlers, and the keys: Enter is OK, Esc is Cancel.
  for (const char* part :
       {"object DialogBox: TDialogBox", "OnShow = DialogBoxShow", "object LevelList: TComboBox",
        "object ThreadsList: TComboBox", "Style = csDropDownList", "OnChange = ComboBoxChange",
        "object LevelCost: TLabel", "object MemoryNeed: TLabel", "object SettingsPlace: TLabel",
        "object OkButton: TButton", "Default = True", "OnClick = ButtonClick",
        "object CancelButton: TButton", "Cancel = True", "ModalResult = 2",
        "ActiveControl = LevelList", "Caption = 'qarvtc options'"}) {
    EXPECT_NE(std::string::npos, g_form.lfm.find(part)) << part;
  }
}

TEST_F(OptionsDialogPosixTest, CancelChangesNothing) {
  const std::string before = "[qarvtc]\r\nlevel=7\r\n";
  testkit::WriteFile(ini_path_, before);
  Open([] {
    Pick("LevelList", 0);
    Cancel();
  });
  EXPECT_EQ(before, testkit::ReadFile(ini_path_));
  EXPECT_EQ(7, CurrentSettings().level);
}

// A save that fails keeps the form open and says why, in the form and in a
// message.
TEST_F(OptionsDialogPosixTest, FailedSaveStaysOpenAndSaysWhy) {
  testkit::MakeDir(ini_path_);
  Open([] {
    Pick("LevelList", 0);
    Click("OkButton");
    EXPECT_FALSE(g_form.closed);
    EXPECT_EQ(0u, g_form.items["SettingsPlace"].text.find("The settings were not saved: "));
    EXPECT_EQ(1u, g_form.messages.size());
    Cancel();
  });
}

TEST_F(OptionsDialogPosixTest, WithoutASettingsFileKeepsTheChoiceForTheSession) {
  SetSettingsFile(L"");
  Open([] {
    EXPECT_NE(std::string::npos, g_form.items["SettingsPlace"].text.find("this session only"));
    Pick("LevelList", 18);
    Click("OkButton");
  });
  EXPECT_TRUE(g_form.closed);
  EXPECT_EQ(19, CurrentSettings().level);
  EXPECT_EQ((std::vector<std::string>{}), testkit::ListDir(dir_.path()));
}

}  // namespace
}  // namespace qarvtc
