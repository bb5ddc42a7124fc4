#pragma once
// The platform below the framework: windows with one web view each, monitors, the tray, the
// shell, the per-user folders, the clock and the start-up entry. The framework's machinery calls
// these on the main thread only (except `sleep`), and the platform reports what happens through
// `PlatformEvents`, also on the main thread. Policy (threading, access checks, JSON, hooks)
// lives above, in the framework; a platform only moves bytes and events.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/framework/event_loop.hpp"
#include "platform/framework/types.hpp"

namespace pv::fw {

struct MenuNode;

using WindowId = std::uint64_t;

struct InitScript {
  std::string source;
  bool main_frame_only = false;
};

// How a window looks and behaves, as its creator asks for it.
struct WindowOptions {
  std::string label;
  std::string title;
  double inner_width = 800;  // logical pixels
  double inner_height = 600;
  bool resizable = true;
  bool visible = true;
  bool transparent = false;
  bool decorations = true;
  bool focused = true;
  bool skip_taskbar = false;
  bool shadow = true;
};

// What the platform needs to create one window and its web view.
struct NativeWindowSpec : WindowOptions {
  std::optional<Image> icon;
  // Web view.
  std::string url;  // the first page, already resolved to an address
  bool webview_transparent = false;
  bool webview_focus = true;
  std::vector<InitScript> init_scripts;  // the framework's own first
  std::optional<std::filesystem::path> profile_folder;
  std::vector<std::string> engine_arguments;
};

// A page's call through the bridge, as the web view delivers it.
struct PageCall {
  std::string name;
  nlohmann::json args;
  std::string webview_label;
  std::string page_url;
};

struct PageReply {
  bool ok = false;
  nlohmann::json value;  // the reply when ok, else the error text
};

// Events the platform reports to the framework, on the main thread.
class PlatformEvents {
 public:
  virtual ~PlatformEvents() = default;
  virtual void window_event(WindowId window, const WindowEvent& event) = 0;
  // Before a navigation; false stops it. Addresses the framework cannot parse are let through.
  virtual bool navigation(WindowId window, const std::string& url) = 0;
  virtual void page_load(WindowId window, const std::string& url, PageLoadEvent event) = 0;
  virtual PermissionResponse permission(WindowId window, PermissionKind kind) = 0;
  // A page's command; `respond` is called once, possibly later.
  virtual void page_call(WindowId window, PageCall call,
                         std::function<void(PageReply)> respond) = 0;
  // A request to the local origin: the body, or none (not found).
  struct Asset {
    std::string mime_type;
    std::string body;
  };
  virtual std::optional<Asset> local_request(const std::string& path) = 0;
  virtual void tray_event(const TrayIconEvent& event) = 0;
  virtual void menu_event(const std::string& item_id) = 0;
  // The scale at which the window's page is rendered now (page pixels to physical pixels): the
  // monitor's scale combined with the user's text size. Reported when the web view knows it and
  // whenever it changes.
  virtual void page_scale(WindowId window, double scale) {
    (void)window;
    (void)scale;
  }
};

// Whether enabling the start-up entry may undo the user's own "off" for it in the system's
// start-up settings. Only the user, turning it on through the program, may; the program's own
// wish never does.
enum class UsersSwitch { keep, turn_on };

// The per-user start-up entry of the start-with-Windows facility. Enabled means the system will
// start the program: the entry is there and the user has not switched it off.
class StartupEntryStore {
 public:
  virtual ~StartupEntryStore() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Status enable(UsersSwitch users_switch) = 0;
  virtual Status disable() = 0;
};

struct StartupEntrySpec {
  std::string app_identifier;
  std::string product_name;
  std::filesystem::path executable;
  std::vector<std::string> arguments;
};

struct NativeTraySpec {
  std::string id;
  Image icon;
  std::string tooltip;
  std::shared_ptr<MenuNode> menu;  // may be null
  bool menu_on_left_click = true;
};

class Thread;
struct ThreadOptions;

class Platform {
 public:
  virtual ~Platform() = default;

  // Called once when the application is built; events go to `events`, and work from other
  // threads (asynchronous window changes) may be handed to `loop`.
  virtual void attach(PlatformEvents& events, EventLoop& loop) = 0;
  // Serves the loop on the main thread until exit is requested; returns the exit code. A
  // platform with a message loop of its own overrides this and serves the queue from it.
  virtual int run(EventLoop& loop) { return loop.run(); }

  // Windows and web views.
  virtual Result<WindowId> create_window(const NativeWindowSpec& window) = 0;
  virtual Result<std::uintptr_t> window_handle(WindowId window) = 0;
  virtual Status show_window(WindowId window) = 0;
  virtual Status eval_script(WindowId window, const std::string& script) = 0;
  virtual Result<std::vector<MonitorInfo>> monitors(WindowId window) = 0;
  virtual Result<std::optional<MonitorInfo>> primary_monitor(WindowId window) = 0;
  virtual Result<std::optional<MonitorInfo>> current_monitor(WindowId window) = 0;
  virtual Result<PhysicalPosition> outer_position(WindowId window) = 0;
  virtual Result<PhysicalSize> outer_size(WindowId window) = 0;
  virtual Status set_position(WindowId window, PhysicalPosition position) = 0;
  virtual Status set_size(WindowId window, PhysicalSize size) = 0;
  virtual Status start_drag(WindowId window) = 0;
  virtual Status start_resize_drag(WindowId window, ResizeDirection direction) = 0;

  // Menus and the tray. The menu model is the framework's; the platform renders it.
  virtual Status create_menu_node(const MenuNode& node) = 0;
  virtual Status update_menu_node(const MenuNode& node) = 0;
  virtual Status create_tray(const NativeTraySpec& tray) = 0;
  virtual Status set_tray_tooltip(const std::string& tray_id, const std::string& tooltip) = 0;
  virtual Status show_tray_menu(const std::string& tray_id) = 0;
  // Takes the icon out of the notification area; the shell would otherwise show it after the
  // process has gone.
  virtual Status remove_tray(const std::string& tray_id) = 0;

  // System.
  virtual Status open_with_shell(const std::string& program, const std::string& argument) = 0;
  virtual std::optional<std::filesystem::path> roaming_data_dir() = 0;
  virtual std::optional<std::filesystem::path> local_data_dir() = 0;
  virtual std::filesystem::path executable_path() = 0;
  virtual std::unique_ptr<StartupEntryStore> startup_entry(const StartupEntrySpec& entry) = 0;
  // Any thread. The simulated desktop steps this on its own clock.
  virtual void sleep(std::chrono::nanoseconds duration) = 0;
  // A worker thread for the application, any thread. The operating system's own threads unless a
  // platform has reason to start them otherwise.
  virtual Result<Thread> spawn_thread(std::function<void()> body, const ThreadOptions& options);
};

}  // namespace pv::fw
