// The tray host on wine's real shell and menus: the native menu read back item by item, the
// icon's messages turned into framework events, the icon re-added for a new taskbar, a shell
// too busy to answer at sign-in asked again (waiting for it at most once a round), and no icon
// left behind by an end.

// The host's headers (here for the test support's message pump) come before <windows.h>, whose
// macros would rewrite their constants; <windows.h> before the other Windows headers.
// clang-format off
#include "support/live_widget.hpp"
#include "support/scene.hpp"
#include "../support/quiet_events.hpp"
#include "platform/windows/tray.hpp"

#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pv::windows {
namespace {

using namespace std::chrono_literals;

void announce_taskbar(HWND window) {
  SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
}

// The shell as at sign-in, in front of wine's. A call to a busy shell gives up waiting after a
// few seconds, and the shell may still handle it later: `dropped_adds` adds give up before the
// shell sees them, `late_adds` reach it and give up all the same, both at once. The next
// `busy_calls` calls of any kind wait (the test clock `now` moves on 4 s; `waits` counts them)
// and fail without reaching the shell; a new taskbar can announce itself during the first of
// them, or right after wine's shell handled a removal. `held` counts the icons wine's shell took
// from us, `last_tip` is the last tooltip it accepted.
struct BusyShell {
  int dropped_adds = 0;
  int late_adds = 0;
  int busy_calls = 0;
  DWORD error = ERROR_TIMEOUT;
  bool taskbar_while_waiting = false;
  bool taskbar_after_delete = false;
  ULONGLONG now = 0;
  int waits = 0;
  UINT_PTR timer = 0;  // the retry timer's id, for tests that play its ticks themselves
  int held = 0;
  std::wstring last_tip;
};
BusyShell busy;

BOOL WINAPI busy_shell(DWORD action, PNOTIFYICONDATAW data) {
  if (busy.busy_calls > 0) {
    --busy.busy_calls;
    busy.now += 4000;
    ++busy.waits;
    if (std::exchange(busy.taskbar_while_waiting, false)) announce_taskbar(data->hWnd);
    SetLastError(busy.error);
    return FALSE;
  }
  if (action == NIM_ADD && busy.dropped_adds > 0) {
    --busy.dropped_adds;
    SetLastError(busy.error);
    return FALSE;
  }
  const BOOL done = Shell_NotifyIconW(action, data);
  if (done && action == NIM_ADD) ++busy.held;
  if (done && action == NIM_DELETE) --busy.held;
  if (done && action != NIM_DELETE && (data->uFlags & NIF_TIP) != 0) busy.last_tip = data->szTip;
  if (action == NIM_DELETE && std::exchange(busy.taskbar_after_delete, false)) {
    announce_taskbar(data->hWnd);
  }
  if (action == NIM_ADD && busy.late_adds > 0) {
    --busy.late_adds;
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
  }
  return done;
}

// Whether wine's shell holds the icon: only an icon it holds can be modified.
bool shell_holds(HWND window, UINT number) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = number;
  data.uFlags = NIF_TIP;
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

ULONGLONG WINAPI busy_clock() {
  return busy.now;
}

UINT_PTR WINAPI no_timer(HWND, UINT_PTR, UINT, TIMERPROC) {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return 0;
}

// A timer that never fires: the test sends its ticks.
UINT_PTR WINAPI played_timer(HWND, UINT_PTR id, UINT, TIMERPROC) {
  busy.timer = id;
  return id;
}

// A message filter that a process of low integrity may not change.
struct FilterCalls {
  int count = 0;
  HWND window = nullptr;
  UINT message = 0;
  DWORD action = 0;
};
FilterCalls filtered;

BOOL WINAPI refusing_filter(HWND window, UINT message, DWORD action, PCHANGEFILTERSTRUCT) {
  filtered = {filtered.count + 1, window, message, action};
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

class RecordingEvents : public test::QuietEvents {
 public:
  std::vector<fw::TrayIconEvent> clicks;
  std::vector<std::string> chosen;

  void tray_event(const fw::TrayIconEvent& event) override { clicks.push_back(event); }
  void menu_event(const std::string& item_id) override { chosen.push_back(item_id); }
};

std::shared_ptr<fw::MenuNode> node(fw::MenuNode::Kind kind, std::string id, std::string text,
                                   bool checked = false, bool enabled = true) {
  auto made = std::make_shared<fw::MenuNode>();
  made->kind = kind;
  made->id = std::move(id);
  made->text = std::move(text);
  made->checked = checked;
  made->enabled = enabled;
  return made;
}

using Kind = fw::MenuNode::Kind;

struct ReadItem {
  UINT type = 0;
  UINT state = 0;
  UINT id = 0;
  HMENU submenu = nullptr;
  std::wstring text;
};

ReadItem read_item(HMENU menu, UINT position) {
  wchar_t text[256] = {};
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_STRING;
  info.dwTypeData = text;
  info.cch = 255;
  EXPECT_TRUE(GetMenuItemInfoW(menu, position, TRUE, &info)) << "item " << position;
  return {info.fType, info.fState, info.wID, info.hSubMenu, text};
}

class TrayHostTest : public testing::Test {
 protected:
  void SetUp() override {
    busy = {};
    filtered = {};
    host = std::make_unique<TrayHost>();
    host->attach(events);
    // A menu the way the framework makes one: every node announced, then the tree.
    peek = node(Kind::Item, "peek", "Bring & front");
    autostart = node(Kind::Check, "autostart", "Start with Windows", true);
    left = node(Kind::Check, "bar:left", "Links", false);
    off = node(Kind::Item, "off", "Disabled", false, false);
    bar = node(Kind::Submenu, "", "Bar");
    bar->children = {left, off};
    root = node(Kind::Menu, "", "");
    root->children = {peek, autostart, node(Kind::Separator, "", ""), bar};
    for (const auto& each : {peek, autostart, left, off, bar, root}) {
      ASSERT_TRUE(host->create_menu_node(*each));
    }
  }

  fw::NativeTraySpec desc(std::string id) {
    fw::NativeTraySpec tray;
    tray.id = std::move(id);
    tray.icon.width = tray.icon.height = 16;
    tray.icon.rgba.assign(16 * 16 * 4, 0xC0);
    tray.tooltip = "Pinvale widget";
    tray.menu = root;
    return tray;
  }

  bool shell_knows(UINT number) { return shell_holds(host->window(), number); }

  // The test shell in front of wine's, its clock timing the host's calls, retries 100 ms apart.
  void use_busy_shell() {
    host->set_shell_call(&busy_shell);
    host->set_tick_call(&busy_clock);
    host->set_retry_period(100);
  }

  RecordingEvents events;
  std::unique_ptr<TrayHost> host;
  std::shared_ptr<fw::MenuNode> peek, autostart, left, off, bar, root;
};

TEST_F(TrayHostTest, MenuHasTheTreesItemsTextsAndStates) {
  auto built = host->build_menu(*root);
  ASSERT_TRUE(built) << built.error().message;
  HMENU menu = *built;
  ASSERT_EQ(GetMenuItemCount(menu), 4);

  ReadItem first = read_item(menu, 0);
  EXPECT_EQ(first.text, L"Bring && front");  // shown literally, no mnemonic
  EXPECT_EQ(first.state & MFS_CHECKED, 0u);
  EXPECT_EQ(host->item_for_command(first.id), "peek");

  ReadItem second = read_item(menu, 1);
  EXPECT_EQ(second.text, L"Start with Windows");
  EXPECT_NE(second.state & MFS_CHECKED, 0u);
  EXPECT_EQ(host->item_for_command(second.id), "autostart");

  EXPECT_NE(read_item(menu, 2).type & MFT_SEPARATOR, 0u);

  ReadItem fourth = read_item(menu, 3);
  EXPECT_EQ(fourth.text, L"Bar");
  ASSERT_NE(fourth.submenu, nullptr);
  ASSERT_EQ(GetMenuItemCount(fourth.submenu), 2);
  ReadItem inner = read_item(fourth.submenu, 0);
  EXPECT_EQ(inner.text, L"Links");
  EXPECT_EQ(inner.state & MFS_CHECKED, 0u);
  EXPECT_EQ(host->item_for_command(inner.id), "bar:left");
  ReadItem disabled = read_item(fourth.submenu, 1);
  EXPECT_NE(disabled.state & MFS_DISABLED, 0u);
  EXPECT_NE(inner.id, disabled.id);
  DestroyMenu(menu);
}

TEST_F(TrayHostTest, MenuShowsChangesMadeThroughTheNodes) {
  autostart->checked = false;
  left->checked = true;
  bar->text = "Toolbar position";
  for (const auto& each : {autostart, left, bar}) ASSERT_TRUE(host->update_menu_node(*each));
  auto built = host->build_menu(*root);
  ASSERT_TRUE(built);
  EXPECT_EQ(read_item(*built, 1).state & MFS_CHECKED, 0u);
  ReadItem submenu = read_item(*built, 3);
  EXPECT_EQ(submenu.text, L"Toolbar position");
  EXPECT_NE(read_item(submenu.submenu, 0).state & MFS_CHECKED, 0u);
  DestroyMenu(*built);
}

TEST_F(TrayHostTest, TextsThatAreNotUtf8AreRefused) {
  auto bad = node(Kind::Item, "bad", std::string("\xC3\x28", 2));
  EXPECT_FALSE(host->create_menu_node(*bad));
  peek->text = std::string("\xFF", 1);
  EXPECT_FALSE(host->update_menu_node(*peek));
  auto tray = desc("main");
  tray.tooltip = std::string("\xE0\x80", 2);
  EXPECT_FALSE(host->create_tray(tray));
}

TEST_F(TrayHostTest, MenuCommandsReachTheFrameworkAsItemIds) {
  ASSERT_TRUE(host->create_tray(desc("main")));
  const auto command = host->command_id("bar:left");
  ASSERT_TRUE(command);
  SendMessageW(host->window(), WM_COMMAND, MAKEWPARAM(*command, 0), 0);
  SendMessageW(host->window(), WM_COMMAND, MAKEWPARAM(0xFFF0, 0), 0);  // no such item
  EXPECT_EQ(events.chosen, std::vector<std::string>{"bar:left"});
}

TEST_F(TrayHostTest, IconIsAddedWithItsTooltipAndOnlyOnce) {
  ASSERT_TRUE(host->create_tray(desc("main")));
  const auto number = host->icon_number("main");
  ASSERT_TRUE(number);
  EXPECT_TRUE(shell_knows(*number));
  EXPECT_TRUE(host->set_tray_tooltip("main", "Widget Pinvale"));
  EXPECT_FALSE(host->set_tray_tooltip("other", "x"));
  EXPECT_FALSE(host->create_tray(desc("main")));
  EXPECT_FALSE(host->show_tray_menu("other"));

  // A tray icon without an image of its own gets the system's.
  auto plain = desc("second");
  plain.icon = {};
  ASSERT_TRUE(host->create_tray(plain));
  EXPECT_TRUE(shell_knows(*host->icon_number("second")));

  const HWND window = host->window();
  host.reset();
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = *number;
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &data)) << "the icon outlived its host";
  EXPECT_FALSE(IsWindow(window));
}

TEST_F(TrayHostTest, TaskbarCreatedAddsTheIconAgain) {
  ASSERT_TRUE(host->create_tray(desc("main")));
  const UINT number = *host->icon_number("main");
  // What a taskbar that restarts has: no icons.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = host->window();
  data.uID = number;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
  ASSERT_FALSE(shell_knows(number));
  announce_taskbar(host->window());
  EXPECT_TRUE(shell_knows(number));
}

// No error code of a failed add is final (the shell's codes at sign-in say nothing reliable):
// whatever it says at set-up and for a new taskbar, the icon is kept and asked for again.
TEST_F(TrayHostTest, AFailedAddIsAskedAgainWhateverItsErrorCode) {
  ASSERT_NE(FindWindowW(L"Shell_TrayWnd", nullptr), nullptr) << "wine's taskbar is there";
  use_busy_shell();
  for (const DWORD error :
       {ERROR_TIMEOUT, ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED}) {
    SCOPED_TRACE(error);
    busy.dropped_adds = 2;  // at set-up and for the new taskbar
    busy.error = error;
    ASSERT_TRUE(host->create_tray(desc("main")));
    const UINT number = *host->icon_number("main");
    EXPECT_FALSE(shell_knows(number));
    EXPECT_TRUE(host->set_tray_tooltip("main", "Pinvale")) << "kept for when it is added";

    announce_taskbar(host->window());
    EXPECT_EQ(busy.dropped_adds, 0) << "the new taskbar was asked";
    EXPECT_TRUE(test::pump_until([&] { return shell_knows(number); }, 10s));
    EXPECT_EQ(busy.last_tip, L"Pinvale");
    EXPECT_TRUE(host->remove_tray("main"));
    EXPECT_FALSE(shell_knows(number));
  }
}

// Each call to a busy shell holds the main thread (cursor loop, page commands) for seconds: a
// round of offers, the timer's or a new taskbar's, waits for it at most once, whatever the call
// said, and leaves the rest to the next round. A shell that answers takes every icon in one.
TEST_F(TrayHostTest, ARoundOfOffersWaitsForABusyShellAtMostOnce) {
  struct Case {
    const char* name;
    int busy_calls;
    DWORD error;
    bool by_taskbar;  // rounds started by new taskbars, else by the timer
    bool taskbar_while_waiting;
  };
  const Case cases[] = {
      {"a shell that answers at once", 0, ERROR_SUCCESS, false, false},
      {"busy, giving up with a time-out", 3, ERROR_TIMEOUT, false, false},
      {"busy, giving up without a code", 3, ERROR_SUCCESS, false, false},
      {"busy, rounds for new taskbars", 3, ERROR_TIMEOUT, true, false},
      {"a new taskbar announced during a wait", 3, ERROR_SUCCESS, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    busy = {};
    host = std::make_unique<TrayHost>();
    use_busy_shell();
    host->set_timer_call(&played_timer);
    busy.dropped_adds = 2;
    ASSERT_TRUE(host->create_tray(desc("main")));
    ASSERT_TRUE(host->create_tray(desc("second")));
    ASSERT_NE(busy.timer, 0u);
    const UINT first = *host->icon_number("main");
    const UINT second = *host->icon_number("second");

    busy.busy_calls = c.busy_calls;
    busy.error = c.error;
    busy.taskbar_while_waiting = c.taskbar_while_waiting;
    int rounds = 0;
    while (busy.held < 2 && rounds < 10) {
      ++rounds;
      busy.waits = 0;
      if (c.by_taskbar) {
        announce_taskbar(host->window());
      } else {
        SendMessageW(host->window(), WM_TIMER, busy.timer, 0);
      }
      EXPECT_LE(busy.waits, 1) << "round " << rounds;
    }
    // Every busy round waited once; the first round after them took both icons.
    EXPECT_EQ(rounds, c.busy_calls + 1);
    EXPECT_EQ(busy.held, 2);
    EXPECT_TRUE(shell_knows(first));
    EXPECT_TRUE(shell_knows(second));
    host.reset();
  }
}

// No "TaskbarCreated" comes at sign-in: the taskbar was there before the program.
TEST_F(TrayHostTest, ABusyShellIsAskedAgainUntilItTakesTheIcon) {
  ASSERT_NE(FindWindowW(L"Shell_TrayWnd", nullptr), nullptr) << "wine's taskbar is there";
  use_busy_shell();
  busy.dropped_adds = 3;  // the first add and two retries
  ASSERT_TRUE(host->create_tray(desc("main")));
  const UINT number = *host->icon_number("main");
  EXPECT_FALSE(shell_knows(number));
  EXPECT_TRUE(test::pump_until([&] { return shell_knows(number); }, 10s));
  EXPECT_EQ(busy.dropped_adds, 0);
  EXPECT_EQ(busy.held, 1);

  // What the user sees: the icon (a grey square) in wine's notification area.
  test::pump_for(300ms);
  const auto picture = test::build_folder() / "tray-after-busy-shell.png";
  ASSERT_TRUE(test::write_screenshot(picture));
  std::cout << "screenshot: " << picture.string() << std::endl;
}

// The shell handled the add after the call gave up waiting. Whatever asks the shell again next
// (the timer, or a new taskbar) finds the icon there: it adds none, the icon counts as shown.
// Every end takes the icon out, also one that comes before anything asked again.
TEST_F(TrayHostTest, AnAddTheShellHandledLateIsNeitherDoubledNorLeftBehind) {
  enum class Ask { Nobody, Timer, TaskbarCreated };
  struct Case {
    const char* name;
    Ask ask;
    bool destroy;  // else remove_tray
  };
  const Case cases[] = {
      {"remove_tray before anything asks", Ask::Nobody, false},
      {"the host's end before anything asks", Ask::Nobody, true},
      {"the timer asks, then remove_tray", Ask::Timer, false},
      {"TaskbarCreated asks, then the host's end", Ask::TaskbarCreated, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    busy = {};
    busy.late_adds = 1;
    host = std::make_unique<TrayHost>();
    use_busy_shell();
    ASSERT_TRUE(host->create_tray(desc("main")));
    const UINT number = *host->icon_number("main");
    const HWND window = host->window();
    EXPECT_EQ(busy.held, 1);

    if (c.ask != Ask::Nobody) {
      ASSERT_TRUE(host->set_tray_tooltip("main", "Later tip"));
      if (c.ask == Ask::TaskbarCreated) announce_taskbar(window);
      EXPECT_TRUE(test::pump_until([] { return busy.last_tip == L"Later tip"; }, 10s));
      EXPECT_EQ(busy.held, 1);
      ASSERT_TRUE(host->set_tray_tooltip("main", "Settled tip"));
      EXPECT_EQ(busy.last_tip, L"Settled tip")
          << "a shown icon's tooltip reaches the shell at once";
    }

    if (c.destroy) {
      host.reset();
    } else {
      EXPECT_TRUE(host->remove_tray("main"));
    }
    EXPECT_EQ(busy.held, 0);
    EXPECT_FALSE(shell_holds(window, number)) << "a ghost icon";
  }
}

// Without a timer nothing would ask a busy shell again during the session: the program hears
// of it, and an add the shell handles late is taken back. A shell that answers needs no timer.
TEST_F(TrayHostTest, ABusyShellWithoutARetryTimerRefusesTheIconAndLeavesNone) {
  use_busy_shell();
  host->set_timer_call(&no_timer);
  busy.late_adds = 1;
  EXPECT_FALSE(host->create_tray(desc("main")));
  EXPECT_FALSE(host->icon_number("main").has_value());
  EXPECT_EQ(busy.held, 0);

  ASSERT_TRUE(host->create_tray(desc("main")));
  EXPECT_TRUE(shell_knows(*host->icon_number("main")));
}

// A new taskbar that announces itself while an end's removal waits (the shell passes on the
// messages sent to us meanwhile) finds no icon to add again: no ghost icon after quit.
TEST_F(TrayHostTest, ANewTaskbarDuringTheRemovalAddsNoIconAgain) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "the host's end" : "remove_tray");
    busy = {};
    host = std::make_unique<TrayHost>();
    use_busy_shell();
    ASSERT_TRUE(host->create_tray(desc("main")));
    const UINT number = *host->icon_number("main");
    const HWND window = host->window();
    busy.taskbar_after_delete = true;
    if (destroy) {
      host.reset();
    } else {
      EXPECT_TRUE(host->remove_tray("main"));
    }
    EXPECT_FALSE(busy.taskbar_after_delete) << "no removal was sent";
    EXPECT_EQ(busy.held, 0);
    EXPECT_FALSE(shell_holds(window, number)) << "a ghost icon";
    host.reset();
  }
}

// Run elevated, the process hears a taskbar of the user's announce itself only through its
// message filter; a process that may not change the filter still gets its icon.
TEST_F(TrayHostTest, TheMessageFilterLetsTaskbarCreatedThroughAsFarAsItMay) {
  host->set_filter_call(&refusing_filter);
  ASSERT_TRUE(host->create_tray(desc("main")));
  EXPECT_TRUE(shell_knows(*host->icon_number("main")));
  EXPECT_EQ(filtered.count, 1);
  EXPECT_EQ(filtered.window, host->window());
  EXPECT_EQ(filtered.message, RegisterWindowMessageW(L"TaskbarCreated"));
  EXPECT_EQ(filtered.action, DWORD{MSGFLT_ALLOW});
}

TEST_F(TrayHostTest, RemovedIconsLeaveTheNotificationArea) {
  ASSERT_TRUE(host->create_tray(desc("main")));
  const UINT number = *host->icon_number("main");
  ASSERT_TRUE(shell_knows(number));
  EXPECT_TRUE(host->remove_tray("main"));
  EXPECT_FALSE(shell_knows(number));
  EXPECT_FALSE(host->remove_tray("main"));
  EXPECT_FALSE(host->icon_number("main").has_value());
}

struct ClickCase {
  UINT mouse;
  fw::TrayIconEvent::Kind kind;
  fw::MouseButton button;
  fw::MouseButtonState state;
};

TEST_F(TrayHostTest, IconMessagesBecomeTrayEvents) {
  using K = fw::TrayIconEvent::Kind;
  using B = fw::MouseButton;
  using S = fw::MouseButtonState;
  const ClickCase cases[] = {
      {WM_LBUTTONDOWN, K::Click, B::Left, S::Down},
      {WM_LBUTTONUP, K::Click, B::Left, S::Up},
      {WM_RBUTTONDOWN, K::Click, B::Right, S::Down},
      {WM_RBUTTONUP, K::Click, B::Right, S::Up},
      {WM_MBUTTONDOWN, K::Click, B::Middle, S::Down},
      {WM_MBUTTONUP, K::Click, B::Middle, S::Up},
      {WM_LBUTTONDBLCLK, K::DoubleClick, B::Left, S::Up},
      {WM_MOUSEMOVE, K::Move, B::Left, S::Up},
  };
  ASSERT_TRUE(host->create_tray(desc("main")));
  const UINT number = *host->icon_number("main");
  for (const auto& c : cases) {
    SendMessageW(host->window(), TrayHost::kIconMessage, number, c.mouse);
  }
  SendMessageW(host->window(), TrayHost::kIconMessage, number + 7, WM_LBUTTONUP);  // not ours
  SendMessageW(host->window(), TrayHost::kIconMessage, number, WM_KEYDOWN);        // not a click
  ASSERT_EQ(events.clicks.size(), std::size(cases));
  POINT cursor{};
  GetCursorPos(&cursor);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events.clicks[i].id, "main");
    EXPECT_EQ(events.clicks[i].kind, cases[i].kind);
    EXPECT_EQ(events.clicks[i].button, cases[i].button);
    if (cases[i].kind == K::Click) {
      EXPECT_EQ(events.clicks[i].button_state, cases[i].state);
    }
    EXPECT_EQ(events.clicks[i].position, (fw::PhysicalPosition{cursor.x, cursor.y}));
  }
}

// The popup menu opens at the cursor; picking its first item with the keyboard delivers that
// item's id once the menu has closed.
TEST_F(TrayHostTest, MenuOpensAtTheCursorAndDeliversTheChoice) {
  ASSERT_TRUE(host->create_tray(desc("main")));
  SetCursorPos(200, 150);
  static HWND popup;
  static RECT where;
  popup = nullptr;
  SetTimer(nullptr, 0, 200, [](HWND, UINT, UINT_PTR timer, DWORD) {
    HWND menu = FindWindowW(L"#32768", nullptr);
    if (menu == nullptr || !IsWindowVisible(menu)) return;
    KillTimer(nullptr, timer);
    popup = menu;
    GetWindowRect(menu, &where);
    // Down to the first item, then choose it.
    PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
  });
  ASSERT_TRUE(host->show_tray_menu("main"));
  ASSERT_NE(popup, nullptr) << "the menu never showed";
  EXPECT_LE(std::abs(where.left - 200) + std::abs(where.top - 150), 4)
      << where.left << "," << where.top;
  // The command is posted; the message loop delivers it.
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  EXPECT_EQ(events.chosen, std::vector<std::string>{"peek"});
}

}  // namespace
}  // namespace pv::windows
