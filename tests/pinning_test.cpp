// Desktop pinning: the extended-style rule, the subclass procedure that enforces it and the
// z-order rule on every change, raising and lowering, and the desktop window test.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture.hpp"

namespace pv::test {
namespace {

using namespace win;

// These bits lie outside the rule's four. The cases carry them along to show that apply_ex_style
// leaves them as they were.
constexpr std::uint32_t WS_EX_WINDOWEDGE = 0x100;
constexpr std::uint32_t WS_EX_CLIENTEDGE = 0x200;
constexpr std::uint32_t WS_EX_NOREDIRECTIONBITMAP = 0x00200000;
// This is the full click-through set. An interactive widget keeps only WS_EX_TOOLWINDOW of these
// three, as the cases below show.
constexpr std::uint32_t CLICK_THROUGH_STYLE = WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_TRANSPARENT;

class PinningTest : public WidgetTest {
 protected:
  // Adds an 800 x 600 window at the origin to the simulated desktop and returns its handle. With
  // topmost set, it enters the z-order above ordinary windows.
  HWND add_plain(std::u16string class_name, std::uint32_t ex_style = 0, bool topmost = false) {
    sim::WindowSpec desc;
    desc.class_name = std::move(class_name);
    desc.rect = {0, 0, 800, 600};
    desc.ex_style = ex_style;
    desc.topmost = topmost;
    return desktop->add_window(desc);
  }

  // Position of `hwnd` in the z-order among the windows given, top first.
  std::size_t rank(HWND hwnd) {
    // When hwnd is absent, find returns end and the result equals z.size(), which ranks below
    // every listed window.
    const auto z = desktop->z_order();
    return static_cast<std::size_t>(std::find(z.begin(), z.end(), hwnd) - z.begin());
  }

  bool at_bottom(HWND hwnd) {
    const auto z = desktop->z_order();
    auto it = std::find(z.begin(), z.end(), hwnd);
    if (it == z.end()) return false;
    // Windows of the desktop classes may lie beneath, so a window directly above Progman or
    // WorkerW counts as the bottom. A window not in the z-order is never at the bottom.
    return std::all_of(it + 1, z.end(), [](HWND h) { return is_desktop_class(h); });
  }
};

// ---- The extended-style rule --------------------------------------------------------------------

struct StyleCase {
  const char* what;
  std::uint32_t before;
  bool click_through;
  std::uint32_t after;
};

// From the cases, the four bits are these: WS_EX_TOOLWINDOW is always set, WS_EX_APPWINDOW is
// always cleared, and WS_EX_LAYERED with WS_EX_TRANSPARENT is set exactly when CLICK_THROUGH is
// on. Every other bit passes through.
TEST_F(PinningTest, ApplyExStyleOwnsOnlyItsFourBits) {
  const StyleCase cases[] = {
      {"plain to tool window", 0, false, WS_EX_TOOLWINDOW},
      {"plain to click-through", 0, true, CLICK_THROUGH_STYLE},
      {"app window and click-through taken away, other bits kept",
       WS_EX_APPWINDOW | WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE,
       false, WS_EX_TOOLWINDOW | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE},
      {"app window replaced while click-through", WS_EX_APPWINDOW | WS_EX_NOREDIRECTIONBITMAP, true,
       CLICK_THROUGH_STYLE | WS_EX_NOREDIRECTIONBITMAP},
      {"half click-through completed", WS_EX_TOOLWINDOW | WS_EX_LAYERED, true, CLICK_THROUGH_STYLE},
      {"already interactive", WS_EX_TOOLWINDOW | WS_EX_CLIENTEDGE, false,
       WS_EX_TOOLWINDOW | WS_EX_CLIENTEDGE},
      {"already click-through", CLICK_THROUGH_STYLE | WS_EX_WINDOWEDGE, true,
       CLICK_THROUGH_STYLE | WS_EX_WINDOWEDGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HWND hwnd = add_plain(u"Sample", c.before);
    // CLICK_THROUGH is the global flag that apply_ex_style reads; exchange stores the case's value
    // before the call.
    CLICK_THROUGH.exchange(c.click_through);
    apply_ex_style(hwnd);
    EXPECT_EQ(desktop->ex_style(hwnd), c.after);
    // The frame is refreshed exactly when the style changed.
    EXPECT_EQ(desktop->frame_changes(hwnd), c.before == c.after ? 0 : 1);
  }
}

TEST_F(PinningTest, UnchangedStyleIsNeitherWrittenNorRefreshed) {
  const HWND hwnd = add_plain(u"Sample", CLICK_THROUGH_STYLE);
  CLICK_THROUGH.exchange(true);
  // Clears the counters so that only the calls made by apply_ex_style are counted.
  desktop->reset_calls();
  apply_ex_style(hwnd);
  // The style already matches the rule, so apply_ex_style must compare before writing: there is no
  // store and no SetWindowPos to refresh the frame.
  EXPECT_EQ(desktop->calls(sim::Api::SetWindowLongPtrW), 0u);
  EXPECT_EQ(desktop->calls(sim::Api::SetWindowPos), 0u);
}

// ---- The subclass procedure on the widget -------------------------------------------------------

struct StyleAttempt {
  const char* what;
  bool click_through;
  std::uint32_t attempted;
  std::uint32_t stored;
};

TEST_F(PinningTest, ForeignStyleChangesAreRewrittenOnTheirWay) {
  ASSERT_TRUE(start().has_value());
  const StyleAttempt attempts[] = {
      {"taskbar button wanted", true, CLICK_THROUGH_STYLE | WS_EX_APPWINDOW, CLICK_THROUGH_STYLE},
      {"tool window taken away", true, WS_EX_LAYERED | WS_EX_TRANSPARENT, CLICK_THROUGH_STYLE},
      {"everything cleared while interactive", false, 0, WS_EX_TOOLWINDOW},
      {"click-through forced while interactive", false,
       CLICK_THROUGH_STYLE | WS_EX_APPWINDOW | WS_EX_CLIENTEDGE,
       WS_EX_TOOLWINDOW | WS_EX_CLIENTEDGE},
  };
  for (const auto& a : attempts) {
    SCOPED_TRACE(a.what);
    CLICK_THROUGH.exchange(a.click_through);
    // The write passes through the widget's subclass procedure, which rewrites the requested value
    // to the rule before it is stored. WS_EX_TOPMOST is masked off because the z-order state is
    // not part of the rule.
    desktop->SetWindowLongPtrW(hwnd(), GWL_EXSTYLE, static_cast<LONG_PTR>(a.attempted));
    EXPECT_EQ(desktop->ex_style(hwnd()) & ~WS_EX_TOPMOST, a.stored);
  }

  // The plain style is not the rule's business.
  constexpr std::uint32_t WS_THICKFRAME = 0x00040000;
  // Adding WS_THICKFRAME through GWL_STYLE must be stored exactly as asked.
  const std::uint32_t style = desktop->style(hwnd()) | WS_THICKFRAME;
  desktop->SetWindowLongPtrW(hwnd(), GWL_STYLE, static_cast<LONG_PTR>(style));
  EXPECT_EQ(desktop->style(hwnd()), style);
}

TEST_F(PinningTest, ClickWhilePinnedLeavesTheWidgetAtTheBottom) {
  ASSERT_TRUE(start().has_value());
  // A window above the widget; the click must not bring the widget above it.
  const HWND other = add_plain(u"Notepad");
  // Make the widget take the click rather than let it through.
  CLICK_THROUGH.exchange(false);
  // Reapplies the rule so that WS_EX_LAYERED and WS_EX_TRANSPARENT are cleared and the hit test
  // stops at the widget.
  apply_ex_style(hwnd());

  // The point lies outside the 800 x 600 window added at the origin.
  EXPECT_EQ(desktop->click({1500, 500}), hwnd());
  EXPECT_EQ(desktop->foreground(), hwnd()) << "activated, as a click does";
  EXPECT_TRUE(at_bottom(hwnd()));
  // Activation alone does not raise the widget: it stays below the Notepad window.
  EXPECT_GT(rank(hwnd()), rank(other));

  // Anybody's z-order change is turned around too; a pure move is not.
  desktop->SetWindowPos(hwnd(), HWND_TOP, 40, 50, 0, 0, SWP_NOSIZE);
  // The HWND_TOP request is sent back to the bottom, while its new position, checked next, is
  // kept.
  EXPECT_TRUE(at_bottom(hwnd()));
  EXPECT_EQ(desktop->window_rect(hwnd())->left, 40);
  // With SWP_NOZORDER the HWND_TOPMOST argument is ignored, so only the move takes effect and the
  // widget gains no topmost flag.
  desktop->SetWindowPos(hwnd(), HWND_TOPMOST, 60, 70, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_TRUE(at_bottom(hwnd()));
  EXPECT_FALSE(desktop->is_topmost(hwnd()));
  EXPECT_EQ(desktop->window_rect(hwnd())->top, 70);
}

TEST_F(PinningTest, WhileOnTopEveryZOrderChangeKeepsItOnTop) {
  ASSERT_TRUE(start().has_value());
  // raise_window may queue its moves; settle runs them before anything tries to push the widget
  // down.
  raise_window(app());
  desktop->settle();
  // A request for the bottom while the widget is raised is answered by putting it back above
  // everything, topmost.
  desktop->SetWindowPos(hwnd(), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
  EXPECT_TRUE(desktop->is_topmost(hwnd()));
  EXPECT_EQ(rank(hwnd()), 0u);
}

// ---- Raising and lowering -----------------------------------------------------------------------

TEST_F(PinningTest, RaiseWindowTakesTheTopAndTheForegroundEveryTime) {
  ASSERT_TRUE(start().has_value());
  const HWND other = add_plain(u"Notepad");
  // Another window holds the foreground, so the raise has to take it.
  desktop->set_foreground(other);

  raise_window(app());
  desktop->settle();
  // TOPMOST is the global flag that records the raised state.
  EXPECT_TRUE(TOPMOST.load());
  EXPECT_TRUE(desktop->is_topmost(hwnd()));
  EXPECT_EQ(rank(hwnd()), 0u);
  EXPECT_EQ(desktop->foreground(), hwnd());

  // Already on top: another topmost window and another foreground, then raise again.
  const HWND pinned = add_plain(u"Sticky", 0, true);
  // TOPMOST is already set, yet the second raise is not skipped: it must pass the newer topmost
  // window and take the foreground back.
  desktop->set_foreground(other);
  ASSERT_EQ(rank(pinned), 0u);
  raise_window(app());
  desktop->settle();
  EXPECT_EQ(rank(hwnd()), 0u);
  EXPECT_EQ(desktop->foreground(), hwnd());
}

// edit, brought_front and desktop_raised are state flags, and any one of them keeps the window up.
// topmost is the TOPMOST value set before the call; lowered says whether the window should end at
// the bottom.
struct LowerCase {
  const char* what;
  bool edit;
  bool brought_front;
  bool desktop_raised;
  bool topmost;
  bool lowered;
};

TEST_F(PinningTest, LowerWindowOnlyWhenNoReasonHoldsItUp) {
  ASSERT_TRUE(start().has_value());
  add_plain(u"Notepad");
  const LowerCase cases[] = {
      {"no reason", false, false, false, true, true},
      {"move-and-resize mode", true, false, false, true, false},
      {"brought to the front", false, true, false, true, false},
      {"lifted over the shown desktop", false, false, true, true, false},
      {"flag already clear: nothing is touched", false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a raised window so that a drop to the bottom is visible.
    raise_window(app());
    desktop->settle();
    ASSERT_TRUE(desktop->is_topmost(hwnd()));
    state().edit.exchange(c.edit);
    state().brought_front.exchange(c.brought_front);
    state().desktop_raised.exchange(c.desktop_raised);
    TOPMOST.exchange(c.topmost);

    lower_window(app());
    desktop->settle();
    // TOPMOST clears only when the window is lowered. In the last case the flag was already false
    // and the window stays topmost, so lower_window decides by the flag, not by the window's real
    // state.
    EXPECT_EQ(TOPMOST.load(), c.topmost && !c.lowered);
    EXPECT_EQ(desktop->is_topmost(hwnd()), !c.lowered);
    EXPECT_EQ(at_bottom(hwnd()), c.lowered);
  }
}

TEST_F(PinningTest, LowerWindowFromAnotherThreadDropsItToTheBottom) {
  ASSERT_TRUE(start().has_value());
  add_plain(u"Notepad");
  raise_window(app());
  desktop->settle();
  // The call returns on the other thread, and the thread is joined, before the window has moved.
  std::thread([&] { lower_window(app()); }).join();
  desktop->settle();  // the asynchronous move runs on the window's thread
  EXPECT_FALSE(TOPMOST.load());
  EXPECT_TRUE(at_bottom(hwnd()));
}

// ---- The desktop's windows ----------------------------------------------------------------------

TEST_F(PinningTest, DesktopClassIsExactlyProgmanOrWorkerW) {
  struct Case {
    std::u16string name;
    bool desktop;
  };
  // The comparison is exact and case-sensitive: no prefix, no trailing space and no longer name
  // starting with Progman passes.
  const Case cases[] = {
      {u"Progman", true},   {u"WorkerW", true},
      {u"progman", false},  {u"WORKERW", false},
      {u"Progman2", false}, {u"Progma", false},
      {u"WorkerW ", false}, {u"SHELLDLL_DefView", false},
      {u"", false},         {u"Progman" + std::u16string(70, u'x'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    EXPECT_EQ(is_desktop_class(add_plain(c.name)), c.desktop);
  }
  // Handle 0 and a handle with no window behind it give false rather than an error.
  EXPECT_FALSE(is_desktop_class(0));
  EXPECT_FALSE(is_desktop_class(0xDEAD0)) << "no such window";
  // This is the sim's own Progman window.
  EXPECT_TRUE(is_desktop_class(desktop->progman()));
}

}  // namespace
}  // namespace pv::test
