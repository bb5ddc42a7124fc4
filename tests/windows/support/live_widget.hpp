#pragma once
// The real widget in this test process: the host's set-up on the Windows backend, the real
// Windows API layer, and the simulated web-view model as the engine. One widget per process
// (its cursor loop and process-wide flags live until the process ends), made by the first test
// that asks; the test thread is the main thread. No single-instance guard: the scenarios of a
// second launch start the program itself.

// The host's Windows API interface names the constants that <windows.h> defines as macros: it
// comes first.
// clang-format off
#include "host.hpp"
#include "support/sim_engine.hpp"

#include <windows.h>
// clang-format on

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "platform/windows/backend.hpp"

namespace pv::test {

struct LiveWidget {
  std::shared_ptr<SimEngine> engine;
  std::shared_ptr<windows::Backend> backend;
  std::optional<fw::App> app;
  fw::Status setup;
  // The window's rectangle when it was first shown; none until then.
  std::optional<RECT> first_shown;

  AppState& state();
  HWND hwnd();
  sim::SimWebView page();
};

// The real Windows API layer as the host's, for this process.
void use_real_api();
// The host's application on `platform` as `main` assembles it, less the single-instance guard;
// set-up has not run.
fw::App build_widget_app(std::shared_ptr<fw::Platform> platform);

// The settings folder's "config.json" as the widget finds it (under the roaming folder).
std::filesystem::path live_config_file();

// Builds and sets up the widget once, with `config` as its settings file (written first).
LiveWidget& live_widget(std::string_view config = R"({"lang": "vi", "autostart": false})");

// Serves this thread's messages until `done` answers true or `timeout` passes.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));
void pump_for(std::chrono::milliseconds duration);

// Top-level windows below `hwnd` in the z-order that are visible.
int visible_windows_below(HWND hwnd);
// Whether `upper` lies above `lower` among the top-level windows.
bool lies_above(HWND upper, HWND lower);

}  // namespace pv::test
