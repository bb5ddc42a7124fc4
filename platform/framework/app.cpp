#include "platform/framework/app.hpp"

#include <atomic>
#include <cmath>
#include <cstdio>

#include "platform/framework/access.hpp"
#include "platform/framework/app_core.hpp"
#include "platform/framework/assets.hpp"

namespace pv::fw {

// ---------------------------------------------------------------------------------------------
// App

const AppContext& App::context() const {
  return core_->context;
}
EventLoop& App::loop() const {
  return *core_->loop;
}
Platform& App::platform() const {
  return *core_->platform;
}

AppCore::AppCore(std::shared_ptr<Platform> platform_in, AppContext context_in)
    : platform(std::move(platform_in)),
      loop(std::make_shared<EventLoop>()),
      context(std::move(context_in)) {}

std::optional<WindowEntry> AppCore::window(WindowId id) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(id);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::optional<WindowEntry> AppCore::window_by_label(std::string_view label) {
  std::lock_guard lock(mutex_);
  for (const auto& [id, entry] : windows_) {
    if (entry.label == label) return entry;
  }
  return std::nullopt;
}

void AppCore::add_window(WindowEntry entry) {
  std::lock_guard lock(mutex_);
  windows_[entry.id] = std::move(entry);
}

bool AppCore::set_event_handler(WindowId id, std::function<void(const WindowEvent&)> handler) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(id);
  if (it == windows_.end()) return false;
  it->second.event_handler = std::move(handler);
  return true;
}

bool AppCore::register_state(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(mutex_);
  return states_.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> AppCore::lookup_state(std::type_index type) {
  std::lock_guard lock(mutex_);
  auto it = states_.find(type);
  return it == states_.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------------------------
// Events from the platform (main thread).

void AppCore::window_event(WindowId id, const WindowEvent& event) {
  auto entry = window(id);
  if (!entry) return;
  bool last_gone = false;
  if (event.kind == WindowEventKind::Destroyed) {
    std::lock_guard lock(mutex_);
    windows_.erase(id);
    scales_.erase(id);
    last_gone = windows_.empty();
  }
  if (entry->event_handler) entry->event_handler(event);
  // The application's last window is gone: nothing is left to show, so the application ends.
  if (last_gone) loop->request_exit(0);
}

void AppCore::page_scale(WindowId id, double scale) {
  if (!(scale > 0) || !std::isfinite(scale)) return;
  std::lock_guard lock(mutex_);
  if (windows_.contains(id)) scales_[id] = scale;
}

std::optional<double> AppCore::last_page_scale(WindowId id) {
  std::lock_guard lock(mutex_);
  auto it = scales_.find(id);
  if (it == scales_.end()) return std::nullopt;
  return it->second;
}

bool AppCore::navigation(WindowId id, const std::string& url) {
  auto entry = window(id);
  if (!entry || !entry->hooks.navigation) return true;
  auto parsed = parse_url(url);
  if (!parsed) return true;  // what cannot be parsed is the web view's to refuse
  return entry->hooks.navigation(*parsed);
}

void AppCore::page_load(WindowId id, const std::string& url, PageLoadEvent event) {
  auto entry = window(id);
  if (!entry || !entry->hooks.page_load) return;
  auto parsed = parse_url(url);
  if (!parsed) return;
  entry->hooks.page_load(WebWindow(self.lock(), id, entry->label), *parsed, event);
}

PermissionResponse AppCore::permission(WindowId id, PermissionKind kind) {
  auto entry = window(id);
  if (!entry || !entry->hooks.permission) return PermissionResponse::Default;
  return entry->hooks.permission(WebWindow(self.lock(), id, entry->label), kind);
}

namespace {
// Arguments nested deeper than this are refused before anything could copy them: copying and
// comparing JSON values recurses, and a page must not be able to exhaust the main thread's stack.
constexpr std::size_t MAX_ARGUMENT_DEPTH = 256;

bool nested_deeper_than(const nlohmann::json& value, std::size_t limit) {
  std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > limit) return true;
    for (const auto& child : *node) {
      if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    }
  }
  return false;
}
}  // namespace

void AppCore::page_call(WindowId id, PageCall call, std::function<void(PageReply)> respond) {
  auto entry = window(id);
  if (!entry) {
    respond({false, "the calling window is gone"});
    return;
  }
  if (requires_access_check(context.grants, call.name)) {
    auto page = parse_url(call.page_url);
    CallOrigin origin{call.name, entry->label, call.webview_label, page ? &*page : nullptr};
    if (!is_allowed(check_command_access(context.grants, origin))) {
      respond({false, not_allowed_error(call.name)});
      return;
    }
  }
  if (call.args.is_structured() && nested_deeper_than(call.args, MAX_ARGUMENT_DEPTH)) {
    respond({false, "invalid args for command " + call.name + ": nested too deeply"});
    return;
  }
  if (answer_core_command(*this, call, respond)) return;
  if (!command_handler) {
    respond({false, fmt_not_found(call.name)});
    return;
  }
  Invocation invocation{call.name, std::move(call.args), WebWindow(self.lock(), id, entry->label),
                        std::move(call.page_url), respond};
  bool handled = command_handler(invocation);
  if (!handled) {
    respond({false, fmt_not_found(invocation.name)});
  } else if (!invocation.answered()) {
    invocation.resolve(nullptr);
  }
}

std::optional<PlatformEvents::Asset> AppCore::local_request(const std::string& path) {
  auto asset = serve_asset(context.assets, path);
  if (!asset) return std::nullopt;
  return PlatformEvents::Asset{std::string(asset->mime_type), std::move(asset->body)};
}

void AppCore::tray_event(const TrayIconEvent& event) {
  auto it = trays.find(event.id);
  if (it == trays.end()) return;
  TrayEntry entry = it->second;  // the handler may touch the tray table
  bool click_up =
      event.kind == TrayIconEvent::Kind::Click && event.button_state == MouseButtonState::Up;
  bool opens_menu = click_up && entry.menu &&
                    (event.button == MouseButton::Right ||
                     (event.button == MouseButton::Left && entry.menu_on_left_click));
  if (opens_menu) {
    if (entry.menu_opening_handler) {
      App app = handle();
      entry.menu_opening_handler(app);
    }
    (void)platform->show_tray_menu(entry.id);
  }
  if (entry.click_handler) {
    App app = handle();
    entry.click_handler(app, event);
  }
}

namespace {
bool menu_contains(const MenuNode& node, const std::string& id) {
  for (const auto& child : node.children) {
    if ((child->kind != MenuNode::Kind::Separator && child->id == id) ||
        menu_contains(*child, id)) {
      return true;
    }
  }
  return false;
}
}  // namespace

void AppCore::menu_event(const std::string& item_id) {
  for (const auto& [id, entry] : trays) {
    if (entry.menu && entry.menu_handler && menu_contains(*entry.menu, item_id)) {
      auto handler = entry.menu_handler;
      App app = handle();
      handler(app, item_id);
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Builder and application lifecycle.

Builder application_builder(std::shared_ptr<Platform> platform) {
  return Builder(std::move(platform));
}

void register_plugin(Builder& builder, std::unique_ptr<Plugin> plugin) {
  builder.plugins_.push_back(std::move(plugin));
}

void set_command_handler(Builder& builder, CommandHandler handler) {
  builder.command_handler_ = std::move(handler);
}

void set_setup_hook(Builder& builder, SetupHook hook) {
  builder.setup_hook_ = std::move(hook);
}

Result<App> build_application(Builder&& builder, AppContext context) {
  auto core = std::make_shared<AppCore>(std::move(builder.platform_), std::move(context));
  core->self = core;
  core->loop->bind_to_current_thread();
  core->command_handler = std::move(builder.command_handler_);
  core->setup_hook = std::move(builder.setup_hook_);
  core->plugins = std::move(builder.plugins_);
  core->platform->attach(*core, *core->loop);
  App app(core);
  for (auto& plugin : core->plugins) {
    if (auto status = plugin->initialize(app); !status) return std::unexpected(status.error());
  }
  return app;
}

Status start_application(App& app) {
  AppCore& core = app.core();
  if (core.setup_ran) return {};
  core.setup_ran = true;
  if (!core.setup_hook) return {};
  return core.setup_hook(app);
}

int serve_application(App& app) {
  if (auto status = start_application(app); !status) {
    end_application(app);
    print_error("error while running the set-up hook: " + status.error().message);
    return 1;
  }
  const int code = app.platform().run(app.loop());
  end_application(app);
  return code;
}

void end_application(App& app) {
  AppCore& core = app.core();
  for (const auto& [id, entry] : core.trays) (void)core.platform->remove_tray(id);
  core.trays.clear();
}

void run_event_loop(App app) {
  exit_process(serve_application(app));
}

void exit_app(const App& app, int code) {
  app.loop().request_exit(code);
}

namespace detail {
bool register_state(const App& app, std::type_index type, std::shared_ptr<void> value) {
  return app.core().register_state(type, std::move(value));
}
std::shared_ptr<void> lookup_state(const App& app, std::type_index type) {
  return app.core().lookup_state(type);
}
}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Windows and web views.

namespace {

constexpr std::string_view ENGINE_ARGUMENTS =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
    "--autoplay-policy=no-user-gesture-required";

std::string page_address(std::string_view app_page) {
  std::string url(LOCAL_ORIGIN);
  url += '/';
  // The default document is served at the folder's address.
  if (app_page != "index.html") url += app_page;
  return url;
}

AppCore& core_of(const WebWindow& window) {
  return window.app().core();
}

// A query of the window's state: waits for the main thread, or runs in place on it.
template <class F>
auto query(const WebWindow& window, F&& ask) {
  AppCore& core = core_of(window);
  return core.loop->call([&] { return ask(*core.platform, window.id()); });
}

// A change handed to the main thread without waiting; in place on the main thread.
template <class F>
Status hand_over(const WebWindow& window, F change) {
  AppCore& core = core_of(window);
  if (core.loop->is_main_thread()) return change(*core.platform, window.id());
  auto platform = core.platform;
  core.loop->post(
      [platform, id = window.id(), change = std::move(change)] { (void)change(*platform, id); });
  return {};
}

}  // namespace

Result<WebWindow> create_web_window(const App& app, WindowSettings settings) {
  AppCore& core = app.core();
  if (core.window_by_label(settings.label)) {
    return fail("a window labelled \"" + settings.label + "\" already exists");
  }
  NativeWindowSpec native;
  static_cast<WindowOptions&>(native) = settings;
  native.icon = core.context.default_icon;
  native.url = page_address(settings.app_page);
  native.webview_transparent = settings.webview_transparent;
  native.webview_focus = settings.webview_focus;
  native.init_scripts.push_back({std::string(bridge_script()), false});
  for (auto& script : settings.init_scripts) native.init_scripts.push_back(std::move(script));
  native.engine_arguments.emplace_back(ENGINE_ARGUMENTS);

  native.profile_folder = settings.profile_folder;
  if (!native.profile_folder) {
    // Without a local data folder the engine keeps its own default profile.
    if (auto local = local_app_folder(app)) native.profile_folder = *local;
  }
  if (native.profile_folder) {
    if (auto made = create_folders(*native.profile_folder); !made) {
      return fail("cannot create the web view's data folder: " + made.error().message);
    }
  }

  auto id = core.platform->create_window(native);
  if (!id) return std::unexpected(id.error());
  core.add_window(WindowEntry{*id, settings.label, std::move(settings.hooks), {}});
  return WebWindow(app.shared(), *id, settings.label);
}

std::optional<WebWindow> find_window_by_label(const App& app, std::string_view label) {
  auto entry = app.core().window_by_label(label);
  if (!entry) return std::nullopt;
  return WebWindow(app.shared(), entry->id, entry->label);
}

Result<std::uintptr_t> get_window_handle(const WebWindow& window) {
  return query(window, [](Platform& p, WindowId id) { return p.window_handle(id); });
}

Status show_window(const WebWindow& window) {
  return query(window, [](Platform& p, WindowId id) { return p.show_window(id); });
}

Status set_window_event_handler(const WebWindow& window,
                                std::function<void(const WindowEvent&)> handler) {
  if (!core_of(window).set_event_handler(window.id(), std::move(handler))) {
    return fail("the window is gone");
  }
  return {};
}

Status eval_in_page(const WebWindow& window, std::string script) {
  return hand_over(window, [script = std::move(script)](Platform& p, WindowId id) {
    return p.eval_script(id, script);
  });
}

Status start_window_drag(const WebWindow& window) {
  return query(window, [](Platform& p, WindowId id) { return p.start_drag(id); });
}

Status start_resize_drag(const WebWindow& window, ResizeDirection direction) {
  return query(
      window, [direction](Platform& p, WindowId id) { return p.start_resize_drag(id, direction); });
}

Result<std::vector<MonitorInfo>> list_monitors(const WebWindow& window) {
  return query(window, [](Platform& p, WindowId id) { return p.monitors(id); });
}

Result<std::optional<MonitorInfo>> get_primary_monitor(const WebWindow& window) {
  return query(window, [](Platform& p, WindowId id) { return p.primary_monitor(id); });
}

Result<std::optional<MonitorInfo>> get_current_monitor(const WebWindow& window) {
  return query(window, [](Platform& p, WindowId id) { return p.current_monitor(id); });
}

Result<PhysicalPosition> get_outer_position(const WebWindow& window) {
  return query(window, [](Platform& p, WindowId id) { return p.outer_position(id); });
}

Result<PhysicalSize> get_outer_size(const WebWindow& window) {
  return query(window, [](Platform& p, WindowId id) { return p.outer_size(id); });
}

Status set_window_position(const WebWindow& window, PhysicalPosition position) {
  return hand_over(window,
                   [position](Platform& p, WindowId id) { return p.set_position(id, position); });
}

Status set_window_size(const WebWindow& window, PhysicalSize size) {
  return hand_over(window, [size](Platform& p, WindowId id) { return p.set_size(id, size); });
}

// ---------------------------------------------------------------------------------------------
// Command invocations.

std::string fmt_not_found(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

namespace {
template <class T>
Result<T> take_arg(const Invocation& call, std::string_view key, nlohmann::json::value_t type,
                   std::string_view type_name) {
  const auto& args = call.args;
  if (!args.is_object()) {
    return fail("invalid args for command " + call.name + ": expected an object");
  }
  auto it = args.find(key);
  if (it == args.end()) {
    return fail("command " + call.name + " missing required key " + std::string(key));
  }
  if (it->type() != type) {
    return fail("invalid args `" + std::string(key) + "` for command " + call.name + ": expected " +
                std::string(type_name));
  }
  return it->get<T>();
}
}  // namespace

Result<bool> Invocation::arg_bool(std::string_view key) const {
  return take_arg<bool>(*this, key, nlohmann::json::value_t::boolean, "a boolean");
}

Result<std::string> Invocation::arg_string(std::string_view key) const {
  return take_arg<std::string>(*this, key, nlohmann::json::value_t::string, "a string");
}

void Invocation::resolve(nlohmann::json reply) {
  if (answered_) return;
  answered_ = true;
  respond({true, std::move(reply)});
}

void Invocation::reject(std::string error) {
  if (answered_) return;
  answered_ = true;
  respond({false, std::move(error)});
}

// ---------------------------------------------------------------------------------------------
// Menus and the tray.

namespace {
Result<MenuItem> make_node(const App& app, std::shared_ptr<MenuNode> node) {
  if (auto made = app.platform().create_menu_node(*node); !made) {
    return std::unexpected(made.error());
  }
  return MenuItem(std::move(node));
}

std::vector<std::shared_ptr<MenuNode>> nodes_of(const std::vector<MenuItem>& items) {
  std::vector<std::shared_ptr<MenuNode>> nodes;
  nodes.reserve(items.size());
  for (const auto& item : items) nodes.push_back(item.node());
  return nodes;
}
}  // namespace

Result<MenuItem> new_menu_item(const App& app, std::string id, std::string text, bool enabled,
                               std::optional<std::string> accelerator) {
  auto node = std::make_shared<MenuNode>();
  node->kind = MenuNode::Kind::Item;
  node->id = std::move(id);
  node->text = std::move(text);
  node->enabled = enabled;
  node->accelerator = std::move(accelerator);
  return make_node(app, std::move(node));
}

Result<MenuItem> new_check_menu_item(const App& app, std::string id, std::string text, bool enabled,
                                     bool checked, std::optional<std::string> accelerator) {
  auto node = std::make_shared<MenuNode>();
  node->kind = MenuNode::Kind::Check;
  node->id = std::move(id);
  node->text = std::move(text);
  node->enabled = enabled;
  node->checked = checked;
  node->accelerator = std::move(accelerator);
  return make_node(app, std::move(node));
}

Result<MenuItem> new_separator_item(const App& app) {
  auto node = std::make_shared<MenuNode>();
  node->kind = MenuNode::Kind::Separator;
  return make_node(app, std::move(node));
}

Result<Submenu> new_submenu(const App& app, std::string text, bool enabled,
                            const std::vector<MenuItem>& items) {
  auto node = std::make_shared<MenuNode>();
  node->kind = MenuNode::Kind::Submenu;
  node->text = std::move(text);
  node->enabled = enabled;
  node->children = nodes_of(items);
  return make_node(app, std::move(node));
}

Result<Menu> new_menu(const App& app, const std::vector<MenuItem>& items) {
  auto node = std::make_shared<MenuNode>();
  node->kind = MenuNode::Kind::Menu;
  node->children = nodes_of(items);
  return make_node(app, std::move(node));
}

Status set_menu_item_text(const App& app, const MenuItem& item, std::string text) {
  if (!item.node()) return fail("no such menu item");
  item.node()->text = std::move(text);
  return app.platform().update_menu_node(*item.node());
}

Status set_menu_item_checked(const App& app, const MenuItem& item, bool checked) {
  if (!item.node() || item.node()->kind != MenuNode::Kind::Check) {
    return fail("not a check menu item");
  }
  item.node()->checked = checked;
  return app.platform().update_menu_node(*item.node());
}

void set_tray_click_handler(TrayIconBuilder& builder,
                            std::function<void(App&, const TrayIconEvent&)> handler) {
  builder.click_handler = std::move(handler);
}

void set_tray_menu_handler(TrayIconBuilder& builder,
                           std::function<void(App&, const std::string&)> handler) {
  builder.menu_handler = std::move(handler);
}

void set_tray_menu_opening_handler(TrayIconBuilder& builder, std::function<void(App&)> handler) {
  builder.menu_opening_handler = std::move(handler);
}

Result<TrayIcon> build_tray_icon(const App& app, TrayIconBuilder builder) {
  AppCore& core = app.core();
  if (core.trays.contains(builder.id)) return fail("a tray icon \"" + builder.id + "\" exists");
  NativeTraySpec native;
  native.id = builder.id;
  if (builder.icon) native.icon = *builder.icon;
  native.tooltip = builder.tooltip;
  native.menu = builder.menu ? builder.menu->node() : nullptr;
  native.menu_on_left_click = builder.show_menu_on_left_click;
  if (auto made = core.platform->create_tray(native); !made) return std::unexpected(made.error());
  core.trays[builder.id] = TrayEntry{builder.id,
                                     native.menu,
                                     builder.show_menu_on_left_click,
                                     std::move(builder.click_handler),
                                     std::move(builder.menu_handler),
                                     std::move(builder.menu_opening_handler)};
  return TrayIcon(builder.id);
}

std::optional<TrayIcon> find_tray_icon(const App& app, std::string_view id) {
  auto& trays = app.core().trays;
  if (auto it = trays.find(id); it != trays.end()) return TrayIcon(it->first);
  return std::nullopt;
}

Status set_tray_tooltip(const App& app, const TrayIcon& icon, std::string tooltip) {
  return app.platform().set_tray_tooltip(icon.id(), tooltip);
}

std::optional<double> page_scale(const WebWindow& window) {
  return core_of(window).last_page_scale(window.id());
}

// ---------------------------------------------------------------------------------------------
// Folders, files and processes.

namespace {
Result<std::filesystem::path> app_folder(const App& app, std::optional<std::filesystem::path> base,
                                         std::string_view what) {
  if (!base || base->empty()) return fail("cannot resolve the " + std::string(what) + " folder");
  return join_path(*base, app.context().app_identifier);
}
}  // namespace

Result<std::filesystem::path> roaming_app_folder(const App& app) {
  return app_folder(app, app.platform().roaming_data_dir(), "roaming application-data");
}

Result<std::filesystem::path> local_app_folder(const App& app) {
  return app_folder(app, app.platform().local_data_dir(), "local application-data");
}

// Names and messages are UTF-8; a narrow path on Windows would mean the ANSI code page instead
// (and throw for what it cannot hold, such as a Korean user name).
std::filesystem::path join_path(const std::filesystem::path& base, std::string_view name) {
  return base / std::u8string_view(reinterpret_cast<const char8_t*>(name.data()), name.size());
}

Status create_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    const std::u8string text = folder.u8string();
    return fail(std::string(text.begin(), text.end()) + ": " + error.message());
  }
  return {};
}

Status open_with_shell(const App& app, const std::string& program, const std::string& argument) {
  return app.platform().open_with_shell(program, argument);
}

Result<Thread> Platform::spawn_thread(std::function<void()> body, const ThreadOptions& options) {
  return fw::spawn_thread(std::move(body), options);
}

Result<Thread> spawn_thread(const App& app, std::function<void()> body, ThreadOptions options) {
  return app.platform().spawn_thread(std::move(body), options);
}

void sleep(const App& app, std::chrono::nanoseconds duration) {
  app.platform().sleep(duration);
}

}  // namespace pv::fw
