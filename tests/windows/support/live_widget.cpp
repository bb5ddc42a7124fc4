#include "support/live_widget.hpp"

#include <fstream>
#include <stdexcept>

#include "app-config/app_context.hpp"
#include "platform/winapi/real_winapi.hpp"
#include "platform/windows/system.hpp"

namespace pv::test {
namespace {

LiveWidget* g_widget = nullptr;

// Sees each message sent to this thread's windows: the widget's rectangle at its first showing.
LRESULT CALLBACK watch_show(int code, WPARAM wparam, LPARAM lparam) {
  const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lparam);
  if (code == HC_ACTION && g_widget != nullptr && sent->message == WM_SHOWWINDOW &&
      sent->wParam != FALSE && !g_widget->first_shown) {
    wchar_t name[32] = {};
    GetClassNameW(sent->hwnd, name, 32);
    if (std::wstring_view(name) == L"PvWebWindow") {
      RECT r{};
      GetWindowRect(sent->hwnd, &r);
      g_widget->first_shown = r;
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

}  // namespace

AppState& LiveWidget::state() {
  auto found = fw::lookup_state<AppState>(*app);
  if (!found) throw std::logic_error("no AppState: set-up did not run");
  return *found;
}

HWND LiveWidget::hwnd() {
  return reinterpret_cast<HWND>(state().hwnd.load());
}

sim::SimWebView LiveWidget::page() {
  auto found = engine->desktop().web_view("main");
  if (!found) throw std::logic_error("no web view \"main\"");
  return *found;
}

std::filesystem::path live_config_file() {
  auto context = build_app_context();
  auto roaming = windows::roaming_folder();
  if (!context || !roaming) return {};
  return *roaming / context->app_identifier / "config.json";
}

void use_real_api() {
  static const std::unique_ptr<win::WinApi> real = win::make_real_api();
  win::install_api(real.get());
}

fw::App build_widget_app(std::shared_ptr<fw::Platform> platform) {
  fw::Builder builder = fw::application_builder(std::move(platform));
  fw::register_autostart_facility(builder, {});
  fw::set_command_handler(builder, handle_command);
  fw::set_setup_hook(builder, setup_app);
  auto context = build_app_context();
  if (!context) throw std::runtime_error("context: " + context.error());
  auto built = fw::build_application(std::move(builder), std::move(*context));
  if (!built) throw std::runtime_error("build: " + built.error().message);
  return std::move(*built);
}

LiveWidget& live_widget(std::string_view config) {
  static LiveWidget widget;
  if (widget.app) return widget;
  use_real_api();

  const auto config_file = live_config_file();
  std::filesystem::create_directories(config_file.parent_path());
  std::ofstream(config_file, std::ios::binary | std::ios::trunc) << config;

  widget.engine = std::make_shared<SimEngine>();
  widget.backend = windows::make_backend(widget.engine);
  widget.app.emplace(build_widget_app(widget.backend));

  g_widget = &widget;
  HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, watch_show, nullptr, GetCurrentThreadId());
  widget.setup = fw::start_application(*widget.app);
  if (hook != nullptr) UnhookWindowsHookEx(hook);
  pump_for(std::chrono::milliseconds(100));  // the first page and the window's events
  return widget;
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

void pump_for(std::chrono::milliseconds duration) {
  pump_until([] { return false; }, duration);
}

int visible_windows_below(HWND hwnd) {
  int count = 0;
  for (HWND h = GetWindow(hwnd, GW_HWNDNEXT); h != nullptr; h = GetWindow(h, GW_HWNDNEXT)) {
    if (IsWindowVisible(h)) ++count;
  }
  return count;
}

bool lies_above(HWND upper, HWND lower) {
  for (HWND h = GetWindow(lower, GW_HWNDPREV); h != nullptr; h = GetWindow(h, GW_HWNDPREV)) {
    if (h == upper) return true;
  }
  return false;
}

}  // namespace pv::test
