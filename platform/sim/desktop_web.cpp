// The simulated desktop as the framework's platform: web windows and their web views, monitors,
// the tray, the shell, folders and the start-up entry.

#include <cmath>
#include <condition_variable>
#include <limits>

#include "platform/framework/app.hpp"
#include "platform/framework/event_loop.hpp"
#include "platform/sim/desktop.hpp"
#include "platform/sim/model.hpp"

namespace pv::sim {
namespace {

using detail::Model;
using detail::Window;

std::unexpected<fw::Error> no_window() {
  return fw::fail("no such window");
}

// The path that a page address names at the local origin, or none for another origin.
std::optional<std::string> local_path(const std::string& origin, const std::string& url) {
  if (url.compare(0, origin.size(), origin) != 0) return std::nullopt;
  std::string rest = url.substr(origin.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') {
    return std::nullopt;  // another host that begins with the same letters
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  return rest.empty() ? "/" : rest;
}

int to_int(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<int>(
      std::clamp(std::lround(value), long{0}, static_cast<long>(std::numeric_limits<int>::max())));
}

class SimStartupEntry final : public fw::StartupEntryStore {
 public:
  explicit SimStartupEntry(std::shared_ptr<detail::EntryState> state) : state_(std::move(state)) {}

  fw::Result<bool> is_enabled() override {
    std::lock_guard lock(state_->mutex);
    const bool read_back = std::exchange(state_->after_change, false);
    if (state_->faults.query.trip() || (read_back && state_->faults.read_back.trip())) {
      return std::unexpected(fw::Error{"the start-up entry cannot be read"});
    }
    return state_->enabled && !state_->switched_off;
  }

  fw::Status enable(fw::UsersSwitch users_switch) override {
    return change(true, users_switch == fw::UsersSwitch::turn_on);
  }
  fw::Status disable() override { return change(false, false); }

 private:
  fw::Status change(bool on, bool users_on) {
    std::lock_guard lock(state_->mutex);
    state_->after_change = true;
    FaultSwitch& fault = on ? state_->faults.enable : state_->faults.disable;
    if (fault.trip()) return fw::fail("the start-up entry cannot be changed");
    state_->enabled = on;
    if (users_on) state_->switched_off = false;
    return {};
  }

  std::shared_ptr<detail::EntryState> state_;
};

}  // namespace

HWND Desktop::native_of(fw::WindowId window) const {
  return with_model([&](Model& m) -> HWND {
    const detail::WebView* web = m.web(window);
    return web == nullptr ? 0 : web->hwnd;
  });
}

// ---- Attachment
// ----------------------------------------------------------------------------------

void Desktop::attach(fw::PlatformEvents& events, fw::EventLoop& loop) {
  with_model([&](Model& m) {
    m.events = &events;
    m.loop = &loop;
  });
}

std::string Desktop::local_origin() const {
  return with_model([](Model& m) { return m.origin; });
}

// ---- Windows and web views
// -----------------------------------------------------------------------

fw::Result<fw::WindowId> Desktop::create_window(const fw::NativeWindowSpec& desc) {
  if (faults_.create_window.trip()) return fw::fail("the window cannot be created");
  detail::WindowEvents events;
  const fw::WindowId id = with_model([&](Model& m) {
    // New windows open on the primary monitor's work area, sized at its scale.
    const detail::Monitor* monitor = m.monitor_at({0, 0});
    if (monitor == nullptr && !m.monitors.empty()) monitor = &m.monitors.front();
    const fw::MonitorInfo info = monitor != nullptr ? monitor->info() : fw::MonitorInfo{};
    const double scale = monitor != nullptr ? info.scale_factor : 1.0;
    const fw::PhysicalPosition origin = info.work_area.position;

    const fw::WindowId web_id = m.next_web++;
    Window window;
    window.class_name = u"PinvaleFrameWindow";
    window.title = detail::to_utf16(desc.title);
    window.rect = {origin.x, origin.y, origin.x + to_int(desc.inner_width * scale),
                   origin.y + to_int(desc.inner_height * scale)};
    window.style = (desc.decorations ? detail::WS_OVERLAPPEDWINDOW : detail::WS_POPUP) |
                   (desc.visible ? detail::WS_VISIBLE : 0u);
    window.ex_style = desc.skip_taskbar ? 0u : win::WS_EX_APPWINDOW;
    window.ours = true;
    window.web = web_id;
    const HWND hwnd = m.add(std::move(window), false);

    detail::WebView web;
    web.id = web_id;
    web.hwnd = hwnd;
    web.desc = desc;
    m.webs.emplace(web_id, std::move(web));
    if (desc.visible && desc.focused) m.set_foreground(hwnd, events);
    return web_id;
  });
  post_window_events(events);
  report_page_scales();
  // The first page loads once the loop runs, after the framework has taken the window in.
  if (fw::EventLoop* main = loop()) {
    main->post([this, id, url = desc.url] { navigate_now(id, url); });
  }
  return id;
}

fw::Result<std::uintptr_t> Desktop::window_handle(fw::WindowId window) {
  if (faults_.window_handle.trip()) return fw::fail("the window handle cannot be read");
  const HWND hwnd = native_of(window);
  if (hwnd == 0) return no_window();
  return hwnd;
}

fw::Status Desktop::show_window(fw::WindowId window) {
  if (faults_.show_window.trip()) return fw::fail("the window cannot be shown");
  bool focused = false;
  const HWND hwnd = with_model([&](Model& m) -> HWND {
    const detail::WebView* web = m.web(window);
    if (web == nullptr) return 0;
    focused = web->desc.focused;
    return web->hwnd;
  });
  if (hwnd == 0) return no_window();
  // A window made not to take the focus is shown without activation.
  const win::UINT flags = win::SWP_NOMOVE | win::SWP_NOSIZE | win::SWP_SHOWWINDOW |
                          (focused ? 0u : win::SWP_NOZORDER | win::SWP_NOACTIVATE);
  if (!window_pos(hwnd, win::HWND_TOP, 0, 0, 0, 0, flags)) {
    return fw::fail("the window cannot be shown");
  }
  return {};
}

fw::Status Desktop::eval_script(fw::WindowId window, const std::string& script) {
  if (faults_.eval_script.trip()) return fw::fail("the script cannot be evaluated");
  const bool found = with_model([&](Model& m) {
    detail::WebView* web = m.web(window);
    if (web == nullptr) return false;
    web->evaluated.push_back(script);
    return true;
  });
  if (!found) return no_window();
  // The one script whose effect on the page the model knows: the page reloads itself.
  if (script == "location.reload()") {
    if (fw::EventLoop* main = loop()) {
      main->post([this, window] {
        const std::string url = with_model([&](Model& m) {
          const detail::WebView* web = m.web(window);
          return web == nullptr ? std::string() : web->url;
        });
        navigate_now(window, url);
      });
    }
  }
  return {};
}

bool Desktop::navigate_now(fw::WindowId id, const std::string& url) {
  fw::PlatformEvents* target = events();
  if (target == nullptr) return false;
  if (!with_model([&](Model& m) { return m.web(id) != nullptr; })) return false;
  if (!target->navigation(id, url)) return false;
  with_model([&](Model& m) {
    detail::WebView* web = m.web(id);
    web->url = url;
    ++web->loads;
    web->document.reset();
  });
  const std::string origin = local_origin();
  post([this, id, url, origin](fw::PlatformEvents& page_events) {
    page_events.page_load(id, url, fw::PageLoadEvent::Started);
    if (auto path = local_path(origin, url)) {
      auto document = page_events.local_request(*path);
      with_model([&](Model& m) {
        if (detail::WebView* web = m.web(id); web != nullptr && web->url == url) {
          web->document = std::move(document);
        }
      });
    }
    post([id, url](fw::PlatformEvents& later) {
      later.page_load(id, url, fw::PageLoadEvent::Finished);
    });
  });
  return true;
}

bool Desktop::web_navigate(fw::WindowId id, const std::string& url) {
  fw::EventLoop* main = loop();
  if (main == nullptr) return false;
  if (!main->is_main_thread()) return main->call([&] { return navigate_now(id, url); });
  settle();
  const bool went = navigate_now(id, url);
  settle();
  return went;
}

std::optional<fw::PageReply> Desktop::web_invoke(fw::WindowId id, const std::string& url,
                                                 const std::string& name, nlohmann::json args) {
  fw::PlatformEvents* target = events();
  fw::EventLoop* main = loop();
  if (target == nullptr || main == nullptr) return std::nullopt;
  std::optional<std::string> label = with_model([&](Model& m) -> std::optional<std::string> {
    const detail::WebView* web = m.web(id);
    if (web == nullptr) return std::nullopt;
    return web->desc.label;
  });
  if (!label) return std::nullopt;

  struct Slot {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<fw::PageReply> reply;
  };
  auto slot = std::make_shared<Slot>();
  auto respond = [slot](fw::PageReply reply) {
    std::lock_guard lock(slot->mutex);
    if (!slot->reply) slot->reply = std::move(reply);
    slot->answered.notify_all();
  };
  fw::PageCall call{name, std::move(args), *label, url};
  const auto answered = [&] {
    std::lock_guard lock(slot->mutex);
    return slot->reply.has_value();
  };

  if (main->is_main_thread()) {
    settle();
    target->page_call(id, std::move(call), respond);
    while (!answered() && main->run_pending()) {
    }
  } else {
    main->post([target, id, call = std::move(call), respond]() mutable {
      target->page_call(id, std::move(call), respond);
    });
    std::unique_lock lock(slot->mutex);
    slot->answered.wait(lock, [&] { return slot->reply.has_value(); });
  }
  settle();
  std::lock_guard lock(slot->mutex);
  return slot->reply;
}

fw::PermissionResponse Desktop::web_permission(fw::WindowId id, fw::PermissionKind kind) {
  fw::PlatformEvents* target = events();
  fw::EventLoop* main = loop();
  if (target == nullptr || main == nullptr) return fw::PermissionResponse::Default;
  if (!main->is_main_thread()) return main->call([&] { return target->permission(id, kind); });
  settle();
  const fw::PermissionResponse response = target->permission(id, kind);
  settle();
  return response;
}

// ---- Monitors and geometry
// -----------------------------------------------------------------------

fw::Result<std::vector<fw::MonitorInfo>> Desktop::monitors(fw::WindowId window) {
  if (!with_model([&](Model& m) { return m.web(window) != nullptr; })) return no_window();
  if (faults_.monitor_query.trip()) return fw::fail("the monitors cannot be listed");
  return with_model([](Model& m) {
    std::vector<fw::MonitorInfo> list;
    for (const auto& monitor : m.monitors) list.push_back(monitor.info());
    return list;
  });
}

fw::Result<std::optional<fw::MonitorInfo>> Desktop::primary_monitor(fw::WindowId window) {
  if (!with_model([&](Model& m) { return m.web(window) != nullptr; })) return no_window();
  if (faults_.monitor_query.trip()) return fw::fail("the primary monitor cannot be read");
  return with_model([](Model& m) -> std::optional<fw::MonitorInfo> {
    // The primary monitor is the one whose top-left corner is the origin of the screen.
    for (const auto& monitor : m.monitors) {
      if (monitor.desc.position == fw::PhysicalPosition{0, 0}) return monitor.info();
    }
    return std::nullopt;
  });
}

fw::Result<std::optional<fw::MonitorInfo>> Desktop::current_monitor(fw::WindowId window) {
  if (!with_model([&](Model& m) { return m.web(window) != nullptr; })) return no_window();
  if (faults_.monitor_query.trip()) return fw::fail("the current monitor cannot be read");
  return with_model([&](Model& m) -> std::optional<fw::MonitorInfo> {
    const win::RECT r = m.windows.at(m.web(window)->hwnd).rect;
    const win::POINT centre{static_cast<win::LONG>((std::int64_t{r.left} + r.right) / 2),
                            static_cast<win::LONG>((std::int64_t{r.top} + r.bottom) / 2)};
    const detail::Monitor* monitor = m.monitor_at(centre);
    if (monitor == nullptr) return std::nullopt;
    return monitor->info();
  });
}

fw::Result<fw::PhysicalPosition> Desktop::outer_position(fw::WindowId window) {
  const fw::Result<win::RECT> rect = outer_rect(window);
  if (!rect) return std::unexpected(rect.error());
  return fw::PhysicalPosition{rect->left, rect->top};
}

fw::Result<fw::PhysicalSize> Desktop::outer_size(fw::WindowId window) {
  const fw::Result<win::RECT> rect = outer_rect(window);
  if (!rect) return std::unexpected(rect.error());
  return fw::PhysicalSize{static_cast<std::uint32_t>(rect->right - rect->left),
                          static_cast<std::uint32_t>(rect->bottom - rect->top)};
}

fw::Result<win::RECT> Desktop::outer_rect(fw::WindowId window) {
  if (faults_.window_geometry.trip()) return fw::fail("the window geometry cannot be read");
  std::optional<win::RECT> rect = with_model([&](Model& m) -> std::optional<win::RECT> {
    const detail::WebView* web = m.web(window);
    if (web == nullptr) return std::nullopt;
    return m.windows.at(web->hwnd).screen_rect();  // as GetWindowRect answers
  });
  if (!rect) return no_window();
  return *rect;
}

fw::Status Desktop::set_position(fw::WindowId window, fw::PhysicalPosition position) {
  if (faults_.set_position.trip()) return fw::fail("the window cannot be moved");
  const HWND hwnd = native_of(window);
  if (hwnd == 0) return no_window();
  if (!window_pos(hwnd, 0, position.x, position.y, 0, 0,
                  win::SWP_NOSIZE | win::SWP_NOZORDER | win::SWP_NOACTIVATE)) {
    return fw::fail("the window cannot be moved");
  }
  return {};
}

fw::Status Desktop::set_size(fw::WindowId window, fw::PhysicalSize size) {
  if (faults_.set_size.trip()) return fw::fail("the window cannot be resized");
  const HWND hwnd = native_of(window);
  if (hwnd == 0) return no_window();
  const auto clamp = [](std::uint32_t v) {
    return static_cast<int>(std::min<std::uint32_t>(v, std::numeric_limits<int>::max()));
  };
  if (!window_pos(hwnd, 0, 0, 0, clamp(size.width), clamp(size.height),
                  win::SWP_NOMOVE | win::SWP_NOZORDER | win::SWP_NOACTIVATE)) {
    return fw::fail("the window cannot be resized");
  }
  return {};
}

fw::Status Desktop::start_drag(fw::WindowId window) {
  return start_resize_drag_impl(window, DragRequest{false, fw::ResizeDirection::East});
}

fw::Status Desktop::start_resize_drag(fw::WindowId window, fw::ResizeDirection direction) {
  return start_resize_drag_impl(window, DragRequest{true, direction});
}

fw::Status Desktop::start_resize_drag_impl(fw::WindowId window, DragRequest request) {
  if (faults_.window_drag.trip()) return fw::fail("the window's move or size loop cannot start");
  const bool found = with_model([&](Model& m) {
    detail::WebView* web = m.web(window);
    if (web == nullptr) return false;
    web->drags.push_back(request);
    // The system's move or size loop follows the cursor while the button stays down.
    if (m.left_held) {
      m.drag = detail::Drag{window, request, m.cursor, m.windows.at(web->hwnd).rect};
    }
    return true;
  });
  if (!found) return no_window();
  return {};
}

// ---- Menus and the tray
// --------------------------------------------------------------------------

fw::Status Desktop::create_menu_node(const fw::MenuNode&) {
  if (faults_.create_menu_item.trip()) return fw::fail("the menu item cannot be created");
  return {};
}

fw::Status Desktop::update_menu_node(const fw::MenuNode&) {
  return {};
}

fw::Status Desktop::create_tray(const fw::NativeTraySpec& desc) {
  if (faults_.create_tray.trip()) return fw::fail("the tray icon cannot be created");
  const bool added = with_model([&](Model& m) {
    if (m.tray(desc.id) != nullptr && !desc.id.empty()) return false;
    detail::Tray tray;
    tray.state.id = desc.id;
    tray.state.icon = desc.icon;
    tray.state.tooltip = desc.tooltip;
    tray.state.menu = desc.menu;
    tray.state.menu_on_left_click = desc.menu_on_left_click;
    m.trays.push_back(std::move(tray));
    if (m.tray_window == 0) {
      // The hidden window that hears the icons and owns their menus.
      Window window;
      window.class_name = u"PinvaleTrayHost";
      window.style = detail::WS_POPUP;
      window.ours = true;
      m.tray_window = m.add(std::move(window), false);
    }
    return true;
  });
  if (!added) return fw::fail("a tray icon with this id exists");
  return {};
}

fw::Status Desktop::set_tray_tooltip(const std::string& tray_id, const std::string& tooltip) {
  const bool found = with_model([&](Model& m) {
    detail::Tray* tray = m.tray(tray_id);
    if (tray == nullptr || tray_id.empty()) return false;
    tray->state.tooltip = tooltip;
    return true;
  });
  if (!found) return fw::fail("no such tray icon");
  return {};
}

fw::Status Desktop::show_tray_menu(const std::string& tray_id) {
  bool opens = false;
  const bool found = with_model([&](Model& m) {
    detail::Tray* tray = m.tray(tray_id);
    if (tray == nullptr || tray_id.empty()) return false;
    opens = tray->state.menu != nullptr;
    return true;
  });
  if (!found) return fw::fail("no such tray icon");
  if (!opens) return {};
  // The menu's window takes the foreground first, so that a click elsewhere closes the menu; the
  // shell lets the icon's process do so after a click on its icon.
  activate(tray_window());
  with_model([&](Model& m) {
    if (detail::Tray* tray = m.tray(tray_id)) {
      tray->state.menu_open = true;
      tray->state.shown_menu = detail::copy_tree(*tray->state.menu);
    }
  });
  return {};
}

fw::Status Desktop::remove_tray(const std::string& tray_id) {
  const bool found = with_model([&](Model& m) {
    return std::erase_if(m.trays, [&](const detail::Tray& tray) {
             return !tray_id.empty() && tray.state.id == tray_id;
           }) != 0;
  });
  if (!found) return fw::fail("no such tray icon");
  return {};
}

std::optional<TrayState> Desktop::tray(std::string_view id) const {
  return with_model([&](Model& m) -> std::optional<TrayState> {
    const detail::Tray* tray = m.tray(id);
    if (tray == nullptr) return std::nullopt;
    return tray->state;
  });
}

bool Desktop::tray_click(fw::MouseButton button, fw::MouseButtonState state, std::string_view id) {
  std::optional<fw::TrayIconEvent> event =
      with_model([&](Model& m) -> std::optional<fw::TrayIconEvent> {
        detail::Tray* tray = m.tray(id);
        if (tray == nullptr) return std::nullopt;
        fw::TrayIconEvent click;
        click.kind = fw::TrayIconEvent::Kind::Click;
        click.button = button;
        click.button_state = state;
        click.id = tray->state.id;
        click.position = {m.cursor.x, m.cursor.y};
        return click;
      });
  if (!event) return false;
  post([event = *event](fw::PlatformEvents& target) { target.tray_event(event); });
  settle();
  return true;
}

bool Desktop::choose_menu_item(std::string_view id) {
  const bool chosen = with_model([&](Model& m) {
    for (auto& tray : m.trays) {
      if (!tray.state.menu_open) continue;
      auto node = detail::find_node(tray.state.menu, id);
      if (!node || !node->enabled) continue;
      tray.state.menu_open = false;  // choosing closes the menu
      return true;
    }
    return false;
  });
  if (!chosen) return false;
  post([item = std::string(id)](fw::PlatformEvents& target) { target.menu_event(item); });
  settle();
  return true;
}

bool Desktop::tray_menu_open() const {
  return with_model([](Model& m) {
    for (const auto& tray : m.trays) {
      if (tray.state.menu_open) return true;
    }
    return false;
  });
}

std::shared_ptr<fw::MenuNode> Desktop::find_menu_item(std::string_view id) const {
  return with_model([&](Model& m) -> std::shared_ptr<fw::MenuNode> {
    for (const auto& tray : m.trays) {
      if (auto node = detail::find_node(tray.state.menu, id)) return node;
    }
    return nullptr;
  });
}

std::optional<fw::MenuNode> Desktop::shown_menu_item(std::string_view id) const {
  return with_model([&](Model& m) -> std::optional<fw::MenuNode> {
    for (const auto& tray : m.trays) {
      if (!tray.state.menu_open) continue;
      if (auto node = detail::find_node(tray.state.shown_menu, id)) return *node;
    }
    return std::nullopt;
  });
}

// ---- Shell, folders, start-up entry
// --------------------------------------------------------------

fw::Status Desktop::open_with_shell(const std::string& program, const std::string& argument) {
  if (faults_.open_with_shell.trip()) return fw::fail("the program cannot be started");
  with_model([&](Model& m) { m.shell_runs.push_back({program, argument}); });
  return {};
}

std::vector<ShellRun> Desktop::shell_runs() const {
  return with_model([](Model& m) { return m.shell_runs; });
}

std::optional<std::filesystem::path> Desktop::roaming_data_dir() {
  if (faults_.roaming_folder.trip()) return std::nullopt;
  return with_model([](Model& m) { return m.roaming; });
}

std::optional<std::filesystem::path> Desktop::local_data_dir() {
  return with_model([](Model& m) { return m.local; });
}

std::filesystem::path Desktop::executable_path() {
  return with_model([](Model& m) { return m.executable; });
}

void Desktop::set_roaming_dir(std::optional<std::filesystem::path> folder) {
  with_model([&](Model& m) { m.roaming = std::move(folder); });
}

void Desktop::set_local_dir(std::optional<std::filesystem::path> folder) {
  with_model([&](Model& m) { m.local = std::move(folder); });
}

void Desktop::set_executable_path(std::filesystem::path path) {
  with_model([&](Model& m) { m.executable = std::move(path); });
}

std::unique_ptr<fw::StartupEntryStore> Desktop::startup_entry(const fw::StartupEntrySpec& desc) {
  StartupEntryFactory factory;
  {
    std::lock_guard lock(entry_->mutex);
    entry_->desc = desc;
    factory = entry_->factory;
  }
  if (factory) return factory(desc);
  return std::make_unique<SimStartupEntry>(entry_);
}

void Desktop::set_startup_entry_factory(StartupEntryFactory factory) {
  std::lock_guard lock(entry_->mutex);
  entry_->factory = std::move(factory);
}

bool Desktop::startup_entry_enabled() const {
  std::lock_guard lock(entry_->mutex);
  return entry_->enabled;
}

void Desktop::set_startup_entry_enabled(bool enabled) {
  std::lock_guard lock(entry_->mutex);
  entry_->enabled = enabled;
}

bool Desktop::startup_entry_switched_off() const {
  std::lock_guard lock(entry_->mutex);
  return entry_->switched_off;
}

void Desktop::set_startup_entry_switched_off(bool off) {
  std::lock_guard lock(entry_->mutex);
  entry_->switched_off = off;
}

std::optional<fw::StartupEntrySpec> Desktop::startup_entry_spec() const {
  std::lock_guard lock(entry_->mutex);
  return entry_->desc;
}

StartupEntryFaults& Desktop::startup_entry_faults() {
  return entry_->faults;
}

// ---- Web views as a test sees them
// ---------------------------------------------------------------

std::optional<SimWebView> Desktop::web_view(std::string_view label) {
  const std::optional<fw::WindowId> id = with_model([&](Model& m) -> std::optional<fw::WindowId> {
    for (const auto& [web_id, web] : m.webs) {
      if (web.desc.label == label) return web_id;
    }
    return std::nullopt;
  });
  if (!id) return std::nullopt;
  return SimWebView(*this, *id);
}

std::optional<SimWebView> Desktop::web_view(fw::WindowId id) {
  if (!with_model([&](Model& m) { return m.web(id) != nullptr; })) return std::nullopt;
  return SimWebView(*this, id);
}

HWND SimWebView::hwnd() const {
  return desktop_->native_of(id_);
}

std::string SimWebView::label() const {
  return desktop_->with_model([&](Model& m) { return m.web(id_)->desc.label; });
}

bool SimWebView::navigate(const std::string& url) {
  return desktop_->web_navigate(id_, url);
}

bool SimWebView::reload() {
  return desktop_->web_navigate(id_, current_url());
}

std::string SimWebView::current_url() const {
  return desktop_->with_model([&](Model& m) { return m.web(id_)->url; });
}

int SimWebView::loads() const {
  return desktop_->with_model([&](Model& m) { return m.web(id_)->loads; });
}

std::optional<fw::PlatformEvents::Asset> SimWebView::document() const {
  return desktop_->with_model([&](Model& m) { return m.web(id_)->document; });
}

std::vector<fw::InitScript> SimWebView::init_scripts() const {
  return desktop_->with_model([&](Model& m) { return m.web(id_)->desc.init_scripts; });
}

fw::NativeWindowSpec SimWebView::created_with() const {
  return desktop_->with_model([&](Model& m) { return m.web(id_)->desc; });
}

std::vector<std::string> SimWebView::evaluated_scripts() const {
  return desktop_->with_model([&](Model& m) { return m.web(id_)->evaluated; });
}

void SimWebView::clear_evaluated() {
  desktop_->with_model([&](Model& m) { m.web(id_)->evaluated.clear(); });
}

std::optional<fw::PageReply> SimWebView::invoke_as_page(const std::string& url,
                                                        const std::string& name,
                                                        nlohmann::json args) {
  return desktop_->web_invoke(id_, url, name, std::move(args));
}

fw::PermissionResponse SimWebView::request_permission(fw::PermissionKind kind) {
  return desktop_->web_permission(id_, kind);
}

std::vector<DragRequest> SimWebView::drag_requests() const {
  return desktop_->with_model([&](Model& m) { return m.web(id_)->drags; });
}

double SimWebView::page_scale() const {
  return desktop_->with_model([&](Model& m) { return m.page_scale(*m.web(id_)); });
}

std::vector<win::POINT> SimWebView::page_clicks() const {
  return desktop_->with_model([&](Model& m) { return m.web(id_)->clicks; });
}

}  // namespace pv::sim
