// The real widget on wine's desktop: the window after set-up, click-through that follows the
// page's hit reports, one look in every input state, and the show-desktop rule with the system's
// own z-order.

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
#include <ostream>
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

// What the screen shows of the widget at two points: on the page's note, and past it where
// only the window's surface lies.
struct Look {
  COLORREF note;
  COLORREF past_note;
  bool operator==(const Look&) const = default;
};

void PrintTo(const Look& look, std::ostream* os) {
  *os << std::hex << "note 0x" << look.note << ", past the note 0x" << look.past_note;
}

Look look_of(HWND hwnd) {
  pump_for(std::chrono::milliseconds(300));  // repainted
  RECT r{};
  GetWindowRect(hwnd, &r);
  return Look{screen_pixel(POINT{r.left + 40, r.top + 40}),
              screen_pixel(POINT{r.left + 40, r.bottom - 10})};
}

// A layered widget is layered only for the mouse: fully opaque, no colour keyed out. The
// attributes follow the style as soon as the window's thread has seen the change.
void expect_layered_for_the_mouse_only(HWND hwnd) {
  ASSERT_TRUE(ex_style(hwnd) & WS_EX_LAYERED);
  COLORREF key = 0;
  BYTE alpha = 0;
  DWORD flags = 0;
  ASSERT_TRUE(pump_until([&] { return GetLayeredWindowAttributes(hwnd, &key, &alpha, &flags); }))
      << "a layered window without attributes is not drawn";
  EXPECT_EQ(flags, static_cast<DWORD>(LWA_ALPHA));
  EXPECT_EQ(alpha, 255);
}

// Wine has no compositor that honours a window's per-pixel alpha: it shows the widget's surface
// (alpha 0, black) as it is, where Windows shows the wallpaper through it. What wine can show is
// asserted: on the display's wallpaper, the screen does not change with the input state, and no
// state keys a colour out.
TEST(WidgetWindow, WithoutPerPixelAlphaOnWineTheWidgetLooksTheSameInEveryInputStateUnkeyed) {
  LiveWidget& widget = live_widget();
  ASSERT_TRUE(widget.setup) << widget.setup.error().message;
  const HWND hwnd = widget.hwnd();
  leave_widget(widget);
  RECT r{};
  GetWindowRect(hwnd, &r);
  ASSERT_GT(r.left, 12);
  EXPECT_EQ(screen_pixel(POINT{r.left - 12, r.top + 40}), kWallpaper) << "the scene's wallpaper";

  // Click-through.
  ASSERT_TRUE(ex_style(hwnd) & WS_EX_TRANSPARENT);
  expect_layered_for_the_mouse_only(hwnd);
  const Look clicking_through = look_of(hwnd);
  EXPECT_EQ(clicking_through.note, RGB(255, 236, 140)) << "the page's note shows";
  EXPECT_NE(clicking_through.past_note, RGB(255, 255, 255)) << "never the engine's white";
  EXPECT_NE(clicking_through.past_note, RGB(1, 0, 1)) << "never a colour key";

  // Interactive after a page hit. The cursor counts as over the widget through the desktop host
  // behind it; once the widget takes the point itself, the host goes, since wine's display keeps
  // a host made after the widget above it (support/scene.hpp).
  const HWND host = desktop_host();
  const POINT over = centre_of(hwnd);
  SetCursorPos(over.x, over.y);
  pump_for(std::chrono::milliseconds(120));
  auto reply =
      widget.page().invoke_as_page(std::string(APP_ORIGIN) + "/", "pv_hit", {{"on", true}});
  ASSERT_TRUE(reply.has_value() && reply->ok);
  ASSERT_TRUE(pump_until([&] { return !(ex_style(hwnd) & WS_EX_LAYERED); }));
  ShowWindow(host, SW_HIDE);
  EXPECT_EQ(look_of(hwnd), clicking_through) << "interactive over a note";
  EXPECT_FALSE(ex_style(hwnd) & WS_EX_LAYERED) << "still interactive";

  leave_widget(widget);
  expect_layered_for_the_mouse_only(hwnd);  // the style came back with its attributes
  EXPECT_EQ(look_of(hwnd), clicking_through) << "click-through once more";

  // Move-and-resize mode: interactive everywhere, on top.
  set_edit(*widget.app, true);
  ASSERT_TRUE(pump_until([&] {
    const LONG_PTR ex = ex_style(hwnd);
    return (ex & WS_EX_TOPMOST) && !(ex & WS_EX_LAYERED);
  }));
  EXPECT_EQ(look_of(hwnd), clicking_through) << "in move-and-resize mode";

  set_edit(*widget.app, false);
  ASSERT_TRUE(pump_until([&] { return (ex_style(hwnd) & WS_EX_TRANSPARENT) != 0; }));
  expect_layered_for_the_mouse_only(hwnd);
  ShowWindow(host, SW_SHOWNA);
  desktop_host_to_bottom();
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

// After "show desktop" the tray's menu takes the foreground for the tray's own window without
// ending it, and the desktop still lies above the widget once that drops it: the widget drops
// once and stays down while the menu is open, instead of going up and down with every check.
struct MenuWatch {
  HWND widget = nullptr;
  HWND tray = nullptr;
  bool topmost = true;
  int band_changes = 0;
  int samples = 0;
  bool tray_in_front = true;
};
MenuWatch g_watch;

TEST(WidgetWindow, AfterShowDesktopTheOpenTrayMenuDropsTheWidgetOnceAndNoMore) {
  LiveWidget& widget = live_widget();
  ASSERT_TRUE(widget.setup) << widget.setup.error().message;
  const HWND hwnd = widget.hwnd();
  const HWND host = desktop_host();
  leave_widget(widget);
  show_desktop();
  ASSERT_TRUE(pump_until([&] { return (ex_style(hwnd) & WS_EX_TOPMOST) != 0; }));

  g_watch = MenuWatch{.widget = hwnd, .tray = widget.backend->tray().window()};
  SetCursorPos(600, 300);
  // The menu's own loop serves this timer: a sample a tick for about seven z-order checks.
  SetTimer(nullptr, 0, 30, [](HWND, UINT, UINT_PTR timer, DWORD) {
    const bool topmost = (ex_style(g_watch.widget) & WS_EX_TOPMOST) != 0;
    if (topmost != g_watch.topmost) ++g_watch.band_changes;
    g_watch.topmost = topmost;
    g_watch.tray_in_front &= GetForegroundWindow() == g_watch.tray;
    if (++g_watch.samples < 60) return;
    KillTimer(nullptr, timer);
    write_screenshot(build_folder() / "widget-after-show-desktop-tray-menu.png");
    EndMenu();
  });
  ASSERT_TRUE(widget.backend->tray().show_tray_menu("main"));
  EXPECT_TRUE(g_watch.tray_in_front) << "the menu's window had the foreground throughout";
  EXPECT_EQ(g_watch.samples, 60);
  EXPECT_FALSE(g_watch.topmost) << "the menu's window is not the desktop: the widget drops";
  EXPECT_EQ(g_watch.band_changes, 1) << "and it is not lifted again while the menu is open";
  EXPECT_TRUE(lies_above(host, hwnd)) << "the desktop is still shown";

  // The menu closed and the desktop has the foreground again: the widget comes back up.
  SetForegroundWindow(host);
  EXPECT_TRUE(pump_until([&] { return (ex_style(hwnd) & WS_EX_TOPMOST) != 0; }));

  // Back to an ordinary desktop for the tests after this one in the same process.
  desktop_host_to_bottom();
  const HWND other = open_other_window();
  EXPECT_TRUE(pump_until([&] { return !(ex_style(hwnd) & WS_EX_TOPMOST); }));
  DestroyWindow(other);
}

}  // namespace
}  // namespace pv::test
