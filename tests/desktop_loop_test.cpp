// The cursor loop: the monitor-layout signature by table, then ticks on the simulated desktop.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host.hpp"
#include "pv/hosts.hpp"
#include "support/fixture.hpp"

namespace pv {
namespace {

fw::MonitorInfo screen(std::optional<std::string> name, fw::PhysicalPosition position,
                       fw::WorkArea work, double scale) {
  fw::MonitorInfo m;
  m.name = std::move(name);
  m.size = {work.size.width + 7, work.size.height + 40};  // never what the signature shows
  m.position = position;
  m.work_area = work;
  m.scale_factor = scale;
  return m;
}

struct SignatureCase {
  const char* what;
  std::vector<fw::MonitorInfo> monitors;
  std::string expected;
};

TEST(LayoutSignature, Table) {
  const SignatureCase cases[] = {
      {"no monitor", {}, ""},
      {"work-area size with the monitor's own position",
       {screen("\\\\.\\DISPLAY1", {0, 0}, {{5, 30}, {1920, 1040}}, 1.0)},
       "\\\\.\\DISPLAY1:1920x1040@0,0:1"},
      {"no name gives an empty key",
       {screen(std::nullopt, {-1920, -200}, {{0, 0}, {1920, 1080}}, 2.0)},
       ":1920x1080@-1920,-200:2"},
      {"fractional scales in their shortest form",
       {screen("A", {0, 0}, {{0, 0}, {1, 1}}, 1.25), screen("B", {0, 0}, {{0, 0}, {1, 1}}, 1.5),
        screen("C", {0, 0}, {{0, 0}, {1, 1}}, 1.75), screen("D", {0, 0}, {{0, 0}, {1, 1}}, 0.1),
        screen("E", {0, 0}, {{0, 0}, {1, 1}}, 3.3333333333333335)},
       "A:1x1@0,0:1.25|B:1x1@0,0:1.5|C:1x1@0,0:1.75|D:1x1@0,0:0.1|E:1x1@0,0:3.3333333333333335"},
      {"large scales without an exponent",
       {screen("A", {0, 0}, {{0, 0}, {1, 1}}, 1e21)},
       "A:1x1@0,0:1000000000000000000000"},
      {"byte order: capitals before lower case, ASCII before UTF-8",
       {screen("\xC3\xA9", {0, 0}, {{0, 0}, {1, 1}}, 1.0),
        screen("a", {0, 0}, {{0, 0}, {1, 1}}, 1.0), screen("B", {0, 0}, {{0, 0}, {1, 1}}, 1.0)},
       "B:1x1@0,0:1|a:1x1@0,0:1|\xC3\xA9:1x1@0,0:1"},
      {"sizes and positions at their limits",
       {screen("X", {-2147483647 - 1, 2147483647}, {{0, 0}, {4294967295u, 0}}, 1.0)},
       "X:4294967295x0@-2147483648,2147483647:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(layout_signature(c.monitors), c.expected);
  }
}

TEST(LayoutSignature, ListOrderDoesNotMatter) {
  std::vector<fw::MonitorInfo> monitors = {
      screen("\\\\.\\DISPLAY2", {1920, 0}, {{1920, 0}, {2560, 1400}}, 1.25),
      screen("\\\\.\\DISPLAY1", {0, 0}, {{0, 0}, {1920, 1040}}, 1.0),
      screen(std::nullopt, {-1280, 0}, {{-1280, 0}, {1280, 984}}, 1.0),
  };
  const std::string first = layout_signature(monitors);
  std::sort(monitors.begin(), monitors.end(),
            [](const auto& a, const auto& b) { return a.position.x < b.position.x; });
  do {
    EXPECT_EQ(layout_signature(monitors), first);
  } while (std::next_permutation(
      monitors.begin(), monitors.end(),
      [](const auto& a, const auto& b) { return a.position.x < b.position.x; }));
}

}  // namespace
}  // namespace pv

// ---- Ticks on the simulated desktop -------------------------------------------------------------

namespace pv::test {
namespace {

using namespace std::chrono_literals;
using Scripts = std::vector<std::string>;

// The widget's default place on the sim's monitor: (1276, 24) to (1896, 1016).
constexpr win::POINT ORIGIN{1276, 24};
constexpr win::POINT IN{ORIGIN.x + 120, ORIGIN.y + 48};
constexpr win::POINT IN2{ORIGIN.x + 124, ORIGIN.y + 56};
constexpr win::POINT OUT{100, 100};  // the desktop, away from the widget

std::string at(int x, int y) {
  return "window.__pv&&__pv.at(" + std::to_string(x) + "," + std::to_string(y) + ")";
}
const std::string OUT_CALL = "window.__pv&&__pv.out()";
const std::string SET_BAR_PREFIX = "window.__pv&&__pv.setBar(";

sim::MonitorSpec display(std::string name, std::int32_t x, std::uint32_t w, std::uint32_t h) {
  sim::MonitorSpec desc;
  desc.name = std::move(name);
  desc.size = {w, h};
  desc.position = {x, 0};
  desc.work_area = fw::WorkArea{{x, 0}, {w, h - 40}};
  return desc;
}
const sim::MonitorSpec D1 = display("\\\\.\\DISPLAY1", 0, 1920, 1080);
const sim::MonitorSpec D2 = display("\\\\.\\DISPLAY2", 1920, 2560, 1440);

class DesktopLoopTest : public WidgetTest {
 protected:
  // A desktop whose shell is arranged another way; before build().
  void use_shell(sim::Shell shell) {
    desktop->shutdown();
    desktop = std::make_shared<sim::Desktop>(sim::DesktopOptions{shell, true});
    win::install_api(desktop.get());
    desktop->set_roaming_dir(roaming());
    desktop->set_local_dir(local());
  }

  // A fresh desktop and widget for the next case of a table, with the loop's count at zero.
  bool restart() {
    TearDown();
    SetUp();
    loop = LoopState{};
    return start().has_value();
  }

  // One tick of the loop on this (the main) thread; the loop's own thread stays asleep.
  void tick() {
    desktop_tick(app(), loop);
    desktop->settle();
  }
  void tick_to(std::uint64_t number) {
    while (loop.tick < number) tick();
  }

  Scripts page_calls() {
    Scripts out;
    for (auto& s : view().evaluated_scripts()) {
      if (s.starts_with("window.__pv&&__pv.at(") || s == OUT_CALL) out.push_back(s);
    }
    return out;
  }
  int placements() {
    const auto scripts = view().evaluated_scripts();
    return static_cast<int>(std::count_if(scripts.begin(), scripts.end(), [](const auto& s) {
      return s.starts_with(SET_BAR_PREFIX);
    }));
  }

  bool mouse_passes() {
    constexpr std::uint32_t both = win::WS_EX_LAYERED | win::WS_EX_TRANSPARENT;
    return (desktop->ex_style(hwnd()) & both) == both;
  }

  void set_button(bool held) {
    if (held) {
      desktop->press_left();
    } else {
      desktop->release_left();
    }
  }

  win::HWND add_other(win::RECT rect = {0, 0, 400, 400}) {
    sim::WindowSpec desc;
    desc.class_name = u"Notepad";
    desc.rect = rect;
    return desktop->add_window(desc);
  }

  bool at_bottom() {
    const auto z = desktop->z_order();
    auto it = std::find(z.begin(), z.end(), hwnd());
    return it != z.end() &&
           std::all_of(it + 1, z.end(), [](auto h) { return is_desktop_class(h); });
  }

  // The desktop host lies above the widget, as while the desktop is shown.
  bool under_the_desktop() {
    for (win::HWND h = hwnd(); h != 0; h = desktop->GetWindow(h, win::GW_HWNDPREV)) {
      if (h == desktop->desktop_host()) return true;
    }
    return false;
  }

  LoopState loop;
};

// ---- Cursor, page calls and click-through -------------------------------------------------------

struct Step {
  win::POINT cursor;
  bool held;
  Scripts sent;  // `at` and `out` calls of this tick
  bool click_through;
  std::optional<bool> hit_before = std::nullopt;  // the page's answer arrives before the tick
  std::optional<bool> edit_before = std::nullopt;
  std::optional<bool> hit_after = std::nullopt;
};

struct Sequence {
  const char* what;
  std::vector<Step> steps;
};

TEST_F(DesktopLoopTest, CursorTicks) {
  const Sequence sequences[] = {
      {"resting, leaving and coming back",
       {{IN, false, {at(120, 48)}, true},
        {IN, false, {}, true},
        {IN, false, {}, true},
        {OUT, false, {OUT_CALL}, true},
        {OUT, false, {}, true},
        {IN, false, {at(120, 48)}, true}}},
      {"leaving with the button held: out follows the release",
       {{IN, false, {at(120, 48)}, true},
        {OUT, true, {}, true},
        {OUT, true, {}, true},
        {OUT, false, {OUT_CALL}, true},
        {OUT, false, {}, true}}},
      {"back in before the release: no out",
       {{IN, false, {at(120, 48)}, true},
        {OUT, true, {}, true},
        {IN2, true, {at(124, 56)}, true},
        {IN2, false, {}, true}}},
      {"a drag that begins on a note stays interactive until the release",
       {{IN, false, {at(120, 48)}, false, true},
        {IN, true, {}, false},
        {OUT, true, {}, false},
        {OUT, true, {}, false, std::nullopt, std::nullopt, true},
        {OUT, false, {OUT_CALL}, true, std::nullopt, std::nullopt, false}}},
      {"hit changed under a held button takes effect after the release",
       {{IN, false, {at(120, 48)}, true},
        {IN, true, {}, true, true},
        {IN, true, {}, true},
        {IN, false, {}, false},
        {IN, true, {}, false, false},
        {IN, false, {}, true}}},
      {"move-and-resize mode is interactive everywhere and still sends out",
       {{OUT, false, {}, false, std::nullopt, true},
        {IN, false, {at(120, 48)}, false, true},
        {OUT, false, {OUT_CALL}, false, std::nullopt, std::nullopt, false},
        {OUT, false, {}, false},
        {OUT, false, {}, true, std::nullopt, false}}},
  };
  for (const auto& sequence : sequences) {
    SCOPED_TRACE(sequence.what);
    ASSERT_TRUE(restart());
    for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "step " << i + 1);
      const Step& step = sequence.steps[i];
      if (step.hit_before) state().hit.exchange(*step.hit_before);
      if (step.edit_before) state().edit.exchange(*step.edit_before);
      desktop->set_cursor(step.cursor);
      set_button(step.held);
      view().clear_evaluated();
      tick();
      EXPECT_EQ(page_calls(), step.sent);
      EXPECT_EQ(CLICK_THROUGH.load(), step.click_through);
      EXPECT_EQ(mouse_passes(), step.click_through);
      if (step.hit_after) {
        EXPECT_EQ(state().hit.load(), *step.hit_after);
      }
    }
  }
}

TEST_F(DesktopLoopTest, PagePointIsTruncatedAtTheWindowScale) {
  struct Case {
    std::optional<win::UINT> dpi;  // none: the monitor's
    win::POINT offset;
    std::string sent;
  };
  const Case cases[] = {
      {std::nullopt, {120, 48}, at(120, 48)},
      {144, {301, 75}, at(200, 50)},
      {0, {301, 75}, at(301, 75)},
      {120, {5, 4}, at(4, 3)},
      {192, {1, 619}, at(0, 309)},
      {144, {0, 0}, at(0, 0)},
  };
  ASSERT_TRUE(start().has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    desktop->set_window_dpi(hwnd(), c.dpi);
    desktop->set_cursor({ORIGIN.x + c.offset.x, ORIGIN.y + c.offset.y});
    loop = LoopState{};
    view().clear_evaluated();
    tick();
    EXPECT_EQ(page_calls(), Scripts{c.sent});
  }
}

// The page is laid out at the scale the web view renders it at: the monitor's times the user's
// text size. At 100 % text the monitor's scale alone, exactly as before.
TEST_F(DesktopLoopTest, PagePointFollowsTheTextSize) {
  struct Case {
    win::UINT dpi;
    double text;
    win::POINT offset;
    std::string sent;
  };
  const Case cases[] = {
      {96, 1.0, {120, 48}, at(120, 48)},   {144, 1.0, {301, 75}, at(200, 50)},
      {96, 1.25, {125, 50}, at(100, 40)},  {96, 1.25, {124, 49}, at(99, 39)},
      {144, 1.25, {375, 75}, at(200, 40)}, {192, 1.5, {300, 3}, at(100, 1)},
      {120, 2.25, {0, 0}, at(0, 0)},
  };
  ASSERT_TRUE(start().has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    desktop->set_window_dpi(hwnd(), c.dpi);
    desktop->set_text_scale(c.text);
    EXPECT_EQ(view().page_scale(), c.dpi / 96.0 * c.text);
    desktop->set_cursor({ORIGIN.x + c.offset.x, ORIGIN.y + c.offset.y});
    loop = LoopState{};
    view().clear_evaluated();
    tick();
    EXPECT_EQ(page_calls(), Scripts{c.sent});
  }
}

// With the buttons swapped, the primary button is the physical right one: a press of it keeps
// the input state, a press of the other does not.
TEST_F(DesktopLoopTest, ThePrimaryButtonHoldsTheInputState) {
  struct Case {
    bool swapped;
    bool left;
    bool right;
    bool held;  // as the loop must see it
  };
  const Case cases[] = {
      {false, false, false, false}, {false, true, false, true}, {false, false, true, false},
      {true, false, false, false},  {true, true, false, false}, {true, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "swapped " << c.swapped << " left " << c.left << " right " << c.right);
    ASSERT_TRUE(restart());
    desktop->set_buttons_swapped(c.swapped);
    // Over a note, then the page says it takes input while a button is down.
    desktop->set_cursor(IN);
    tick();
    ASSERT_TRUE(CLICK_THROUGH.load());
    state().hit.exchange(true);
    if (c.left) desktop->press_left();
    if (c.right) desktop->press_right();
    tick();
    // A held primary button keeps the state the press began in.
    EXPECT_EQ(CLICK_THROUGH.load(), c.held);
    desktop->release_left();
    desktop->release_right();
    tick();
    EXPECT_FALSE(CLICK_THROUGH.load());
  }
}

TEST_F(DesktopLoopTest, InsideMeansOverTheWidgetOrTheDesktopThroughIt) {
  struct Case {
    const char* what;
    win::POINT cursor;
    bool other_window_above;
    bool widget_takes_input;
    Scripts sent;
  };
  const Case cases[] = {
      {"top-left corner, through to the desktop", ORIGIN, false, false, {at(0, 0)}},
      {"right edge is outside", {1896, 500}, false, false, {}},
      {"bottom edge is outside", {1500, 1016}, false, false, {}},
      {"last pixel inside", {1895, 1015}, false, false, {at(619, 991)}},
      {"another window over the widget", {1500, 200}, true, false, {}},
      {"the widget itself when it takes input", {1500, 200}, false, true, {at(224, 176)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(restart());
    if (c.other_window_above) add_other({1400, 100, 1600, 300});
    if (c.widget_takes_input) {
      CLICK_THROUGH.exchange(false);
      apply_ex_style(hwnd());
      loop.applied = true;
    }
    desktop->set_cursor(c.cursor);
    view().clear_evaluated();
    tick();
    EXPECT_EQ(page_calls(), c.sent);
  }
}

TEST_F(DesktopLoopTest, InsideOverWorkerWDesktop) {
  use_shell(sim::Shell::WorkerW);
  ASSERT_TRUE(start().has_value());
  desktop->set_cursor(IN);
  tick();
  EXPECT_EQ(page_calls(), Scripts{at(120, 48)});
}

// ---- Z-order, every 8th tick --------------------------------------------------------------------

TEST_F(DesktopLoopTest, MinimisedWidgetComesBackWithoutTakingTheFocus) {
  ASSERT_TRUE(start().has_value());
  const win::HWND other = add_other();
  desktop->set_foreground(other);
  desktop->minimize(hwnd());
  tick_to(7);
  EXPECT_TRUE(desktop->is_minimized(hwnd())) << "only the 8th tick looks";
  tick();
  EXPECT_FALSE(desktop->is_minimized(hwnd()));
  EXPECT_TRUE(desktop->is_visible(hwnd()));
  EXPECT_EQ(desktop->foreground(), other);
}

TEST_F(DesktopLoopTest, AfterShowDesktopTheWidgetStaysInSight) {
  enum class Next { Desktop, Widget, Nothing, Other };
  struct Case {
    const char* what;
    sim::Shell shell;
    Next foreground;
    bool stays_up;
  };
  const Case cases[] = {
      {"Progman, the desktop keeps the foreground", sim::Shell::Progman, Next::Desktop, true},
      {"Progman, the widget takes the foreground", sim::Shell::Progman, Next::Widget, true},
      {"Progman, no window has the foreground", sim::Shell::Progman, Next::Nothing, true},
      {"Progman, another window takes the foreground", sim::Shell::Progman, Next::Other, false},
      {"WorkerW, the desktop keeps the foreground", sim::Shell::WorkerW, Next::Desktop, true},
      {"WorkerW, another window takes the foreground", sim::Shell::WorkerW, Next::Other, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    use_shell(c.shell);
    ASSERT_TRUE(start().has_value());
    loop = LoopState{};
    const win::HWND other = add_other();
    desktop->set_foreground(other);

    desktop->show_desktop();
    tick_to(7);
    EXPECT_FALSE(desktop->is_topmost(hwnd()));
    tick();
    EXPECT_TRUE(state().desktop_raised.load());
    EXPECT_TRUE(TOPMOST.load());
    EXPECT_TRUE(desktop->is_topmost(hwnd()));
    EXPECT_EQ(desktop->foreground(), desktop->desktop_host()) << "the foreground is not taken";

    switch (c.foreground) {
      case Next::Desktop:
        desktop->set_foreground(desktop->desktop_host());
        break;
      case Next::Widget:
        desktop->set_foreground(hwnd());
        break;
      case Next::Nothing:
        desktop->clear_foreground();
        ASSERT_EQ(desktop->GetForegroundWindow(), 0u);
        break;
      case Next::Other:
        desktop->set_foreground(other);
        break;
    }
    tick_to(16);
    EXPECT_EQ(state().desktop_raised.load(), c.stays_up);
    EXPECT_EQ(TOPMOST.load(), c.stays_up);
    EXPECT_EQ(desktop->is_topmost(hwnd()), c.stays_up);
    EXPECT_EQ(at_bottom(), !c.stays_up);
    tick_to(24);
    EXPECT_EQ(desktop->is_topmost(hwnd()), c.stays_up) << "a dropped widget is not lifted again";
  }
}

// Some windows take the foreground and leave the desktop shown: the taskbar, and the tray's window
// while its menu is open. The widget drops once and stays down, though the desktop still lies
// above it; when the desktop has the foreground again, the widget comes up again.
TEST_F(DesktopLoopTest, AfterShowDesktopAShellWindowInFrontDropsTheWidgetOnce) {
  enum class Taker { Taskbar, TrayMenu };
  const struct {
    const char* what;
    Taker taker;
  } cases[] = {{"the taskbar", Taker::Taskbar}, {"the tray menu opens", Taker::TrayMenu}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(restart());
    desktop->set_foreground(add_other());
    desktop->show_desktop();
    tick_to(8);
    ASSERT_TRUE(desktop->is_topmost(hwnd()));

    if (c.taker == Taker::Taskbar) {
      desktop->set_foreground(desktop->taskbar());
    } else {
      desktop->tray_click(fw::MouseButton::Right, fw::MouseButtonState::Down);
      desktop->tray_click(fw::MouseButton::Right, fw::MouseButtonState::Up);
      ASSERT_TRUE(desktop->tray_menu_open());
      ASSERT_EQ(desktop->foreground(), desktop->tray_window());
    }
    tick_to(16);
    EXPECT_FALSE(state().desktop_raised.load());
    EXPECT_FALSE(TOPMOST.load());
    EXPECT_TRUE(at_bottom());
    ASSERT_TRUE(under_the_desktop()) << "the desktop is still shown";

    const auto dropped = desktop->z_order();
    int band_changes = 0;
    bool topmost = false;
    for (int i = 0; i < 100; ++i) {
      tick();
      if (desktop->is_topmost(hwnd()) != topmost) {
        ++band_changes;
        topmost = !topmost;
      }
    }
    EXPECT_EQ(band_changes, 0);
    EXPECT_EQ(desktop->z_order(), dropped);

    desktop->set_foreground(desktop->desktop_host());
    tick_to((loop.tick / 8 + 1) * 8);
    EXPECT_TRUE(state().desktop_raised.load());
    EXPECT_TRUE(desktop->is_topmost(hwnd()));
  }
}

TEST_F(DesktopLoopTest, BroughtFrontWidgetDropsOnceAnotherWindowIsInFront) {
  for (const bool edit : {false, true}) {
    SCOPED_TRACE(edit ? "in move-and-resize mode" : "normal");
    ASSERT_TRUE(restart());
    const win::HWND other = add_other();
    desktop->set_foreground(other);
    // The widget never gets the focus, so only the loop can notice the other window.
    desktop->set_foreground_lock(true);
    state().edit.exchange(edit);
    state().brought_front.exchange(true);
    raise_window(app());
    desktop->settle();
    ASSERT_TRUE(desktop->is_topmost(hwnd()));

    tick_to(8);
    EXPECT_EQ(state().brought_front.load(), edit);
    EXPECT_EQ(desktop->is_topmost(hwnd()), edit);
    EXPECT_EQ(at_bottom(), !edit);
  }
}

TEST_F(DesktopLoopTest, EighthTickRestoresTheStyle) {
  ASSERT_TRUE(start().has_value());
  // The flag says click-through but the window's style was never brought in line with it.
  CLICK_THROUGH.exchange(false);
  apply_ex_style(hwnd());
  CLICK_THROUGH.exchange(true);
  loop.applied = false;
  tick_to(7);
  EXPECT_FALSE(mouse_passes());
  tick();
  EXPECT_TRUE(mouse_passes());
}

// ---- Monitor layout, ticks 1, 67, 133, ... ------------------------------------------------------

class DesktopLoopLayoutTest : public DesktopLoopTest {
 protected:
  // Stored on a second monitor that is not there yet: the window starts on the primary.
  void start_off_its_monitor() {
    write_config(R"({"placement":{"monitor":"\\\\.\\DISPLAY2","mon_w":2560,"mon_h":1440,)"
                 R"("x":100,"y":50,"w":400,"h":500}})");
    desktop->clear_monitors();
    desktop->add_monitor(D1);
    ASSERT_TRUE(start().has_value());
    ASSERT_EQ(desktop->window_rect(hwnd())->left, 100);
  }
  int left() { return desktop->window_rect(hwnd())->left; }
};

TEST_F(DesktopLoopLayoutTest, ChangedLayoutPlacesTheWindowAgain) {
  start_off_its_monitor();
  tick();
  const int before = placements();
  desktop->add_monitor(D2);
  tick_to(66);
  EXPECT_EQ(left(), 100);
  tick();
  EXPECT_EQ(left(), 2020);
  EXPECT_EQ(placements(), before + 1);
  tick_to(133);
  EXPECT_EQ(placements(), before + 1) << "an unchanged layout is left alone";
}

TEST_F(DesktopLoopLayoutTest, SameMonitorsInAnotherOrderAreNoChange) {
  desktop->clear_monitors();
  desktop->add_monitor(D1);
  desktop->add_monitor(D2);
  ASSERT_TRUE(start().has_value());
  tick();
  desktop->clear_monitors();
  desktop->add_monitor(D2);
  desktop->add_monitor(D1);
  view().clear_evaluated();
  tick_to(67);
  EXPECT_EQ(placements(), 0);
}

TEST_F(DesktopLoopLayoutTest, ChangeDuringModeOrPressIsActedOnAtTheNextCheck) {
  for (const bool edit : {true, false}) {
    SCOPED_TRACE(edit ? "move-and-resize mode" : "button held");
    TearDown();
    SetUp();
    loop = LoopState{};
    start_off_its_monitor();
    tick();
    desktop->add_monitor(D2);
    tick_to(66);
    if (edit) {
      state().edit.exchange(true);
    } else {
      desktop->set_cursor(OUT);
      desktop->press_left();
    }
    tick();
    EXPECT_EQ(left(), 100) << "tick 67 skips the check";
    state().edit.exchange(false);
    desktop->release_left();
    tick_to(132);
    EXPECT_EQ(left(), 100);
    tick();
    EXPECT_EQ(left(), 2020);
  }
}

TEST_F(DesktopLoopLayoutTest, FailedQueryCountsAsChangeAndTheNextOnlyRecords) {
  ASSERT_TRUE(start().has_value());
  tick();
  view().clear_evaluated();
  desktop->faults().monitor_query.fail_next(1);
  tick_to(67);
  EXPECT_EQ(placements(), 1) << "the empty layout after a known one places again";
  tick_to(133);
  EXPECT_EQ(placements(), 1) << "the first layout after the empty one is only recorded";
}

// ---- The real loop thread on the virtual clock --------------------------------------------------

TEST_F(DesktopLoopTest, ThreadedFirstTickComesOnePeriodAfterTheStart) {
  desktop->set_cursor(IN);
  ASSERT_TRUE(start().has_value());
  desktop->wait_for_sleepers(1);
  EXPECT_TRUE(page_calls().empty());
  desktop->advance(29ms);
  desktop->wait_for_sleepers(1);
  EXPECT_TRUE(page_calls().empty());
  desktop->advance(1ms);
  desktop->wait_for_sleepers(1);
  EXPECT_EQ(page_calls(), Scripts{at(120, 48)});
  desktop->step_ticks(3);
  EXPECT_EQ(page_calls(), Scripts{at(120, 48)});
}

TEST_F(DesktopLoopTest, ThreadedEndToEnd) {
  ASSERT_TRUE(start().has_value());
  desktop->set_cursor(IN);
  desktop->step_ticks(1);
  ASSERT_EQ(page_calls(), Scripts{at(120, 48)});

  // The page finds a note under the point and says so.
  const auto reply = view().invoke_as_page(std::string(APP_ORIGIN) + "/", "pv_hit", {{"on", true}});
  ASSERT_TRUE(reply && reply->ok);
  EXPECT_TRUE(CLICK_THROUGH.load()) << "nothing changes before the next tick";
  desktop->step_ticks(1);
  EXPECT_FALSE(CLICK_THROUGH.load());
  EXPECT_FALSE(mouse_passes());
  EXPECT_EQ(desktop->click(IN), hwnd());
  EXPECT_FALSE(view().page_clicks().empty());

  // Off the note and out of the window: click-through again.
  desktop->set_cursor(OUT);
  desktop->step_ticks(1);
  EXPECT_EQ(page_calls().back(), OUT_CALL);
  EXPECT_TRUE(CLICK_THROUGH.load());
  EXPECT_TRUE(mouse_passes());
  EXPECT_FALSE(state().hit.load());
}

TEST_F(DesktopLoopTest, ThreadedShowDesktopLiftsAndDrops) {
  ASSERT_TRUE(start().has_value());
  const win::HWND other = add_other();
  desktop->set_foreground(other);
  desktop->show_desktop();
  desktop->step_ticks(8);
  EXPECT_TRUE(desktop->is_topmost(hwnd()));
  desktop->set_foreground(other);
  desktop->step_ticks(8);
  EXPECT_FALSE(desktop->is_topmost(hwnd()));
  EXPECT_TRUE(at_bottom());
}

TEST_F(DesktopLoopLayoutTest, ThreadedLayoutChangePlacesTheWindow) {
  start_off_its_monitor();
  desktop->step_ticks(1);
  desktop->add_monitor(D2);
  desktop->step_ticks(65);
  EXPECT_EQ(left(), 100);
  desktop->step_ticks(1);
  EXPECT_EQ(left(), 2020);
}

}  // namespace
}  // namespace pv::test
