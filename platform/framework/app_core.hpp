#pragma once
// The application's shared core: what every App handle points to. Internal to the framework.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>

#include "platform/framework/app.hpp"
#include "platform/framework/context.hpp"
#include "platform/framework/event_loop.hpp"

namespace pv::fw {

struct WindowEntry {
  WindowId id = 0;
  std::string label;
  WebViewHooks hooks;
  std::function<void(const WindowEvent&)> event_handler;
};

struct TrayEntry {
  std::string id;
  std::shared_ptr<MenuNode> menu;
  bool menu_on_left_click = true;
  std::function<void(App&, const TrayIconEvent&)> click_handler;
  std::function<void(App&, const std::string&)> menu_handler;
  std::function<void(App&)> menu_opening_handler;
};

class AppCore final : public PlatformEvents {
 public:
  AppCore(std::shared_ptr<Platform> platform, AppContext context);

  std::shared_ptr<Platform> platform;
  std::shared_ptr<EventLoop> loop;
  AppContext context;
  CommandHandler command_handler;
  SetupHook setup_hook;
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::unique_ptr<StartupEntryStore> startup_entry;
  bool setup_ran = false;
  std::weak_ptr<AppCore> self;

  App handle() { return App(self.lock()); }

  std::optional<WindowEntry> window(WindowId id);
  std::optional<WindowEntry> window_by_label(std::string_view label);
  void add_window(WindowEntry entry);
  bool set_event_handler(WindowId id, std::function<void(const WindowEvent&)> handler);
  bool register_state(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> lookup_state(std::type_index type);

  // Trays are touched on the main thread only.
  std::map<std::string, TrayEntry, std::less<>> trays;

  // PlatformEvents.
  void window_event(WindowId window, const WindowEvent& event) override;
  bool navigation(WindowId window, const std::string& url) override;
  void page_load(WindowId window, const std::string& url, PageLoadEvent event) override;
  PermissionResponse permission(WindowId window, PermissionKind kind) override;
  void page_call(WindowId window, PageCall call, std::function<void(PageReply)> respond) override;
  std::optional<Asset> local_request(const std::string& path) override;
  void tray_event(const TrayIconEvent& event) override;
  void menu_event(const std::string& item_id) override;
  void page_scale(WindowId window, double scale) override;

  // The last scale the window's page reported; any thread, without waiting for the main one.
  std::optional<double> last_page_scale(WindowId id);

 private:
  std::mutex mutex_;  // guards windows_, scales_ and states_
  std::map<WindowId, WindowEntry> windows_;
  std::map<WindowId, double> scales_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

std::string fmt_not_found(std::string_view command);

// The framework's own page script: installs the page side of the command bridge.
std::string_view bridge_script();

// Answers the framework's own commands (those outside the program's handler). False when the
// name is not one of them.
bool answer_core_command(AppCore& core, const PageCall& call,
                         const std::function<void(PageReply)>& respond);

}  // namespace pv::fw
