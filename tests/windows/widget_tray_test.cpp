// The real widget's tray on wine's shell: the icon and its menu in the settings' language, and
// menu choices that reach the registry, the settings file and the process's end.

// The host's headers come before <windows.h>, whose macros would rewrite their constants.
// clang-format off
#include "app-config/app_context.hpp"
#include "platform/framework/app_core.hpp"
#include "support/live_widget.hpp"
#include "support/scene.hpp"

#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/windows/utf16.hpp"

namespace pv::test {
namespace {

std::string item_text(HMENU menu, UINT position) {
  wchar_t text[256] = {};
  GetMenuStringW(menu, position, text, 256, MF_BYPOSITION);
  return windows::to_utf8(text).value_or("?");
}

UINT item_type(HMENU menu, UINT position) {
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_SUBMENU;
  GetMenuItemInfoW(menu, position, TRUE, &info);
  return info.fType;
}

bool item_checked(HMENU menu, UINT position) {
  return (GetMenuState(menu, position, MF_BYPOSITION) & MF_CHECKED) != 0;
}

// The user picks the item: the menu's command reaches the tray's window.
void choose(LiveWidget& widget, std::string_view item) {
  auto command = widget.backend->tray().command_id(item);
  ASSERT_TRUE(command.has_value()) << item;
  PostMessageW(widget.backend->tray().window(), WM_COMMAND, MAKEWPARAM(*command, 0), 0);
}

// The name of the program's Run value and of its start-up approval record.
std::wstring entry_name() {
  auto context = build_app_context();
  return context ? windows::to_utf16(context->product_name).value_or(L"") : L"";
}

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kApprovedKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// The first byte of the record that Task Manager keeps for the Run value; none without one.
std::optional<BYTE> approval() {
  BYTE record[64] = {};
  DWORD size = sizeof record;
  if (RegGetValueW(HKEY_CURRENT_USER, kApprovedKey, entry_name().c_str(), RRF_RT_REG_BINARY,
                   nullptr, record, &size) != ERROR_SUCCESS ||
      size == 0) {
    return std::nullopt;
  }
  return record[0];
}

std::optional<std::wstring> run_value() {
  const std::wstring name = entry_name();
  if (name.empty()) return std::nullopt;
  wchar_t data[1024] = {};
  DWORD size = sizeof data;
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, name.c_str(), RRF_RT_REG_SZ, nullptr, data, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(data);
}

std::optional<nlohmann::json> saved_config() {
  std::ifstream in(live_config_file(), std::ios::binary);
  if (!in) return std::nullopt;
  auto parsed = nlohmann::json::parse(in, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

TEST(WidgetTray, TheIconIsInTheShellWithTheMenuInTheSettingsLanguage) {
  LiveWidget& widget = live_widget();
  ASSERT_TRUE(widget.setup) << widget.setup.error().message;
  windows::TrayHost& tray = widget.backend->tray();
  auto number = tray.icon_number("main");
  ASSERT_TRUE(number.has_value());
  NOTIFYICONDATAW probe{};
  probe.cbSize = sizeof probe;
  probe.hWnd = tray.window();
  probe.uID = *number;
  EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &probe)) << "the shell knows the icon";

  auto entry = widget.app->core().trays.find("main");
  ASSERT_NE(entry, widget.app->core().trays.end());
  auto built = tray.build_menu(*entry->second.menu);
  ASSERT_TRUE(built.has_value()) << built.error().message;
  HMENU menu = *built;
  const Lang vi = Lang::Vi;  // the settings say "vi"
  ASSERT_EQ(GetMenuItemCount(menu), 8);
  EXPECT_EQ(item_text(menu, 0), tr("peek", vi));
  EXPECT_EQ(item_text(menu, 1), tr("edit", vi));
  EXPECT_EQ(item_text(menu, 2), tr("bar", vi));
  EXPECT_EQ(item_text(menu, 3), tr("reload", vi));
  EXPECT_TRUE(item_type(menu, 4) & MFT_SEPARATOR);
  EXPECT_EQ(item_text(menu, 5), tr("autostart", vi));
  EXPECT_FALSE(item_checked(menu, 5)) << "the settings switch start with Windows off";
  EXPECT_TRUE(item_type(menu, 6) & MFT_SEPARATOR);
  EXPECT_EQ(item_text(menu, 7), tr("quit", vi));

  HMENU sides = GetSubMenu(menu, 2);
  ASSERT_NE(sides, nullptr);
  ASSERT_EQ(GetMenuItemCount(sides), 4);
  const char* ids[] = {"bar:auto", "bar:left", "bar:right", "bar:top"};
  for (UINT i = 0; i < 4; ++i) {
    EXPECT_EQ(item_text(sides, i), tr(ids[i], vi)) << ids[i];
    EXPECT_EQ(item_checked(sides, i), i == 0) << ids[i] << ": no side stored is auto";
  }
  DestroyMenu(menu);
}

TEST(WidgetTray, AutostartWritesThenRemovesTheRunValue) {
  LiveWidget& widget = live_widget();
  ASSERT_TRUE(widget.setup) << widget.setup.error().message;
  ASSERT_FALSE(run_value().has_value()) << "set-up followed the stored autostart false";

  choose(widget, "autostart");
  ASSERT_TRUE(pump_until([] { return run_value().has_value(); }));
  wchar_t exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  EXPECT_EQ(*run_value(), L"\"" + std::wstring(exe) + L"\"");
  EXPECT_TRUE(pump_until([] {
    auto saved = saved_config();
    return saved && saved->value("autostart", false);
  }));

  choose(widget, "autostart");
  EXPECT_TRUE(pump_until([] { return !run_value().has_value(); }));
}

TEST(WidgetTray, AToolbarSideIsWrittenToTheSettingsFileInTheRoamingFolder) {
  LiveWidget& widget = live_widget();
  ASSERT_TRUE(widget.setup) << widget.setup.error().message;
  choose(widget, "bar:left");
  EXPECT_TRUE(pump_until([] {
    auto saved = saved_config();
    return saved && saved->value("bar", "") == "left";
  }));
  auto evaluated = widget.page().evaluated_scripts();
  EXPECT_NE(std::find(evaluated.begin(), evaluated.end(), "window.__pv&&__pv.setBar('left')"),
            evaluated.end());
}

// Whether wine's notification area still holds the widget's icon: only an icon it holds can be
// modified.
bool shell_holds_icon(LiveWidget& widget) {
  auto number = widget.backend->tray().icon_number("main");
  NOTIFYICONDATAW probe{};
  probe.cbSize = sizeof probe;
  probe.hWnd = widget.backend->tray().window();
  probe.uID = number.value_or(1);
  return Shell_NotifyIconW(NIM_MODIFY, &probe) != FALSE;
}

// In a process of its own (this program again, this test only): the widget, then `end` in it, and
// the framework's loop until the application ends. The child's exit code is the loop's, or 4 when
// the icon was still in the notification area afterwards (3: no widget, 5: no icon before).
constexpr char kEndChild[] = "PV_WIDGET_END_CHILD";

void end_in_child(const std::function<void(LiveWidget&)>& end) {
  LiveWidget& widget = live_widget();
  if (!widget.setup) std::exit(3);
  if (!shell_holds_icon(widget)) std::exit(5);
  end(widget);
  // What run_event_loop does before it ends the process with the code.
  const int code = fw::serve_application(*widget.app);
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), shell_holds_icon(widget) ? 4 : static_cast<UINT>(code));
}

DWORD run_child(const std::string& test_name, const char* child_variable = kEndChild) {
  wchar_t exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(exe) + L"\" --gtest_filter=" +
                         std::wstring(test_name.begin(), test_name.end());
  SetEnvironmentVariableA(child_variable, "1");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &process);
  SetEnvironmentVariableA(child_variable, nullptr);
  if (!started) return 1000;
  const DWORD waited = WaitForSingleObject(process.hProcess, 60000);
  DWORD code = 259;
  GetExitCodeProcess(process.hProcess, &code);
  if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return waited == WAIT_OBJECT_0 ? code : 1001;
}

TEST(WidgetTray, QuitEndsTheProcessWithExitCodeZeroAndTheIconGone) {
  if (std::getenv(kEndChild) != nullptr) {
    end_in_child([](LiveWidget& widget) { choose(widget, "quit"); });
  }
  EXPECT_EQ(run_child("WidgetTray.QuitEndsTheProcessWithExitCodeZeroAndTheIconGone"), 0u);
}

// Alt+F4 on the widget once it is active: the window closes, and without a window the
// application ends as well.
TEST(WidgetTray, TheLastWindowClosedEndsTheProcessWithExitCodeZeroAndTheIconGone) {
  if (std::getenv(kEndChild) != nullptr) {
    end_in_child([](LiveWidget& widget) {
      const auto hwnd = reinterpret_cast<HWND>(widget.state().hwnd.load());
      PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    });
  }
  EXPECT_EQ(run_child("WidgetTray.TheLastWindowClosedEndsTheProcessWithExitCodeZeroAndTheIconGone"),
            0u);
}

// The user switched the widget off in Task Manager and starts it by hand, with the stored wish
// "on" (in a process of its own, whose widget starts with that wish). Set-up writes the Run value
// and leaves the user's record, so the tick is off; the user's own choice in the tray clears the
// record, ticks the item and stores the wish.
constexpr char kSwitchedOffChild[] = "PV_WIDGET_SWITCHED_OFF_CHILD";

// Opens the tray menu at a point on the wallpaper and writes a picture of the screen while it is
// open; the menu's own loop serves the timer that takes it and closes the menu.
void picture_of_tray_menu(LiveWidget& widget, const char* name) {
  static std::filesystem::path file;
  file = build_folder() / name;
  std::filesystem::remove(file);
  SetCursorPos(600, 300);
  SetTimer(nullptr, 0, 300, [](HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    write_screenshot(file);
    EndMenu();
  });
  EXPECT_TRUE(widget.backend->tray().show_tray_menu("main"));
  EXPECT_TRUE(std::filesystem::exists(file)) << name;
  std::cout << "screenshot: " << file.string() << std::endl;
}

TEST(WidgetTray, AStartLeavesTheUsersOffInWindowsAndOnlyTheirTrayChoiceUndoesIt) {
  if (std::getenv(kSwitchedOffChild) != nullptr) {
    LiveWidget& widget = live_widget(R"({"autostart": true})");
    auto autostart_ticked = [&] {
      auto entry = widget.app->core().trays.find("main");
      if (entry == widget.app->core().trays.end()) return false;
      auto built = widget.backend->tray().build_menu(*entry->second.menu);
      if (!built) return false;
      const bool ticked = item_checked(*built, 5);
      DestroyMenu(*built);
      return ticked;
    };
    EXPECT_TRUE(widget.setup);
    EXPECT_TRUE(run_value().has_value()) << "the program's wish writes the Run value";
    EXPECT_EQ(approval(), std::optional<BYTE>(0x03)) << "and leaves the user's switch";
    EXPECT_FALSE(autostart_ticked());
    picture_of_tray_menu(widget, "tray-menu-switched-off.png");

    choose(widget, "autostart");
    EXPECT_TRUE(pump_until([] { return !approval().has_value(); }));
    EXPECT_TRUE(run_value().has_value());
    EXPECT_TRUE(autostart_ticked());
    auto saved = saved_config();
    EXPECT_TRUE(saved && saved->value("autostart", false));
    picture_of_tray_menu(widget, "tray-menu-switched-on.png");
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), testing::Test::HasFailure() ? 1 : 0);
  }
  use_real_api();  // the context reads the program's icon
  const std::wstring name = entry_name();
  ASSERT_FALSE(name.empty());
  // What Task Manager writes when the user disables the entry: 03, then when.
  const BYTE off[12] = {0x03, 0, 0, 0, 0xd4, 0x0d, 0x43, 0x8d, 0xc8, 0x3b, 0xd9, 0x01};
  ASSERT_EQ(
      RegSetKeyValueW(HKEY_CURRENT_USER, kApprovedKey, name.c_str(), REG_BINARY, off, sizeof off),
      ERROR_SUCCESS);
  EXPECT_EQ(run_child("WidgetTray.AStartLeavesTheUsersOffInWindowsAndOnlyTheirTrayChoiceUndoesIt",
                      kSwitchedOffChild),
            0u);
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, name.c_str());
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kApprovedKey, name.c_str());
}

// The user switches the widget off in Task Manager while it runs (in a process of its own, whose
// widget starts ticked): a right click on the icon opens the real menu with the tick off, opening
// it writes nothing, and choosing the item turns it on again.
constexpr char kOutsideChild[] = "PV_WIDGET_OUTSIDE_CHILD";

TEST(WidgetTray, TheMenuOpensWithTheStartupSwitchTheUserChangedWhileItRan) {
  if (std::getenv(kOutsideChild) != nullptr) {
    LiveWidget& widget = live_widget(R"({"autostart": true})");
    EXPECT_TRUE(widget.setup);
    {
      auto menu = widget.state().tray_menu.lock();
      EXPECT_TRUE(*menu && (*menu)->checks.at(4).checked()) << "ticked at start";
    }
    const BYTE off[12] = {0x03, 0, 0, 0, 0xd4, 0x0d, 0x43, 0x8d, 0xc8, 0x3b, 0xd9, 0x01};
    EXPECT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kApprovedKey, entry_name().c_str(), REG_BINARY,
                              off, sizeof off),
              ERROR_SUCCESS);
    const auto file_before = saved_config();

    // The menu's own loop serves the timer: it reads the open menu, takes a picture, closes it.
    static std::optional<bool> shown_ticked;
    static std::filesystem::path picture;
    picture = build_folder() / "tray-menu-read-again.png";
    std::filesystem::remove(picture);
    SetCursorPos(600, 300);
    SetTimer(nullptr, 0, 300, [](HWND, UINT, UINT_PTR timer, DWORD) {
      HWND popup = FindWindowW(L"#32768", nullptr);
      if (popup == nullptr || !IsWindowVisible(popup)) return;
      KillTimer(nullptr, timer);
      constexpr UINT kGetMenu = 0x01E1;  // MN_GETHMENU
      if (auto menu = reinterpret_cast<HMENU>(SendMessageW(popup, kGetMenu, 0, 0))) {
        shown_ticked = item_checked(menu, 5);
      }
      write_screenshot(picture);
      EndMenu();
    });
    const auto number = widget.backend->tray().icon_number("main");
    EXPECT_TRUE(number.has_value());
    SendMessageW(widget.backend->tray().window(), windows::TrayHost::kIconMessage,
                 number.value_or(0), WM_RBUTTONUP);
    EXPECT_EQ(shown_ticked, std::optional<bool>(false)) << "the open menu shows Task Manager's off";
    EXPECT_EQ(approval(), std::optional<BYTE>(0x03)) << "opening the menu writes nothing";
    EXPECT_EQ(saved_config(), file_before);
    std::cout << "screenshot: " << picture.string() << std::endl;

    choose(widget, "autostart");
    EXPECT_TRUE(pump_until([] { return !approval().has_value(); }));
    auto saved = saved_config();
    EXPECT_TRUE(saved && saved->value("autostart", false));
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), testing::Test::HasFailure() ? 1 : 0);
  }
  use_real_api();  // the context reads the program's icon
  const std::wstring name = entry_name();
  ASSERT_FALSE(name.empty());
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kApprovedKey, name.c_str());
  EXPECT_EQ(run_child("WidgetTray.TheMenuOpensWithTheStartupSwitchTheUserChangedWhileItRan",
                      kOutsideChild),
            0u);
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, name.c_str());
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kApprovedKey, name.c_str());
}

}  // namespace
}  // namespace pv::test
