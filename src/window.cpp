// The widget window: one frameless, transparent, hidden-at-first window with its web view, made
// a click-through tool window, placed while still hidden, then shown at the bottom of the stack.

#include <memory>
#include <string>
#include <utility>

#include "host.hpp"

namespace pv {
namespace {

fw::WindowSettings widget_window_settings(const fw::App& app) {
  fw::WindowSettings s;
  s.label = "main";
  s.title = "Pinvale";
  s.inner_width = 620;
  s.inner_height = 800;
  s.resizable = true;
  s.visible = false;  // shown only once placed
  s.transparent = true;
  s.decorations = false;
  s.focused = false;
  s.skip_taskbar = true;
  s.shadow = false;

  s.app_page = "index.html";
  s.webview_transparent = true;
  s.webview_focus = false;
  s.init_scripts = {fw::InitScript{std::string(page_script()), true}};
  s.profile_folder = std::nullopt;  // the framework settles it in the local app folder

  // The hooks live inside the application; a weak handle keeps them from holding it alive.
  std::weak_ptr<fw::AppCore> weak = app.shared();
  s.hooks.navigation = [weak](const fw::Url& url) {
    const auto core = weak.lock();
    return core && check_navigation(fw::App(core), url);
  };
  s.hooks.page_load = on_page_loaded;
  s.hooks.permission = on_permission_request;
  return s;
}

}  // namespace

fw::Status create_widget_window(fw::App& app, AppState& state) {
  auto window = fw::create_web_window(app, widget_window_settings(app));
  if (!window) return std::unexpected(std::move(window.error()));

  auto handle = fw::get_window_handle(*window);
  if (!handle) return std::unexpected(std::move(handle.error()));
  const win::HWND hwnd = *handle;
  state.hwnd.exchange(hwnd);

  win::WinApi& w = win::api();
  (void)w.SetWindowSubclass(hwnd, &widget_subclass_proc, SUBCLASS_ID, 0);

  // First a plain tool window, then click-through: the flag goes before the call it governs.
  apply_ex_style(hwnd);
  CLICK_THROUGH.exchange(true);
  apply_ex_style(hwnd);

  std::weak_ptr<fw::AppCore> weak = app.shared();
  (void)fw::set_window_event_handler(*window, [weak](const fw::WindowEvent& event) {
    if (const auto core = weak.lock()) on_widget_event(fw::App(core), event);
  });

  place_window(app);

  if (auto shown = fw::show_window(*window); !shown) return shown;

  TOPMOST.exchange(false);
  (void)w.SetWindowPos(
      hwnd, win::HWND_BOTTOM, 0, 0, 0, 0,
      win::SWP_NOSIZE | win::SWP_NOMOVE | win::SWP_NOACTIVATE | win::SWP_ASYNCWINDOWPOS);
  return {};
}

}  // namespace pv
