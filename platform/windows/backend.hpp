#pragma once
// The framework's platform on Windows.
//
//   loop       run: GetMessageW / DispatchMessageW on the main thread; work handed over from
//              other threads wakes it through a message to a message-only window, and waits
//              while a window's web view is being created (its engine answers meanwhile)
//   windows    create_window (our own class, hidden, frameless, transparent per pixel through
//              the desktop compositor when asked, tool window when it skips the taskbar, never
//              activated), window_handle, show_window, eval_script (through the web engine),
//              geometry, OS move and resize drags, events
//   monitors   monitors, primary_monitor, current_monitor (per-monitor DPI)
//   tray       TrayHost (tray.hpp)
//   system     shell.hpp, run_entry.hpp, system.hpp, GetModuleFileNameW
//
// Threads: everything but `sleep` and the loop's wake-up runs on the main thread, the thread that
// called `attach` and that owns every window made here. Window events are posted to the loop, so
// the framework sees them after the Windows call that caused them has returned, as on the
// simulated desktop.

#include <windows.h>

#include <atomic>
#include <map>
#include <memory>

#include "platform/framework/platform.hpp"
#include "platform/windows/tray.hpp"
#include "platform/windows/web_engine.hpp"

namespace pv::windows {

class Backend final : public fw::Platform {
 public:
  explicit Backend(std::shared_ptr<WebEngine> engine);
  ~Backend() override;
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  TrayHost& tray() { return tray_; }
  HWND wake_window() const;

  void attach(fw::PlatformEvents& events, fw::EventLoop& loop) override;
  int run(fw::EventLoop& loop) override;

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
  std::unique_ptr<fw::StartupEntryStore> startup_entry(const fw::StartupEntrySpec& entry) override;
  void sleep(std::chrono::nanoseconds duration) override;

 private:
  struct Window;
  struct Wake;

  Window* find(fw::WindowId id);
  fw::Result<HWND> hwnd_of(fw::WindowId id);
  void raise(fw::WindowId id, fw::WindowEvent event);
  LRESULT window_message(Window& window, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  fw::Status os_drag(fw::WindowId id, WPARAM hit);
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK wake_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  std::shared_ptr<WebEngine> engine_;
  fw::PlatformEvents* events_ = nullptr;
  fw::EventLoop* loop_ = nullptr;
  std::shared_ptr<Wake> wake_;
  TrayHost tray_;
  std::map<fw::WindowId, std::unique_ptr<Window>> windows_;
  fw::WindowId next_id_ = 1;
};

// The program's platform: this backend on the given engine.
std::shared_ptr<Backend> make_backend(std::shared_ptr<WebEngine> engine);

}  // namespace pv::windows
