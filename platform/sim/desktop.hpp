#pragma once
// The simulated desktop: a model of the parts of Windows that the widget uses, and of the web
// view and system services below the framework. It implements both the Windows API interface and
// the framework's platform, so the whole widget runs on it, and it offers a scenario API with
// which a test states a situation (windows, monitors, cursor, button, foreground, a shown
// desktop, folders, faults) and checks outcomes.
//
// Threads are real. One mutex guards the model. Windows of this process (the web windows and any
// test window marked as ours) belong to the main thread, the thread of the event loop given to
// `attach`: their subclass procedures run there. A change asked for from another thread is
// carried to the main thread and waited for, or, with SWP_ASYNCWINDOWPOS, posted without waiting,
// as Windows does. Windows of other processes change in place. Events for the framework always
// arrive on the main thread, through the loop. Scenario methods that act as the user or the page
// (clicks, activation, show desktop, navigation, page calls, tray clicks and choices), called on
// the main thread, run the loop's queued work before they return, so their effects are complete.
// Before `attach` there is no main thread: everything happens in place and no event is raised.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/platform.hpp"
#include "platform/framework/types.hpp"
#include "platform/sim/clock.hpp"
#include "platform/sim/fault.hpp"
#include "platform/sim/startup_task.hpp"
#include "platform/winapi/winapi.hpp"

namespace pv::sim {

using win::HWND;

namespace detail {
struct Model;
struct EntryState;
}  // namespace detail

// The windows that host the desktop, as the shell has arranged them.
enum class Shell {
  Progman,  // "Progman" holds "SHELLDLL_DefView", at the bottom of the z-order
  WorkerW,  // a "WorkerW" holds it, between empty "WorkerW"s, above an empty "Progman"
  None,     // no desktop windows at all
};

struct DesktopOptions {
  Shell shell = Shell::Progman;
  // One monitor "\\.\DISPLAY1" of 1920 x 1080 at (0, 0), work area 1920 x 1040, 96 DPI.
  bool default_monitor = true;
  // Time passes by itself: `sleep` waits on the steady clock (the program run on this machine);
  // otherwise only `advance` moves the virtual clock (tests).
  bool real_time = false;
};

// A window that a test puts on the desktop. Rectangles are screen coordinates, children too.
struct WindowSpec {
  std::u16string class_name;
  std::u16string title;
  win::RECT rect;
  bool visible = true;
  std::uint32_t style = 0;  // WS_VISIBLE follows `visible`
  std::uint32_t ex_style = 0;
  bool topmost = false;
  HWND parent = 0;            // a child of this window; 0 for a top-level window
  bool this_process = false;  // owned by the main thread, like the web windows
};

using MonitorId = std::uint32_t;

struct MonitorSpec {
  std::optional<std::string> name;
  fw::PhysicalSize size{1920, 1080};
  fw::PhysicalPosition position;
  std::optional<fw::WorkArea> work_area;  // none: the whole monitor
  win::UINT dpi = 96;
};

// One image of the executable's icon group 32512.
struct IconResource {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;  // width * height * 4, rows from the top; empty: monochrome
  std::vector<std::uint8_t> mask;  // width * height, non-zero where transparent; empty: none set
};

// GDI objects that are still alive.
struct GdiCounts {
  int icons = 0;
  int bitmaps = 0;
  int dcs = 0;
  bool operator==(const GdiCounts&) const = default;
};

// The Windows functions, for call counts.
enum class Api {
  SetWindowPos,
  GetWindowLongPtrW,
  SetWindowLongPtrW,
  SetForegroundWindow,
  ShowWindow,
  IsIconic,
  SetWindowSubclass,
  DefSubclassProc,
  GetCursorPos,
  GetAsyncKeyState,
  GetWindowRect,
  WindowFromPoint,
  GetAncestor,
  GetForegroundWindow,
  GetClassNameW,
  FindWindowW,
  FindWindowExW,
  GetWindow,
  IsWindowVisible,
  GetDpiForWindow,
  GetUserDefaultUILanguage,
  GetCurrentPackageFullName,
  GetSystemMetrics,
  GetModuleHandleW,
  LoadImageW,
  GetIconInfo,
  CreateCompatibleDC,
  GetDIBits,
  DeleteDC,
  DeleteObject,
  DestroyIcon,
  StartupTaskStatics,
  Count,
};

// Switches that make the platform's operations fail.
struct Faults {
  FaultSwitch monitor_query;    // monitors, primary_monitor, current_monitor
  FaultSwitch window_geometry;  // outer_position, outer_size
  FaultSwitch create_window;
  FaultSwitch window_handle;
  FaultSwitch show_window;
  FaultSwitch create_tray;
  FaultSwitch create_menu_item;
  FaultSwitch eval_script;
  FaultSwitch set_position;
  FaultSwitch set_size;
  FaultSwitch open_with_shell;
  FaultSwitch roaming_folder;   // the roaming folder cannot be resolved
  FaultSwitch window_drag;      // start_drag, start_resize_drag: the system's loop does not start
  FaultSwitch load_image;       // LoadImageW gives no handle
  FaultSwitch icon_info;        // GetIconInfo fails
  FaultSwitch partial_bits;     // GetDIBits copies one scan line fewer than it was asked for
  FaultSwitch thread_start;     // spawn_thread: the thread cannot be created
  FaultSwitch thread_abnormal;  // spawn_thread: the thread ends abnormally before its work
};

// The per-user start-up entry that the sim keeps.
struct StartupEntryFaults {
  FaultSwitch query;  // every is_enabled
  FaultSwitch enable;
  FaultSwitch disable;
  FaultSwitch read_back;  // an is_enabled right after an enable or disable
};

struct TrayState {
  std::string id;
  fw::Image icon;
  std::string tooltip;
  std::shared_ptr<fw::MenuNode> menu;  // the framework's tree, read live
  bool menu_on_left_click = true;
  bool menu_open = false;
  // The menu as it was drawn when it last opened: a popup menu shows the texts and ticks of that
  // moment, whatever changes in the tree while it is open.
  std::shared_ptr<fw::MenuNode> shown_menu;  // the sim's own copy
};

struct ShellRun {
  std::string program;
  std::string argument;
  bool operator==(const ShellRun&) const = default;
};

struct DragRequest {
  bool resize = false;
  fw::ResizeDirection direction = fw::ResizeDirection::East;  // resize only
};

class Desktop;

// A test's handle on one web view: it acts as the page and reads what the web view recorded.
class SimWebView {
 public:
  SimWebView(Desktop& desktop, fw::WindowId id) : desktop_(&desktop), id_(id) {}
  fw::WindowId id() const { return id_; }
  HWND hwnd() const;
  std::string label() const;

  // The page goes to `url`: the navigation hook decides; if allowed, the page loads. Returns
  // whether it went.
  bool navigate(const std::string& url);
  bool reload();
  std::string current_url() const;
  int loads() const;  // documents loaded so far
  // The document that the local origin served for the current page, if it is one of its pages.
  std::optional<fw::PlatformEvents::Asset> document() const;
  std::vector<fw::InitScript> init_scripts() const;
  // What the framework asked for when it created this window and its web view.
  fw::NativeWindowSpec created_with() const;
  std::vector<std::string> evaluated_scripts() const;
  void clear_evaluated();
  // A page at `url` calls a command through the bridge; none when it was never answered.
  std::optional<fw::PageReply> invoke_as_page(const std::string& url, const std::string& name,
                                              nlohmann::json args);
  fw::PermissionResponse request_permission(fw::PermissionKind kind);
  std::vector<DragRequest> drag_requests() const;
  // The scale the page is rendered at: the monitor's scale times the text size.
  double page_scale() const;
  // Points (window-relative, physical pixels) of clicks that reached the page.
  std::vector<win::POINT> page_clicks() const;

 private:
  Desktop* desktop_;
  fw::WindowId id_;
};

class Desktop final : public win::WinApi, public fw::Platform {
 public:
  explicit Desktop(DesktopOptions options = {});
  ~Desktop() override;
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // ---- Windows ---------------------------------------------------------------------------------
  // Puts a window on the desktop, at the top of its band (or of its siblings).
  HWND add_window(const WindowSpec& desc);
  // Top-level windows from the top of the z-order down.
  std::vector<HWND> z_order() const;
  std::vector<HWND> children(HWND parent) const;
  std::optional<win::RECT> window_rect(HWND hwnd) const;  // the restored rectangle
  std::uint32_t ex_style(HWND hwnd) const;
  std::uint32_t style(HWND hwnd) const;
  bool is_visible(HWND hwnd) const;
  bool is_minimized(HWND hwnd) const;
  bool is_topmost(HWND hwnd) const;
  int frame_changes(HWND hwnd) const;  // SWP_FRAMECHANGED refreshes
  // The system minimises the window, and the next window takes the foreground.
  void minimize(HWND hwnd);
  // The user activates the window, as by clicking it or switching to it.
  void set_foreground(HWND hwnd);
  // No window is in the foreground, as when the active window goes away and none takes over.
  void clear_foreground();
  HWND foreground() const;
  // SetForegroundWindow is refused while set, as for a process the user is not working with.
  void set_foreground_lock(bool locked);
  // A left click at the point: the cursor goes there, the button goes down and up, and the
  // window under the point (if the point does not pass through) is activated. Returns the
  // top-level window that took the click, or 0.
  HWND click(win::POINT point);
  // "Show desktop": the desktop host comes above every window that is not topmost and takes the
  // foreground; once a window other than the shell's and the hidden ones is activated, the
  // desktop goes back to the bottom.
  void show_desktop();
  HWND desktop_host() const;  // the window that holds "SHELLDLL_DefView"; 0 with Shell::None
  HWND progman() const;
  // The taskbar, "Shell_TrayWnd": a topmost shell window over the primary monitor below its work
  // area, whose activation leaves the desktop shown. 0 with Shell::None.
  HWND taskbar() const;
  // The tray's hidden window, made with the first tray icon; it takes the foreground whenever a
  // tray menu opens. 0 before that.
  HWND tray_window() const;
  HWND desktop_window() const;  // the root of all windows, class "#32769"
  void set_window_dpi(HWND hwnd, std::optional<win::UINT> dpi);
  // The window is destroyed, as when the system closes it: it leaves the desktop, the next
  // window takes the foreground, and a web window reports Destroyed.
  void destroy_window(HWND hwnd);

  // ---- Monitors --------------------------------------------------------------------------------
  MonitorId add_monitor(const MonitorSpec& desc);
  void change_monitor(MonitorId id, const MonitorSpec& desc);
  void remove_monitor(MonitorId id);
  void clear_monitors();

  // ---- Cursor and button -----------------------------------------------------------------------
  void set_cursor(win::POINT point);
  win::POINT cursor() const;
  // Physical buttons. With the buttons swapped, the right one is the primary button.
  void press_left();
  void release_left();
  void press_right();
  void release_right();
  void set_buttons_swapped(bool swapped);

  // ---- Text size -------------------------------------------------------------------------------
  // The user's text size (Settings, Accessibility): 1.0 is 100 %. Web views render their pages
  // at the monitor's scale times this, and report the new scale.
  void set_text_scale(double scale);
  double text_scale() const;

  // ---- Language and package identity -----------------------------------------------------------
  void set_ui_language(std::uint16_t langid);
  // The package's full name; none: the process runs unpackaged.
  void set_package(std::optional<std::u16string> full_name);
  // An answer that GetCurrentPackageFullName gives whatever the package is; none: the model's.
  void set_package_answer(std::optional<long> code);

  // ---- Icon resources and GDI ------------------------------------------------------------------
  // The images of icon group 32512; none: the executable has no such group.
  void set_icon_group(std::optional<std::vector<IconResource>> images);
  void set_icon_metrics(int cx, int cy);
  GdiCounts live_gdi_objects() const;

  // ---- Start with Windows ----------------------------------------------------------------------
  StartupTaskModel& startup_task() { return startup_task_; }
  // Whether the entry is there; the system starts the program from it unless the user has
  // switched it off in the system's start-up settings, which only the user's own "on" undoes.
  bool startup_entry_enabled() const;
  void set_startup_entry_enabled(bool enabled);
  bool startup_entry_switched_off() const;
  void set_startup_entry_switched_off(bool off);
  std::optional<fw::StartupEntrySpec> startup_entry_spec() const;
  StartupEntryFaults& startup_entry_faults();
  // Where startup_entry gets its store from instead of the model, e.g. a real one on this machine.
  using StartupEntryFactory =
      std::function<std::unique_ptr<fw::StartupEntryStore>(const fw::StartupEntrySpec&)>;
  void set_startup_entry_factory(StartupEntryFactory factory);

  // ---- Web views -------------------------------------------------------------------------------
  std::optional<SimWebView> web_view(std::string_view label);
  std::optional<SimWebView> web_view(fw::WindowId id);

  // ---- Tray ------------------------------------------------------------------------------------
  // The first tray icon (or the one with `id`).
  std::optional<TrayState> tray(std::string_view id = {}) const;
  // A click on the tray icon, reported to the framework, which decides whether the menu opens.
  // An open menu closes when its window loses the foreground.
  bool tray_click(fw::MouseButton button, fw::MouseButtonState state, std::string_view id = {});
  // The user picks an enabled item of the open tray menu; false when no menu is open or it has
  // no such item.
  bool choose_menu_item(std::string_view id);
  bool tray_menu_open() const;
  // The menu node with that id in the tray menus, submenus included.
  std::shared_ptr<fw::MenuNode> find_menu_item(std::string_view id) const;
  // The item with that id as the open tray menu shows it; none while no menu is open.
  std::optional<fw::MenuNode> shown_menu_item(std::string_view id) const;

  // ---- Shell, folders --------------------------------------------------------------------------
  std::vector<ShellRun> shell_runs() const;
  void set_roaming_dir(std::optional<std::filesystem::path> folder);
  void set_local_dir(std::optional<std::filesystem::path> folder);
  void set_executable_path(std::filesystem::path path);

  // The framework's local origin, where the web views' asset requests go.
  std::string local_origin() const;

  // ---- Time and the main thread ----------------------------------------------------------------
  void advance(std::chrono::nanoseconds duration);
  // Waits until `count` threads sleep; on the main thread it serves the loop meanwhile.
  void wait_for_sleepers(std::size_t count);
  // Lets the sleeping threads run `count` periods: each time, waits for a sleeper, advances the
  // clock by `period` and waits until the woken threads sleep again.
  void step_ticks(int count, std::chrono::nanoseconds period = std::chrono::milliseconds(30));
  std::size_t sleepers() const;
  std::chrono::nanoseconds now() const;
  // On the main thread: runs the loop's queued work until none is left. Returns the rounds run.
  int settle();
  // Sleeping threads park for good; later sleeps too.
  void shutdown();

  // ---- Faults and counts -----------------------------------------------------------------------
  Faults& faults() { return faults_; }
  std::uint64_t calls(Api api) const;
  void reset_calls();

  // ---- win::WinApi -----------------------------------------------------------------------------
  bool SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy,
                    win::UINT flags) override;
  win::LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) override;
  win::LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, win::LONG_PTR value) override;
  bool SetForegroundWindow(HWND hwnd) override;
  bool ShowWindow(HWND hwnd, int cmd) override;
  bool IsIconic(HWND hwnd) override;
  bool SetWindowSubclass(HWND hwnd, win::SUBCLASSPROC proc, win::UINT_PTR id,
                         win::DWORD_PTR data) override;
  win::LRESULT DefSubclassProc(HWND hwnd, win::UINT msg, win::WPARAM wparam,
                               win::LPARAM lparam) override;
  bool GetCursorPos(win::POINT* point) override;
  std::int16_t GetAsyncKeyState(int vkey) override;
  bool GetWindowRect(HWND hwnd, win::RECT* rect) override;
  HWND WindowFromPoint(win::POINT point) override;
  HWND GetAncestor(HWND hwnd, win::UINT flags) override;
  HWND GetForegroundWindow() override;
  int GetClassNameW(HWND hwnd, char16_t* buffer, int max_count) override;
  HWND FindWindowW(const char16_t* class_name, const char16_t* window_name) override;
  HWND FindWindowExW(HWND parent, HWND child_after, const char16_t* class_name,
                     const char16_t* window_name) override;
  HWND GetWindow(HWND hwnd, win::UINT cmd) override;
  bool IsWindowVisible(HWND hwnd) override;
  win::UINT GetDpiForWindow(HWND hwnd) override;
  std::uint16_t GetUserDefaultUILanguage() override;
  long GetCurrentPackageFullName(std::uint32_t* length, char16_t* name) override;
  int GetSystemMetrics(int index) override;
  win::HMODULE GetModuleHandleW(const char16_t* module_name) override;
  win::HANDLE LoadImageW(win::HMODULE module, std::uintptr_t name, win::UINT type, int cx, int cy,
                         win::UINT flags) override;
  bool GetIconInfo(win::HICON icon, win::ICONINFO* info) override;
  win::HDC CreateCompatibleDC(win::HDC dc) override;
  int GetDIBits(win::HDC dc, win::HBITMAP bitmap, win::UINT start, win::UINT lines, void* bits,
                win::BITMAPINFO* info, win::UINT usage) override;
  bool DeleteDC(win::HDC dc) override;
  bool DeleteObject(win::HGDIOBJ object) override;
  bool DestroyIcon(win::HICON icon) override;
  std::shared_ptr<win::IStartupTaskStatics> StartupTaskStatics() override;

  // ---- fw::Platform ----------------------------------------------------------------------------
  void attach(fw::PlatformEvents& events, fw::EventLoop& loop) override;
  fw::Result<fw::WindowId> create_window(const fw::NativeWindowSpec& desc) override;
  fw::Result<std::uintptr_t> window_handle(fw::WindowId window) override;
  fw::Status show_window(fw::WindowId window) override;
  fw::Status eval_script(fw::WindowId window, const std::string& script) override;
  fw::Result<std::vector<fw::MonitorInfo>> monitors(fw::WindowId window) override;
  fw::Result<std::optional<fw::MonitorInfo>> primary_monitor(fw::WindowId window) override;
  fw::Result<std::optional<fw::MonitorInfo>> current_monitor(fw::WindowId window) override;
  fw::Result<fw::PhysicalPosition> outer_position(fw::WindowId window) override;
  fw::Result<fw::PhysicalSize> outer_size(fw::WindowId window) override;
  fw::Status set_position(fw::WindowId window, fw::PhysicalPosition position) override;
  fw::Status set_size(fw::WindowId window, fw::PhysicalSize size) override;
  fw::Status start_drag(fw::WindowId window) override;
  fw::Status start_resize_drag(fw::WindowId window, fw::ResizeDirection direction) override;
  fw::Result<fw::Thread> spawn_thread(std::function<void()> body,
                                      const fw::ThreadOptions& options) override;
  fw::Status create_menu_node(const fw::MenuNode& node) override;
  fw::Status update_menu_node(const fw::MenuNode& node) override;
  fw::Status create_tray(const fw::NativeTraySpec& desc) override;
  fw::Status set_tray_tooltip(const std::string& tray_id, const std::string& tooltip) override;
  fw::Status show_tray_menu(const std::string& tray_id) override;
  fw::Status remove_tray(const std::string& tray_id) override;
  fw::Status open_with_shell(const std::string& program, const std::string& argument) override;
  std::optional<std::filesystem::path> roaming_data_dir() override;
  std::optional<std::filesystem::path> local_data_dir() override;
  std::filesystem::path executable_path() override;
  std::unique_ptr<fw::StartupEntryStore> startup_entry(const fw::StartupEntrySpec& desc) override;
  void sleep(std::chrono::nanoseconds duration) override;

 private:
  friend class SimWebView;

  // The model, only under its mutex.
  template <class F>
  auto with_model(F&& f) const -> decltype(f(std::declval<detail::Model&>()));

  void count(Api api) const;
  fw::EventLoop* loop() const;
  fw::PlatformEvents* events() const;
  bool on_main_thread() const;
  // The loop to carry a change of `hwnd` to, when the caller is not the window's thread.
  fw::EventLoop* owner_loop(HWND hwnd) const;
  void post(std::function<void(fw::PlatformEvents&)> event) const;
  void post_window_events(const std::vector<std::pair<fw::WindowId, fw::WindowEvent>>& events);
  // Reports each web view's page scale that differs from the one it last reported.
  void report_page_scales();

  // SetWindowPos without counting a call: carried to the window's thread when needed.
  bool window_pos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, win::UINT flags);
  // The changes themselves, on the window's own thread.
  bool set_window_pos_now(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy,
                          win::UINT flags);
  win::LONG_PTR set_window_long_now(HWND hwnd, int index, win::LONG_PTR value);
  bool show_window_now(HWND hwnd, int cmd);
  // Activation, carried to the window's thread when needed.
  void activate(HWND hwnd);
  void activate_now(HWND hwnd);
  win::LRESULT send_to_subclasses(HWND hwnd, win::UINT msg, win::WPARAM wparam, win::LPARAM lparam);
  void follow_drag();
  fw::Status start_resize_drag_impl(fw::WindowId window, DragRequest request);
  fw::Result<win::RECT> outer_rect(fw::WindowId window);
  HWND native_of(fw::WindowId window) const;  // 0 for an unknown window

  // Web views, on the main thread.
  bool navigate_now(fw::WindowId id, const std::string& url);
  bool web_navigate(fw::WindowId id, const std::string& url);
  std::optional<fw::PageReply> web_invoke(fw::WindowId id, const std::string& url,
                                          const std::string& name, nlohmann::json args);
  fw::PermissionResponse web_permission(fw::WindowId id, fw::PermissionKind kind);

  mutable std::mutex mutex_;
  std::unique_ptr<detail::Model> model_;  // guarded by mutex_
  mutable std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(Api::Count)> calls_{};
  Faults faults_;
  std::shared_ptr<detail::EntryState> entry_;
  StartupTaskModel startup_task_;
  VirtualClock clock_;
  bool real_time_ = false;
};

}  // namespace pv::sim
