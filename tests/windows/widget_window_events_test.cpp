// The framework's Windows backend under a plain application: its message loop serves work from
// other threads and ends on request, and the window's events reach the window's handler.

// The host's headers come before <windows.h>, whose macros would rewrite their constants.
// clang-format off
#include "app-config/app_context.hpp"
#include "support/live_widget.hpp"

#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

namespace pv::test {
namespace {

struct PlainApp {
  std::shared_ptr<windows::Backend> backend = windows::make_backend(std::make_shared<SimEngine>());
  fw::App app = build();

  fw::App build() {
    auto context = build_app_context();
    auto built = fw::build_application(fw::application_builder(backend), std::move(*context));
    return std::move(*built);
  }
  fw::WebWindow window(std::string label) {
    fw::WindowSettings settings;
    settings.label = std::move(label);
    settings.visible = false;
    settings.decorations = false;
    settings.inner_width = 300;
    settings.inner_height = 200;
    auto made = fw::create_web_window(app, settings);
    if (!made) throw std::runtime_error(made.error().message);
    return *made;
  }
};

TEST(WidgetBackend, TheMessageLoopAnswersAnotherThreadsQueriesAndEndsWithTheRequestedCode) {
  use_real_api();
  PlainApp plain;
  const fw::WebWindow window = plain.window("loop");
  ASSERT_TRUE(fw::set_window_position(window, {40, 50}));
  fw::Result<fw::PhysicalPosition> seen = fw::fail("not asked");
  std::thread other([&] {
    seen = fw::get_outer_position(window);  // waits for the main thread's loop
    fw::exit_app(plain.app, 7);
  });
  const int code = plain.backend->run(plain.app.loop());
  other.join();
  EXPECT_EQ(code, 7);
  ASSERT_TRUE(seen.has_value()) << seen.error().message;
  EXPECT_EQ(*seen, (fw::PhysicalPosition{40, 50}));
}

TEST(WidgetBackend, WindowEventsReachTheWindowsHandlerOnTheMainThread) {
  use_real_api();
  PlainApp plain;
  const fw::WebWindow window = plain.window("events");
  std::vector<fw::WindowEvent> events;
  std::vector<bool> on_main;
  ASSERT_TRUE(fw::set_window_event_handler(window, [&](const fw::WindowEvent& event) {
    events.push_back(event);
    on_main.push_back(plain.app.loop().is_main_thread());
  }));
  const auto kinds = [&] {
    std::vector<fw::WindowEventKind> out;
    for (const auto& event : events) out.push_back(event.kind);
    return out;
  };
  const auto has = [&](fw::WindowEventKind kind) {
    const auto list = kinds();
    return std::find(list.begin(), list.end(), kind) != list.end();
  };

  ASSERT_TRUE(fw::set_window_position(window, {120, 80}));
  ASSERT_TRUE(fw::set_window_size(window, {321, 234}));
  ASSERT_TRUE(pump_until([&] { return has(fw::WindowEventKind::Resized); }));
  EXPECT_TRUE(has(fw::WindowEventKind::Moved));
  for (const auto& event : events) {
    if (event.kind == fw::WindowEventKind::Moved) {
      EXPECT_EQ(event.position, (fw::PhysicalPosition{120, 80}));
    } else if (event.kind == fw::WindowEventKind::Resized) {
      EXPECT_EQ(event.size, (fw::PhysicalSize{321, 234}));
    }
  }

  const HWND hwnd = reinterpret_cast<HWND>(*fw::get_window_handle(window));
  ASSERT_TRUE(fw::show_window(window));
  SetForegroundWindow(hwnd);
  EXPECT_TRUE(pump_until([&] { return has(fw::WindowEventKind::FocusGained); }));

  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(pump_until([&] { return has(fw::WindowEventKind::Destroyed); }));
  const auto list = kinds();
  const auto close = std::find(list.begin(), list.end(), fw::WindowEventKind::CloseRequested);
  const auto gone = std::find(list.begin(), list.end(), fw::WindowEventKind::Destroyed);
  EXPECT_LT(close, gone) << "the close request comes before the window goes";
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(fw::find_window_by_label(plain.app, "events").has_value());
  EXPECT_EQ(std::count(on_main.begin(), on_main.end(), false), 0);
}

}  // namespace
}  // namespace pv::test
