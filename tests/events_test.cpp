// Window events of the widget and later launches of the program, on the simulated desktop.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "host.hpp"
#include "support/fixture.hpp"

namespace pv {
namespace {

class EventsTest : public test::WidgetTest {
 protected:
  // A window of another program, above the widget.
  win::HWND add_other_window() {
    return desktop->add_window(
        {.class_name = u"Notepad", .title = u"notes.txt", .rect = {100, 100, 900, 700}});
  }

  bool above(win::HWND upper, win::HWND lower) {
    const auto order = desktop->z_order();
    const auto u = std::ranges::find(order, upper);
    const auto l = std::ranges::find(order, lower);
    return u != order.end() && l != order.end() && u < l;
  }

  // The toolbar sides sent to the page, in order.
  std::vector<std::string> bar_calls() {
    std::vector<std::string> calls;
    for (const std::string& script : view().evaluated_scripts()) {
      if (script.starts_with("window.__pv&&__pv.setBar(")) calls.push_back(script);
    }
    return calls;
  }

  void move_to(std::int32_t x, std::int32_t y) {
    auto window = fw::find_window_by_label(app(), "main");
    ASSERT_TRUE(window);
    ASSERT_TRUE(fw::set_window_position(*window, {x, y}));
    desktop->settle();
  }
};

// ---- Focus loss --------------------------------------------------------------------------------

struct FocusCase {
  bool edit;
  bool peek;  // brought to the front by a plain later launch
  bool stays_up;
  friend void PrintTo(const FocusCase& c, std::ostream* out) {
    *out << "edit " << c.edit << ", peek " << c.peek;
  }
};

class FocusTest : public EventsTest, public ::testing::WithParamInterface<FocusCase> {};

TEST_P(FocusTest, FocusLossDropsAPeekingWidgetOutsideTheMode) {
  const FocusCase& c = GetParam();
  ASSERT_TRUE(start());
  const win::HWND other = add_other_window();
  if (c.edit) set_edit(app(), true);
  if (c.peek) on_second_launch(app(), {}, "");
  desktop->settle();
  ASSERT_TRUE(above(hwnd(), other));

  desktop->set_foreground(hwnd());
  desktop->set_foreground(other);
  desktop->settle();

  EXPECT_EQ(above(hwnd(), other), c.stays_up);
  EXPECT_EQ(desktop->is_topmost(hwnd()), c.stays_up);
  // In the mode the widget stays brought to the front until the mode ends.
  EXPECT_EQ(state().brought_front.load(), c.peek && c.edit);
}

INSTANTIATE_TEST_SUITE_P(Cases, FocusTest,
                         ::testing::Values(FocusCase{false, true, false},
                                           FocusCase{true, true, true},
                                           FocusCase{true, false, true}));

// ---- Moves -------------------------------------------------------------------------------------

TEST_F(EventsTest, MovesResettleTheToolbarSideOnlyInTheMode) {
  ASSERT_TRUE(start());
  view().clear_evaluated();
  move_to(10, 10);
  move_to(1200, 10);
  EXPECT_TRUE(bar_calls().empty());

  set_edit(app(), true);
  view().clear_evaluated();
  move_to(10, 10);
  move_to(1200, 10);
  EXPECT_EQ(bar_calls(), (std::vector<std::string>{"window.__pv&&__pv.setBar('left')",
                                                   "window.__pv&&__pv.setBar('right')"}));
}

// ---- Later launches ----------------------------------------------------------------------------

struct LaunchCase {
  std::vector<std::string> args;
  bool edit;  // else brought to the front
  friend void PrintTo(const LaunchCase& c, std::ostream* out) {
    for (const auto& arg : c.args) *out << "[" << arg << "]";
  }
};

class LaunchTest : public EventsTest, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(LaunchTest, EditSwitchEntersTheModeAnythingElseBringsToFront) {
  const LaunchCase& c = GetParam();
  ASSERT_TRUE(start());
  const win::HWND other = add_other_window();
  ASSERT_TRUE(above(other, hwnd()));

  on_second_launch(app(), c.args, "C:\\Users\\someone");
  desktop->settle();

  EXPECT_EQ(state().edit.load(), c.edit);
  EXPECT_EQ(state().brought_front.load(), !c.edit);
  EXPECT_TRUE(above(hwnd(), other));
  EXPECT_TRUE(desktop->is_topmost(hwnd()));
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, LaunchTest,
    ::testing::Values(LaunchCase{{"--edit"}, true},
                      LaunchCase{{"C:\\Pinvale\\PinvaleWidget.exe", "--edit"}, true},
                      LaunchCase{{"--edit", "--edit"}, true}, LaunchCase{{"--EDIT"}, false},
                      LaunchCase{{"--edit=1"}, false}, LaunchCase{{" --edit"}, false},
                      LaunchCase{{"--edit "}, false}, LaunchCase{{"-edit"}, false},
                      LaunchCase{{"C:\\Pinvale\\PinvaleWidget.exe"}, false},
                      LaunchCase{{}, false}));

// Alt+F4 on the active widget, or the system closing it: without a window nothing is left to show,
// so the application ends, and its icon goes with it.
TEST_F(EventsTest, TheLastWindowGoneEndsTheApplicationWithCodeZero) {
  ASSERT_TRUE(start().has_value());
  EXPECT_FALSE(app().loop().exit_code().has_value());
  desktop->destroy_window(hwnd());
  EXPECT_EQ(app().loop().exit_code(), std::optional<int>(0));
  ASSERT_TRUE(desktop->tray("main").has_value());
  EXPECT_EQ(fw::serve_application(app()), 0);
  EXPECT_FALSE(desktop->tray("main").has_value());
}

TEST_F(EventsTest, LaunchBeforeSetUpIsIgnored) {
  build();
  on_second_launch(app(), {"--edit"}, "");
  on_second_launch(app(), {}, "");
  EXPECT_FALSE(fw::lookup_state<AppState>(app()));
  EXPECT_FALSE(desktop->web_view("main"));

  ASSERT_TRUE(start());
  EXPECT_FALSE(state().edit.load());
  EXPECT_FALSE(state().brought_front.load());
  EXPECT_FALSE(desktop->is_topmost(hwnd()));
}

}  // namespace
}  // namespace pv
