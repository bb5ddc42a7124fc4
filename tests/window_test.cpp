// The widget window after set-up: where it is, how it looks to the desktop, what it loads, and
// which failures of its steps stop set-up.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app-config/app_context.hpp"
#include "support/fixture.hpp"

namespace pv::test {
namespace {

using WindowTest = WidgetTest;

constexpr std::uint32_t CLICK_THROUGH_STYLE =
    win::WS_EX_TOOLWINDOW | win::WS_EX_LAYERED | win::WS_EX_TRANSPARENT;

// Where the widget lands by default on the sim's 1920 x 1080 monitor (work area 1920 x 1040).
constexpr win::RECT DEFAULT_RECT{1276, 24, 1896, 1016};

bool same_rect(const std::optional<win::RECT>& a, const win::RECT& b) {
  return a && a->left == b.left && a->top == b.top && a->right == b.right && a->bottom == b.bottom;
}

// Top-level windows that are neither the desktop's own nor invisible, top first.
std::vector<win::HWND> stack_of(sim::Desktop& desktop, win::HWND widget, win::HWND other) {
  std::vector<win::HWND> out;
  for (win::HWND h : desktop.z_order()) {
    if (h == widget || h == other) out.push_back(h);
  }
  return out;
}

TEST_F(WindowTest, AfterSetUpWidgetIsVisibleClickThroughToolWindowAtTheBottom) {
  sim::WindowSpec editor;
  editor.class_name = u"Notepad";
  editor.rect = {0, 0, 800, 600};
  const win::HWND other = desktop->add_window(editor);
  desktop->set_foreground(other);
  ASSERT_TRUE(start().has_value());

  const win::HWND widget = hwnd();
  ASSERT_NE(widget, 0u);
  EXPECT_TRUE(desktop->is_visible(widget));
  EXPECT_EQ(desktop->ex_style(widget) & (CLICK_THROUGH_STYLE | win::WS_EX_APPWINDOW),
            CLICK_THROUGH_STYLE);
  EXPECT_TRUE(same_rect(desktop->window_rect(widget), DEFAULT_RECT));
  EXPECT_EQ(stack_of(*desktop, widget, other), (std::vector<win::HWND>{other, widget}));
  const std::vector<win::HWND> z = desktop->z_order();
  for (auto below = std::find(z.begin(), z.end(), widget) + 1; below < z.end(); ++below) {
    EXPECT_TRUE(is_desktop_class(*below)) << "only the desktop lies below the widget";
  }
  EXPECT_FALSE(desktop->is_topmost(widget));
  EXPECT_EQ(desktop->foreground(), other) << "the widget takes no focus when it appears";

  // A click on the widget goes through to the desktop behind it.
  const win::HWND clicked = desktop->click({1500, 500});
  EXPECT_NE(clicked, widget);
  EXPECT_TRUE(is_desktop_class(clicked));
  EXPECT_TRUE(view().page_clicks().empty());
}

TEST_F(WindowTest, WindowAndWebViewAreCreatedAsTheWidgetNeedsThem) {
  ASSERT_TRUE(start().has_value());
  const fw::NativeWindowSpec created = view().created_with();
  EXPECT_EQ(created.label, "main");
  EXPECT_EQ(created.title, "Pinvale");
  EXPECT_EQ(created.inner_width, 620);
  EXPECT_EQ(created.inner_height, 800);
  EXPECT_TRUE(created.resizable);
  EXPECT_FALSE(created.visible) << "created hidden, shown once placed";
  EXPECT_TRUE(created.transparent);
  EXPECT_FALSE(created.decorations);
  EXPECT_FALSE(created.focused);
  EXPECT_TRUE(created.skip_taskbar);
  EXPECT_FALSE(created.shadow);
  EXPECT_TRUE(created.webview_transparent);
  EXPECT_FALSE(created.webview_focus);
  EXPECT_EQ(created.profile_folder, local() / "com.corrow.pinvale.desktop");
  EXPECT_EQ(created.engine_arguments,
            std::vector<std::string>{"--disable-features=msWebOOUI,msPdfOOUI,"
                                     "msSmartScreenProtection "
                                     "--autoplay-policy=no-user-gesture-required"});
  ASSERT_TRUE(created.icon.has_value()) << "the window gets the application's default icon";
  EXPECT_EQ(*created.icon, app().context().default_icon);
}

TEST_F(WindowTest, FirstPageIsTheLocalRootWithThePageScriptOnce) {
  ASSERT_TRUE(start().has_value());
  EXPECT_EQ(view().current_url(), "http://pinvale.localhost/");

  const std::vector<fw::InitScript> scripts = view().init_scripts();
  ASSERT_FALSE(scripts.empty());
  const auto ours = std::count_if(scripts.begin(), scripts.end(), [](const fw::InitScript& s) {
    return s.source == page_script();
  });
  EXPECT_EQ(ours, 1);
  EXPECT_EQ(scripts.back().source, page_script()) << "after the framework's own scripts";
  EXPECT_TRUE(scripts.back().main_frame_only);
  EXPECT_TRUE(std::filesystem::is_directory(local() / "com.corrow.pinvale.desktop"))
      << "the profile folder is settled in the local app folder";
}

TEST_F(WindowTest, HooksAndEventsReachTheHost) {
  ASSERT_TRUE(start().has_value());
  const fw::WebWindow window = *main_window(app());

  EXPECT_FALSE(view().navigate("https://elsewhere.example/page"));
  EXPECT_FALSE(desktop->shell_runs().empty()) << "a refused link opens outside";
  EXPECT_EQ(view().request_permission(fw::PermissionKind::Notifications),
            on_permission_request(window, fw::PermissionKind::Notifications));

  state().edit.exchange(true);
  view().clear_evaluated();
  ASSERT_TRUE(view().reload());
  desktop->settle();
  const auto after_load = view().evaluated_scripts();
  EXPECT_NE(std::find(after_load.begin(), after_load.end(), "window.__pv&&__pv.setEdit(true)"),
            after_load.end());

  // A move in move-and-resize mode settles the toolbar side: the window listens to its events.
  view().clear_evaluated();
  ASSERT_TRUE(fw::set_window_position(window, {10, 10}).has_value());
  desktop->settle();
  EXPECT_EQ(view().evaluated_scripts(),
            (std::vector<std::string>{"window.__pv&&__pv.setBar('left')"}));
}

TEST_F(WindowTest, WindowIsPlacedWhileStillHidden) {
  desktop->faults().show_window.fail_always();
  EXPECT_FALSE(start().has_value()) << "a window that cannot be shown stops set-up";
  const win::HWND widget = view().hwnd();
  EXPECT_FALSE(desktop->is_visible(widget));
  EXPECT_TRUE(same_rect(desktop->window_rect(widget), DEFAULT_RECT));
  EXPECT_EQ(desktop->ex_style(widget) & CLICK_THROUGH_STYLE, CLICK_THROUGH_STYLE);
}

TEST_F(WindowTest, PlacementFailuresDoNotStopSetUp) {
  desktop->faults().monitor_query.fail_always();
  desktop->faults().set_position.fail_always();
  desktop->faults().set_size.fail_always();
  desktop->faults().eval_script.fail_always();
  ASSERT_TRUE(start().has_value());
  EXPECT_TRUE(desktop->is_visible(hwnd()));
  EXPECT_EQ(desktop->ex_style(hwnd()) & CLICK_THROUGH_STYLE, CLICK_THROUGH_STYLE);
  EXPECT_TRUE(desktop->tray().has_value());
}

TEST_F(WindowTest, MissingHandleStopsSetUpBeforeTheWindowIsTouched) {
  desktop->faults().window_handle.fail_always();
  EXPECT_FALSE(start().has_value());
  EXPECT_EQ(state().hwnd.load(), 0u);
  const win::HWND widget = view().hwnd();
  EXPECT_FALSE(desktop->is_visible(widget));
  EXPECT_EQ(desktop->ex_style(widget) & win::WS_EX_TOOLWINDOW, 0u);
  EXPECT_FALSE(CLICK_THROUGH.load());
}

}  // namespace
}  // namespace pv::test
