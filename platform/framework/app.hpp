#pragma once
// The web-view framework as the widget host sees it: the application builder and handle, the
// state registry, windows with one web view each, the command bridge, the tray and menus,
// folders, processes and threads. Every operation runs where it is safe: window queries asked
// from another thread wait for the main thread (answered in place on the main thread); window
// moves, resizes and script evaluations are handed over without waiting.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "platform/framework/platform.hpp"
#include "platform/framework/types.hpp"
#include "platform/framework/url.hpp"

namespace pv::fw {

struct AppContext;
class AppCore;
class EventLoop;
class WebWindow;

// ---------------------------------------------------------------------------------------------
// The application handle: cheap to copy, valid on every thread, alive while any copy is.
class App {
 public:
  explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
  AppCore& core() const { return *core_; }
  const std::shared_ptr<AppCore>& shared() const { return core_; }
  const AppContext& context() const;
  EventLoop& loop() const;
  Platform& platform() const;

 private:
  std::shared_ptr<AppCore> core_;
};

// ---------------------------------------------------------------------------------------------
// Builder and plugins.

class Plugin {
 public:
  virtual ~Plugin() = default;
  // Runs while the application is built, in registration order; an error stops the build.
  virtual Status initialize(App& app) = 0;
};

using SecondLaunchHandler =
    std::function<void(App&, std::vector<std::string> args, std::string working_folder)>;
using SetupHook = std::function<Status(App&)>;

struct Invocation;
// Returns false when the command is not the program's (the framework then rejects it as not
// found).
using CommandHandler = std::function<bool(Invocation&)>;

class Builder {
 public:
  explicit Builder(std::shared_ptr<Platform> platform) : platform_(std::move(platform)) {}

 private:
  friend void register_plugin(Builder&, std::unique_ptr<Plugin>);
  friend void set_command_handler(Builder&, CommandHandler);
  friend void set_setup_hook(Builder&, SetupHook);
  friend Result<App> build_application(Builder&&, AppContext);
  std::shared_ptr<Platform> platform_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler command_handler_;
  SetupHook setup_hook_;
};

// The framework's defaults on the given platform.
Builder application_builder(std::shared_ptr<Platform> platform);
void register_plugin(Builder& builder, std::unique_ptr<Plugin> plugin);
void set_command_handler(Builder& builder, CommandHandler handler);
void set_setup_hook(Builder& builder, SetupHook hook);

// The single-instance guard: a later launch hands its arguments and working folder to the
// running instance (whose handler runs on its main thread) and ends with exit code 0.
std::unique_ptr<Plugin> single_instance_guard();
void set_second_instance_handler(Plugin& guard, SecondLaunchHandler handler);

// The start-with-Windows facility: one per-user entry that starts the executable with `args`.
std::unique_ptr<Plugin> autostart_facility(std::vector<std::string> args);
void register_autostart_facility(Builder& builder, std::vector<std::string> args);
Result<bool> startup_entry_is_enabled(const App& app);
Status enable_startup_entry(const App& app, UsersSwitch users_switch);
Status disable_startup_entry(const App& app);

// Builds the application on the calling thread, which becomes its main thread. Plugins are
// initialised in registration order; the single-instance guard may end the process here.
Result<App> build_application(Builder&& builder, AppContext context);

// Delivers the first ready event: runs the set-up hook once. Run by run_event_loop; the
// simulated desktop's scenarios call it and then serve the loop themselves.
Status start_application(App& app);
// Runs the set-up hook and the event loop until exit is asked for, then ends the application;
// returns the exit code that exit_app asked for, or 1 after reporting a set-up failure.
int serve_application(App& app);
// What every deliberate end does before the process goes: the tray icons leave the
// notification area.
void end_application(App& app);
// serve_application, then ends the process with its code. Never returns.
[[noreturn]] void run_event_loop(App app);
// Asks the event loop to end the application with `code`. The application also ends, with code
// 0, when its last window has been destroyed.
void exit_app(const App& app, int code);

// ---------------------------------------------------------------------------------------------
// State registry (type-keyed; one value per type, never replaced).

namespace detail {
bool register_state(const App& app, std::type_index type, std::shared_ptr<void> value);
std::shared_ptr<void> lookup_state(const App& app, std::type_index type);
}  // namespace detail

template <class T>
bool register_state(const App& app, std::shared_ptr<T> value) {
  return detail::register_state(app, typeid(T), std::move(value));
}
template <class T>
std::shared_ptr<T> lookup_state(const App& app) {
  return std::static_pointer_cast<T>(detail::lookup_state(app, typeid(T)));
}

// ---------------------------------------------------------------------------------------------
// Windows and web views.

struct WebViewHooks {
  std::function<bool(const Url&)> navigation;
  std::function<void(const WebWindow&, const Url&, PageLoadEvent)> page_load;
  std::function<PermissionResponse(const WebWindow&, PermissionKind)> permission;
};

struct WindowSettings : WindowOptions {
  // Web view.
  std::string app_page = "index.html";  // an application page, served at the local origin
  bool webview_transparent = false;
  bool webview_focus = true;
  std::vector<InitScript> init_scripts;                 // registered after the framework's own
  std::optional<std::filesystem::path> profile_folder;  // none: the local app folder
  WebViewHooks hooks;
};

class WebWindow {
 public:
  WebWindow(std::shared_ptr<AppCore> core, WindowId id, std::string label)
      : core_(std::move(core)), id_(id), label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  WindowId id() const { return id_; }
  App app() const { return App(core_); }

 private:
  std::shared_ptr<AppCore> core_;
  WindowId id_;
  std::string label_;
};

Result<WebWindow> create_web_window(const App& app, WindowSettings settings);
std::optional<WebWindow> find_window_by_label(const App& app, std::string_view label);
Result<std::uintptr_t> get_window_handle(const WebWindow& window);
Status show_window(const WebWindow& window);
Status set_window_event_handler(const WebWindow& window,
                                std::function<void(const WindowEvent&)> handler);
Status eval_in_page(const WebWindow& window, std::string script);
Status start_window_drag(const WebWindow& window);
Status start_resize_drag(const WebWindow& window, ResizeDirection direction);

// The scale at which the page is rendered (the monitor's scale combined with the user's text
// size), as the web view last reported it; none before it has. Any thread, without waiting.
std::optional<double> page_scale(const WebWindow& window);

// Monitors and geometry, physical pixels.
Result<std::vector<MonitorInfo>> list_monitors(const WebWindow& window);
Result<std::optional<MonitorInfo>> get_primary_monitor(const WebWindow& window);
Result<std::optional<MonitorInfo>> get_current_monitor(const WebWindow& window);
Result<PhysicalPosition> get_outer_position(const WebWindow& window);
Result<PhysicalSize> get_outer_size(const WebWindow& window);
Status set_window_position(const WebWindow& window, PhysicalPosition position);
Status set_window_size(const WebWindow& window, PhysicalSize size);

// ---------------------------------------------------------------------------------------------
// The command bridge, as a command handler sees one call.

struct Invocation {
  std::string name;
  nlohmann::json args;
  WebWindow webview;  // the calling web view (and its window)
  std::string page_url;

  // The framework's argument rules: a missing key or a value of another JSON type (null
  // included) is a rejection naming the command and the key.
  Result<bool> arg_bool(std::string_view key) const;
  Result<std::string> arg_string(std::string_view key) const;

  void resolve(nlohmann::json reply);
  void reject(std::string error);
  bool answered() const { return answered_; }

  std::function<void(PageReply)> respond;
  bool answered_ = false;
};

// ---------------------------------------------------------------------------------------------
// Menus and the tray (main thread). Items are shared handles: a change through one handle shows
// wherever the item is used.

struct MenuNode {
  enum class Kind { Item, Check, Separator, Submenu, Menu };
  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;
  std::vector<std::shared_ptr<MenuNode>> children;
};

class MenuItem {
 public:
  MenuItem() = default;
  explicit MenuItem(std::shared_ptr<MenuNode> node) : node_(std::move(node)) {}
  const std::shared_ptr<MenuNode>& node() const { return node_; }
  const std::string& id() const { return node_->id; }
  const std::string& text() const { return node_->text; }
  bool checked() const { return node_->checked; }

 private:
  std::shared_ptr<MenuNode> node_;
};
using Submenu = MenuItem;
using Menu = MenuItem;

Result<MenuItem> new_menu_item(const App& app, std::string id, std::string text, bool enabled,
                               std::optional<std::string> accelerator);
Result<MenuItem> new_check_menu_item(const App& app, std::string id, std::string text, bool enabled,
                                     bool checked, std::optional<std::string> accelerator);
Result<MenuItem> new_separator_item(const App& app);
Result<Submenu> new_submenu(const App& app, std::string text, bool enabled,
                            const std::vector<MenuItem>& items);
Result<Menu> new_menu(const App& app, const std::vector<MenuItem>& items);
Status set_menu_item_text(const App& app, const MenuItem& item, std::string text);
Status set_menu_item_checked(const App& app, const MenuItem& item, bool checked);

struct TrayIconBuilder {
  std::string id;
  std::optional<Image> icon;
  std::string tooltip;
  std::optional<Menu> menu;
  bool show_menu_on_left_click = true;
  std::function<void(App&, const TrayIconEvent&)> click_handler;
  std::function<void(App&, const std::string&)> menu_handler;
  // Right before the icon's menu is shown, so that the menu can show what holds at that moment.
  std::function<void(App&)> menu_opening_handler;
};
void set_tray_click_handler(TrayIconBuilder& builder,
                            std::function<void(App&, const TrayIconEvent&)> handler);
void set_tray_menu_handler(TrayIconBuilder& builder,
                           std::function<void(App&, const std::string&)> handler);
void set_tray_menu_opening_handler(TrayIconBuilder& builder, std::function<void(App&)> handler);

class TrayIcon {
 public:
  explicit TrayIcon(std::string id) : id_(std::move(id)) {}
  const std::string& id() const { return id_; }

 private:
  std::string id_;
};

Result<TrayIcon> build_tray_icon(const App& app, TrayIconBuilder builder);
std::optional<TrayIcon> find_tray_icon(const App& app, std::string_view id);
Status set_tray_tooltip(const App& app, const TrayIcon& icon, std::string tooltip);

// ---------------------------------------------------------------------------------------------
// Folders, files and processes.

// The user's roaming / local application-data folder joined with the application identifier.
Result<std::filesystem::path> roaming_app_folder(const App& app);
Result<std::filesystem::path> local_app_folder(const App& app);
std::filesystem::path join_path(const std::filesystem::path& base, std::string_view name);
Status create_folders(const std::filesystem::path& folder);
// Starts `program` with one argument, not awaited, without any shell interpretation.
Status open_with_shell(const App& app, const std::string& program, const std::string& argument);

struct ThreadOptions {
  std::optional<std::size_t> stack_size;
  std::optional<std::string> name;
};
class Thread {
 public:
  Thread() = default;
  Thread(Thread&&) noexcept = default;
  Thread& operator=(Thread&&) noexcept = default;
  ~Thread();  // detaches a thread that was not joined

 private:
  friend Result<Thread> spawn_thread(std::function<void()>, ThreadOptions);
  friend Status join_thread(Thread&);
  struct Native;
  std::unique_ptr<Native> native_;
};
Result<Thread> spawn_thread(std::function<void()> body, ThreadOptions options = {});
// A worker of the running application: its platform starts the thread.
Result<Thread> spawn_thread(const App& app, std::function<void()> body, ThreadOptions options = {});
// Waits for the thread; an error when it ended abnormally (its body threw).
Status join_thread(Thread& thread);

void sleep(const App& app, std::chrono::nanoseconds duration);
void print_error(std::string_view text);
[[noreturn]] void exit_process(int code);

}  // namespace pv::fw
