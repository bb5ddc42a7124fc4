#pragma once
// Notification-area icons and their popup menus on Windows. The backend owns one TrayHost and
// forwards the platform's tray and menu calls to it. Everything here runs on the main thread:
// the hidden window it makes belongs to that thread, whose message loop dispatches it, and the
// events it raises (`tray_event`, `menu_event`) reach PlatformEvents from that window procedure,
// and the timer that asks a busy shell again is that window's, so its WM_TIMER arrives there too.

// <windows.h> first: the other Windows headers build on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/app.hpp"
#include "platform/framework/platform.hpp"
#include "platform/framework/types.hpp"

namespace pv::windows {

class TrayHost {
 public:
  // The icon's callback message to the hidden window: wParam the icon's number, lParam the
  // mouse message (the classic notification form, which every shell sends).
  static constexpr UINT kIconMessage = WM_APP + 0x31;

  TrayHost() = default;
  ~TrayHost();  // removes the icons and the hidden window
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  void attach(fw::PlatformEvents& events);

  // Gives the node's item id a command number (kept for the life of the host); the menu itself
  // is built from the framework's tree each time it opens, so updates need no native work.
  fw::Status create_menu_node(const fw::MenuNode& node);
  fw::Status update_menu_node(const fw::MenuNode& node);

  // Adds the icon (the image, or the system's application icon when the image is empty). A shell
  // that fails the add is not ready (no taskbar yet, or too busy to answer in time, as at
  // sign-in: its error codes say nothing reliable): the icon is kept and offered again every
  // retry period and whenever a taskbar announces itself ("TaskbarCreated"), until the shell has
  // it. Fails only for what no retry mends: no window, no icon image (not even the system's), or
  // no retry timer (an icon that nothing would offer again is a failure to report, not to hide).
  fw::Status create_tray(const fw::NativeTraySpec& desc);
  // Forgets the icon, then takes it out of the notification area: forgotten first, so that a new
  // taskbar announced while the removal waits cannot add it again. The removal is sent even for
  // an icon the shell never confirmed (it may have handled the add late); its failure is ignored.
  fw::Status remove_tray(const std::string& tray_id);
  fw::Status set_tray_tooltip(const std::string& tray_id, const std::string& tooltip);
  // Opens the icon's menu at the cursor and returns when it closes; the choice arrives later
  // as a WM_COMMAND to the hidden window, then as `menu_event`.
  fw::Status show_tray_menu(const std::string& tray_id);

  // A popup menu built from the tree (items, check items, separators, submenus), with each
  // item's command number from create_menu_node. The caller destroys it.
  fw::Result<HMENU> build_menu(const fw::MenuNode& root);

  // The call that reaches the shell; tests put a failing one in front of the system's.
  using ShellCall = BOOL(WINAPI*)(DWORD action, PNOTIFYICONDATAW data);
  void set_shell_call(ShellCall call) { shell_call_ = call; }
  // The same for the call that sets the retry timer,
  using TimerCall = UINT_PTR(WINAPI*)(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc);
  void set_timer_call(TimerCall call) { timer_call_ = call; }
  // the clock that times each shell call,
  using TickCall = ULONGLONG(WINAPI*)();
  void set_tick_call(TickCall call) { tick_call_ = call; }
  // and the call that lets "TaskbarCreated" through the message filter.
  using FilterCall = BOOL(WINAPI*)(HWND window, UINT message, DWORD action,
                                   PCHANGEFILTERSTRUCT status);
  void set_filter_call(FilterCall call) { filter_call_ = call; }

  // How long a shell that was not ready is left before it is asked again: a few seconds, since
  // each call to a busy shell may itself wait that long for an answer.
  static constexpr UINT kRetryPeriodMs = 3000;
  void set_retry_period(UINT milliseconds) { retry_period_ms_ = milliseconds; }
  // A shell call that took this long waited for a busy shell (which gives up after about 4 s;
  // one that answers takes milliseconds). Its error code cannot tell: the clock can.
  static constexpr ULONGLONG kWaitedMs = 1000;

  // What the window and the shell know the icons by, for the backend and tests.
  HWND window() const { return window_; }
  std::optional<UINT> icon_number(std::string_view tray_id) const;
  std::optional<UINT> command_id(std::string_view item_id) const;
  std::optional<std::string> item_for_command(UINT command) const;

 private:
  struct Icon {
    std::string id;
    UINT number = 0;
    HICON icon = nullptr;
    bool owns_icon = false;
    std::wstring tooltip;
    std::shared_ptr<fw::MenuNode> menu;
    // The shell has it; else it is offered again on the timer and for a new taskbar.
    bool shown = true;
  };
  struct Answer {
    bool done = false;
    bool waited = false;  // the call took kWaitedMs or longer, whatever it answered
  };

  fw::Status ensure_window();
  Answer notify(DWORD action, const Icon& icon);
  bool offer(UINT number);
  void offer_waiting();
  // Keeps the retry timer running exactly while an icon waits for a shell that was not ready;
  // false when it is needed and cannot be set.
  bool retry_while_waiting();
  Icon* find(std::string_view tray_id);
  Icon* find_number(UINT number);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  fw::PlatformEvents* events_ = nullptr;
  HWND window_ = nullptr;
  UINT taskbar_created_ = 0;
  bool retrying_ = false;
  bool offering_ = false;  // a round of offers is under way (a shell call may be waiting)
  UINT retry_period_ms_ = kRetryPeriodMs;
  std::vector<Icon> icons_;
  std::map<std::string, UINT, std::less<>> commands_;
  std::vector<std::string> command_items_;  // command number - 1 -> item id
  ShellCall shell_call_ = &Shell_NotifyIconW;
  TimerCall timer_call_ = &SetTimer;
  TickCall tick_call_ = &GetTickCount64;
  FilterCall filter_call_ = &ChangeWindowMessageFilterEx;
};

}  // namespace pv::windows
