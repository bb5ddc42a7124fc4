// The real widget on wine's desktop: the window after set-up, click-through that follows the
// page's hit reports, and the show-desktop rule with the system's own z-order.

// The host's headers come before <windows.h>, whose macros would rewrite their constants.
// clang-format off
#include "placement.hpp"
#include "pv/hosts.hpp"
#include "support/live_widget.hpp"
#include "support/scene.hpp"

#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace pv::test {
namespace {

LONG_PTR ex_style(HWND hwnd) {
  return GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
}

POINT centre_of(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

HWND root_at(POINT point) {
  return GetAncestor(WindowFromPoint(point), GA_ROOT);
}

// Takes the cursor off the widget and waits until the widget lets the mouse through again.
void leave_widget(LiveWidget& widget) {
  SetCursorPos(1, 1);
  pump_until([&] { return (ex_style(widget.hwnd()) & WS_EX_TRANSPARENT) != 0; });
}

TEST(WidgetWindow, AfterSetUpALayeredClickThroughToolWindowAtTheBottomPlacedBeforeItWasShown) {
  LiveWidget& widget = live_widget();
  ASSERT_TRUE(widget.setup) << widget.setup.error().message;
  const HWND hwnd = widget.hwnd();
  ASSERT_NE(hwnd, nullptr);

  EXPECT_TRUE(IsWindowVisible(hwnd));
  const LONG_PTR ex = ex_style(hwnd);
  EXPECT_TRUE(ex & WS_EX_LAYERED);
  EXPECT_TRUE(ex & WS_EX_TRANSPARENT);
  EXPECT_TRUE(ex & WS_EX_TOOLWINDOW) << "a tool window has no taskbar button";
  EXPECT_FALSE(ex & WS_EX_APPWINDOW);
  EXPECT_FALSE(ex & WS_EX_TOPMOST);
  EXPECT_FALSE(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CAPTION);
  EXPECT_NE(GetForegroundWindow(), hwnd) << "the widget must never be activated";
  EXPECT_NE(SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0), 0) << "the window carries the icon";
  EXPECT_EQ(visible_windows_below(hwnd), 0) << "the widget lies below every visible window";

  // The default place on the primary monitor's work area, before the first showing.
  auto window = main_window(*widget.app);
  ASSERT_TRUE(window.has_value());
  auto primary = fw::get_primary_monitor(*window);
  ASSERT_TRUE(primary && *primary);
  const placement::PhysicalRect expected =
      placement::physical_rect(placement::default_rect(**primary), **primary);
  ASSERT_TRUE(widget.first_shown.has_value());
  const RECT shown = *widget.first_shown;
  EXPECT_EQ(shown.left, expected.x);
  EXPECT_EQ(shown.top, expected.y);
  EXPECT_EQ(shown.right - shown.left, static_cast<LONG>(expected.width));
  EXPECT_EQ(shown.bottom - shown.top, static_cast<LONG>(expected.height));
  const fw::WorkArea work = (*primary)->work_area;
  EXPECT_GE(shown.left, work.position.x);
  EXPECT_LE(shown.right, work.position.x + static_cast<LONG>(work.size.width));
  EXPECT_GE(shown.top, work.position.y);
  EXPECT_LE(shown.bottom, work.position.y + static_cast<LONG>(work.size.height));
}

int widget_windows_of_this_thread() {
  int count = 0;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND hwnd, LPARAM data) -> BOOL {
        wchar_t name[32] = {};
        GetClassNameW(hwnd, name, 32);
        if (std::wstring_view(name) == L"PvWebWindow") ++*reinterpret_cast<int*>(data);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&count));
  return count;
}

TEST(WidgetWindow, AWebViewThatCannotBeCreatedFailsSetUpAndLeavesNoWindowBehind) {
  use_real_api();
  auto engine = std::make_shared<SimEngine>();
  engine->desktop().faults().create_window.fail_next();
  fw::App app = build_widget_app(windows::make_backend(engine));
  const int before = widget_windows_of_this_thread();
  auto setup = fw::start_application(app);
  ASSERT_FALSE(setup.has_value());
  EXPECT_EQ(setup.error().message, "the window cannot be created");
  EXPECT_EQ(widget_windows_of_this_thread(), before) << "the half-made window is destroyed";
  EXPECT_FALSE(main_window(app).has_value());
}

TEST(WidgetWindow, PointsPassThroughToTheDesktopUntilThePageReportsAHit) {
  LiveWidget& widget = live_widget();
  ASSERT_TRUE(widget.setup) << widget.setup.error().message;
  const HWND hwnd = widget.hwnd();
  const HWND host = desktop_host();  // below the widget, as the desktop lies
  ASSERT_TRUE(lies_above(hwnd, host));
  const POINT over = centre_of(hwnd);
  SetCursorPos(over.x, over.y);
  pump_for(std::chrono::milliseconds(120));  // a few cursor-loop ticks over the widget

  EXPECT_EQ(root_at(over), host) << "the click-through widget lets the point reach the desktop";

  const std::string page_url = std::string(APP_ORIGIN) + "/";
  auto reply = widget.page().invoke_as_page(page_url, "pv_hit", {{"on", true}});
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->ok) << reply->value.dump();
  EXPECT_TRUE(pump_until([&] { return root_at(over) == hwnd; }))
      << "after the hit and a tick the widget takes the point";
  EXPECT_FALSE(ex_style(hwnd) & WS_EX_TRANSPARENT);

  leave_widget(widget);
  EXPECT_EQ(root_at(over), host) << "leaving the widget lets points through again";
}

// The test engine renders at the real window's monitor scale times the sim's text size, and says
// so when either changes; the cursor loop turns cursor offsets into page points by that scale.
TEST(WidgetWindow, PagePointsFollowTheScaleTheWebViewReports) {
  LiveWidget& widget = live_widget();
  ASSERT_TRUE(widget.setup) << widget.setup.error().message;
  const auto window = main_window(*widget.app);
  ASSERT_TRUE(window.has_value());
  const double monitor = GetDpiForWindow(widget.hwnd()) / 96.0;
  EXPECT_TRUE(pump_until([&] { return fw::page_scale(*window) == monitor; }))
      << "the scale the web view had when it was made";

  widget.engine->desktop().set_text_scale(1.25);
  EXPECT_TRUE(pump_until([&] { return fw::page_scale(*window) == monitor * 1.25; }));
  // The click-through widget lets the point reach the desktop behind it, which counts as over it.
  ASSERT_TRUE(lies_above(widget.hwnd(), desktop_host()));
  RECT rect{};
  GetWindowRect(widget.hwnd(), &rect);
  widget.page().clear_evaluated();
  SetCursorPos(rect.left + static_cast<int>(125 * monitor),
               rect.top + static_cast<int>(50 * monitor));
  const std::string expected = "window.__pv&&__pv.at(100,40)";
  EXPECT_TRUE(pump_until([&] {
    const auto sent = widget.page().evaluated_scripts();
    return std::find(sent.begin(), sent.end(), expected) != sent.end();
  })) << "125 by 50 physical pixels at 125 % text are 100 by 40 page pixels; sent: "
      << testing::PrintToString(widget.page().evaluated_scripts());

  widget.engine->desktop().set_text_scale(1.0);
  EXPECT_TRUE(pump_until([&] { return fw::page_scale(*window) == monitor; }));
  leave_widget(widget);
}

TEST(WidgetWindow, ShownDesktopLiftsTheWidgetAndAnotherActiveWindowDropsIt) {
  LiveWidget& widget = live_widget();
  ASSERT_TRUE(widget.setup) << widget.setup.error().message;
  const HWND hwnd = widget.hwnd();
  const HWND host = desktop_host();
  leave_widget(widget);
  ASSERT_FALSE(ex_style(hwnd) & WS_EX_TOPMOST);

  show_desktop();
  ASSERT_TRUE(lies_above(host, hwnd));
  EXPECT_TRUE(pump_until([&] { return lies_above(hwnd, host); }))
      << "an eighth tick lifts the widget over the shown desktop";
  EXPECT_TRUE(ex_style(hwnd) & WS_EX_TOPMOST);

  // The user activates another window; the shell sends the desktop back down.
  desktop_host_to_bottom();
  const HWND other = open_other_window();
  EXPECT_TRUE(pump_until([&] { return !(ex_style(hwnd) & WS_EX_TOPMOST); }))
      << "another active window drops the widget back";
  desktop_host_to_bottom();  // the shell keeps the desktop at the very bottom
  EXPECT_TRUE(lies_above(other, hwnd));
  pump_for(std::chrono::milliseconds(500));  // two more z-order ticks
  EXPECT_FALSE(ex_style(hwnd) & WS_EX_TOPMOST) << "nothing lifts it again";
  EXPECT_TRUE(lies_above(other, hwnd));
  DestroyWindow(other);
}

}  // namespace
}  // namespace pv::test
