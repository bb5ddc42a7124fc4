#pragma once
// The simulated desktop's state and the rules that change it: windows and their z-order with the
// topmost band, hit testing, window searches, monitors, the foreground window, web views, the
// tray and GDI objects. Plain data and functions without threads; `Desktop` holds one under its
// mutex and adds the threads, the messages and the events.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/framework/platform.hpp"
#include "platform/framework/url.hpp"
#include "platform/sim/desktop.hpp"

namespace pv::sim::detail {

// Window styles the model keeps as state.
inline constexpr std::uint32_t WS_POPUP = 0x80000000u;
inline constexpr std::uint32_t WS_CHILD = 0x40000000u;
inline constexpr std::uint32_t WS_MINIMIZE = 0x20000000u;
inline constexpr std::uint32_t WS_VISIBLE = 0x10000000u;
inline constexpr std::uint32_t WS_OVERLAPPEDWINDOW = 0x00CF0000u;
inline constexpr std::uint32_t WS_EX_NOACTIVATE = 0x08000000u;

// Where Windows puts a minimised window.
inline constexpr win::LONG ICONIC_X = -32000;
inline constexpr win::LONG ICONIC_Y = -32000;
inline constexpr win::LONG ICONIC_W = 160;
inline constexpr win::LONG ICONIC_H = 28;

inline constexpr HWND MODULE_HANDLE = 0x140000000u;
inline constexpr std::uint16_t DEFAULT_ICON_GROUP = 32512;

struct Subclass {
  win::SUBCLASSPROC proc = nullptr;
  win::UINT_PTR id = 0;
  win::DWORD_PTR data = 0;
};

struct Window {
  HWND handle = 0;
  std::u16string class_name;
  std::u16string title;
  win::RECT rect;  // restored rectangle, screen coordinates
  std::uint32_t style = 0;
  std::uint32_t ex_style = 0;  // WS_EX_TOPMOST is the band the window is in
  HWND parent = 0;
  std::vector<HWND> children;  // z-order, top first
  bool ours = false;           // its messages run on the main thread
  bool shell_bottom = false;   // kept below every other window by the shell
  std::optional<win::UINT> dpi;
  std::vector<Subclass> subclasses;  // the last installed first
  std::optional<fw::WindowId> web;
  int frame_changes = 0;

  bool visible() const { return (style & WS_VISIBLE) != 0; }
  bool minimized() const { return (style & WS_MINIMIZE) != 0; }
  bool topmost() const { return (ex_style & win::WS_EX_TOPMOST) != 0; }
  // What GetWindowRect answers: the iconic rectangle while minimised.
  win::RECT screen_rect() const;
};

struct Monitor {
  MonitorId id = 0;
  MonitorSpec desc;
  fw::MonitorInfo info() const;
  win::RECT bounds() const;
};

struct WebView {
  fw::WindowId id = 0;
  HWND hwnd = 0;
  fw::NativeWindowSpec desc;
  std::string url;
  int loads = 0;
  std::optional<fw::PlatformEvents::Asset> document;
  std::vector<std::string> evaluated;
  std::vector<DragRequest> drags;
  std::vector<win::POINT> clicks;
  std::optional<double> reported_scale;  // the page scale last reported to the framework
};

struct Tray {
  TrayState state;
};

struct Bitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;  // 32-bit pixels, rows from the top
};

struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::vector<std::uint8_t>> bgra;  // none: monochrome
  std::vector<std::uint8_t> mask;                 // one byte a pixel, non-zero where transparent
};

struct Drag {
  fw::WindowId window = 0;
  DragRequest request;
  win::POINT anchor;
  win::RECT start;
};

struct EntryState {
  std::mutex mutex;
  bool enabled = false;
  bool switched_off = false;  // by the user, in the system's start-up settings
  bool after_change = false;
  std::optional<fw::StartupEntrySpec> desc;
  StartupEntryFaults faults;
  Desktop::StartupEntryFactory factory;
};

using WindowEvents = std::vector<std::pair<fw::WindowId, fw::WindowEvent>>;

struct Model {
  std::map<HWND, Window> windows;
  std::vector<HWND> top;  // top-level windows, z-order, top first; topmost ones before the rest
  HWND next_handle = 0x10010;
  HWND root = 0;  // the desktop window
  HWND progman = 0;
  HWND host = 0;
  std::vector<HWND> shell_windows;  // sized with the screen
  HWND taskbar = 0;                 // "Shell_TrayWnd", topmost, below the primary work area
  HWND tray_window = 0;             // the tray's hidden window, made with the first tray icon
  HWND foreground = 0;
  bool foreground_lock = false;
  bool desktop_shown = false;

  std::vector<Monitor> monitors;
  MonitorId next_monitor = 1;

  win::POINT cursor;
  bool left_held = false;  // physical buttons
  bool right_held = false;
  bool buttons_swapped = false;
  double text_scale = 1.0;  // the user's text size
  std::optional<Drag> drag;

  std::uint16_t ui_language = 0x0409;
  std::optional<std::u16string> package;
  std::optional<long> package_answer;

  std::optional<std::vector<IconResource>> icon_group;
  int icon_cx = 32;
  int icon_cy = 32;
  std::map<win::HICON, Icon> icons;
  std::map<win::HBITMAP, Bitmap> bitmaps;
  std::vector<win::HDC> dcs;

  fw::PlatformEvents* events = nullptr;
  fw::EventLoop* loop = nullptr;
  std::map<fw::WindowId, WebView> webs;
  fw::WindowId next_web = 1;
  std::vector<Tray> trays;
  std::vector<ShellRun> shell_runs;
  std::optional<std::filesystem::path> roaming;
  std::optional<std::filesystem::path> local;
  std::filesystem::path executable = "C:/Program Files/Pinvale/PinvaleWidget.exe";
  std::string origin{fw::LOCAL_ORIGIN};

  HWND new_handle();
  Window* find(HWND hwnd);
  const Window* find(HWND hwnd) const;
  WebView* web(fw::WindowId id);
  WebView* web_of(HWND hwnd);
  // The z-order list that holds the window: its parent's children, or the top-level windows.
  std::vector<HWND>& siblings(const Window& window);

  HWND add(Window window, bool at_bottom);
  void build_shell(Shell shell);
  // The smallest rectangle around all monitors.
  win::RECT virtual_screen() const;
  void fit_shell_to_screen();
  // The taskbar fills the primary monitor below its work area.
  void place_taskbar();

  // Z-order. `insert_after` is HWND_TOP, HWND_BOTTOM, HWND_TOPMOST, HWND_NOTOPMOST or a sibling;
  // false when it is none of those.
  bool reorder(Window& window, HWND insert_after);
  void raise_in_band(Window& window);

  // "Show desktop": the desktop host comes above every window that is not topmost and takes the
  // foreground, until another window is activated.
  void show_desktop(WindowEvents& out);
  // Whether activating the window ends "show desktop". The shell's own windows (the desktop's and
  // the taskbar) do not, nor does a hidden window, which does not come up over the desktop.
  bool ends_shown_desktop(HWND hwnd) const;
  // Foreground and the focus events of web windows.
  void set_foreground(HWND hwnd, WindowEvents& out);
  // The window that takes the foreground when `leaving` gives it up.
  HWND next_foreground(HWND leaving) const;

  HWND window_from_point(win::POINT point) const;
  HWND ancestor(HWND hwnd, win::UINT flags) const;

  const Monitor* monitor_at(win::POINT point) const;
  const Monitor* nearest_monitor(win::POINT point) const;
  win::UINT dpi_for(const Window& window) const;
  // The scale the web view renders its page at: the window's monitor scale times the text size.
  double page_scale(const WebView& web) const;

  Tray* tray(std::string_view id);
  const Tray* tray(std::string_view id) const;
};

// Text helpers.
std::u16string to_utf16(std::string_view text);
bool equal_ignoring_case(std::u16string_view a, std::u16string_view b);
// A copy of the tree, as a popup menu takes it when it opens.
std::shared_ptr<fw::MenuNode> copy_tree(const fw::MenuNode& root);
std::shared_ptr<fw::MenuNode> find_node(const std::shared_ptr<fw::MenuNode>& root,
                                        std::string_view id);
std::vector<std::uint8_t> default_icon_pixels(std::uint32_t size);

}  // namespace pv::sim::detail

namespace pv::sim {

template <class F>
auto Desktop::with_model(F&& f) const -> decltype(f(std::declval<detail::Model&>())) {
  std::lock_guard lock(mutex_);
  return f(*model_);
}

}  // namespace pv::sim
