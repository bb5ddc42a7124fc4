// Tests of the simulated desktop's own rules, the ones the widget relies on.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/framework/app.hpp"
#include "platform/framework/event_loop.hpp"
#include "platform/sim/desktop.hpp"
#include "support/quiet_events.hpp"

namespace pv::sim {
namespace {

using namespace std::chrono_literals;
using win::HWND;

constexpr std::uint32_t LAYERED_TRANSPARENT = win::WS_EX_LAYERED | win::WS_EX_TRANSPARENT;

WindowSpec app_window(std::u16string class_name, win::RECT rect = {100, 100, 500, 400}) {
  WindowSpec desc;
  desc.class_name = std::move(class_name);
  desc.rect = rect;
  return desc;
}

using test::QuietEvents;

// ---- Z-order ------------------------------------------------------------------------------------

struct ZCase {
  const char* name;
  char target;        // which window moves: 'A' (topmost), 'B' or 'C'
  char insert_after;  // 'T' top, 'M' topmost, 'N' notopmost, 'X' bottom, or a window
  win::UINT flags;
  std::string order;    // top-level windows from the top, desktop windows left out
  std::string topmost;  // the windows in the topmost band
};

class ZOrderTest : public testing::TestWithParam<ZCase> {};

TEST_P(ZOrderTest, SetWindowPosKeepsTheTopmostBand) {
  const ZCase& c = GetParam();
  Desktop desktop({Shell::None});
  WindowSpec a = app_window(u"A");
  a.topmost = true;
  std::map<char, HWND> by_name{{'A', desktop.add_window(a)},
                               {'B', desktop.add_window(app_window(u"B"))},
                               {'C', desktop.add_window(app_window(u"C"))}};
  const std::map<char, HWND> specials{{'T', win::HWND_TOP},
                                      {'M', win::HWND_TOPMOST},
                                      {'N', win::HWND_NOTOPMOST},
                                      {'X', win::HWND_BOTTOM}};
  const HWND after =
      specials.contains(c.insert_after) ? specials.at(c.insert_after) : by_name.at(c.insert_after);

  ASSERT_TRUE(
      desktop.SetWindowPos(by_name.at(c.target), after, 0, 0, 0, 0,
                           c.flags | win::SWP_NOMOVE | win::SWP_NOSIZE | win::SWP_NOACTIVATE));

  std::string order;
  std::string topmost;
  for (HWND h : desktop.z_order()) {
    for (const auto& [name, handle] : by_name) {
      if (handle != h) continue;
      order += name;
      if (desktop.is_topmost(h)) topmost += name;
    }
  }
  EXPECT_EQ(order, c.order);
  EXPECT_EQ(topmost, c.topmost);
}

// Starting order: A (topmost), C, B.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZOrderTest,
    testing::Values(ZCase{"TopRaisesWithinItsBand", 'B', 'T', 0, "ABC", "A"},
                    ZCase{"TopmostJoinsTheBand", 'B', 'M', 0, "BAC", "BA"},
                    ZCase{"BottomLeavesTheBand", 'A', 'X', 0, "CBA", ""},
                    ZCase{"NoTopmostLeavesTheBand", 'A', 'N', 0, "ACB", ""},
                    ZCase{"NoTopmostOnANormalWindowDoesNothing", 'B', 'N', 0, "ACB", "A"},
                    ZCase{"AfterATopmostWindowBecomesTopmost", 'B', 'A', 0, "ABC", "AB"},
                    ZCase{"AfterANormalWindowLeavesTheBand", 'A', 'B', 0, "CBA", ""},
                    ZCase{"NoZOrderIgnoresInsertAfter", 'B', 'M', win::SWP_NOZORDER, "ACB", "A"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ZOrder, BottomStaysAboveTheDesktopWindows) {
  for (Shell shell : {Shell::Progman, Shell::WorkerW}) {
    Desktop desktop({shell});
    const HWND w = desktop.add_window(app_window(u"App"));
    desktop.SetWindowPos(w, win::HWND_BOTTOM, 0, 0, 0, 0,
                         win::SWP_NOMOVE | win::SWP_NOSIZE | win::SWP_NOACTIVATE);
    // Just above the desktop's own windows, not below them.
    EXPECT_EQ(desktop.GetWindow(w, win::GW_HWNDNEXT), desktop.desktop_host());
    EXPECT_TRUE(desktop.is_visible(w));
  }
}

TEST(ZOrder, ShowDesktopPutsTheHostAboveEveryNormalWindow) {
  for (Shell shell : {Shell::Progman, Shell::WorkerW}) {
    Desktop desktop({shell});
    WindowSpec bar = app_window(u"Bar");
    bar.topmost = true;
    const HWND topmost = desktop.add_window(bar);
    const HWND pinned = desktop.add_window(app_window(u"Pinned"));
    desktop.SetWindowPos(pinned, win::HWND_BOTTOM, 0, 0, 0, 0,
                         win::SWP_NOMOVE | win::SWP_NOSIZE | win::SWP_NOACTIVATE);
    const HWND app = desktop.add_window(app_window(u"App"));
    desktop.set_foreground(app);

    desktop.show_desktop();

    // Above every normal window, below the topmost band (the taskbar's too).
    const std::vector<HWND> order = desktop.z_order();
    const auto first_normal =
        std::find_if(order.begin(), order.end(), [&](HWND h) { return !desktop.is_topmost(h); });
    ASSERT_NE(first_normal, order.end());
    EXPECT_EQ(order.front(), topmost);
    EXPECT_EQ(*first_normal, desktop.desktop_host());
    EXPECT_EQ(desktop.foreground(), desktop.desktop_host());
    bool reached = false;
    for (HWND h = pinned; h != 0 && !reached; h = desktop.GetWindow(h, win::GW_HWNDPREV)) {
      reached = h == desktop.desktop_host();
    }
    EXPECT_TRUE(reached);

    // Activating a window ends it: the desktop is below everything again.
    desktop.set_foreground(app);
    desktop.SetWindowPos(pinned, win::HWND_BOTTOM, 0, 0, 0, 0,
                         win::SWP_NOMOVE | win::SWP_NOSIZE | win::SWP_NOACTIVATE);
    EXPECT_EQ(desktop.GetWindow(pinned, win::GW_HWNDNEXT), desktop.desktop_host());
  }
}

// What a window taking the foreground does to a shown desktop: the shell's own windows and a
// hidden window take it and leave the desktop above every normal window; any other window ends it.
TEST(ZOrder, OnlyAnApplicationWindowComingUpEndsShowDesktop) {
  enum class Taker { App, Taskbar, Desktop, Hidden };
  const struct {
    const char* what;
    Taker taker;
    bool ends;
  } cases[] = {
      {"an application window", Taker::App, true},
      {"the taskbar", Taker::Taskbar, false},
      {"the desktop", Taker::Desktop, false},
      {"a hidden window", Taker::Hidden, false},
  };
  for (Shell shell : {Shell::Progman, Shell::WorkerW}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      Desktop desktop({shell});
      const HWND app = desktop.add_window(app_window(u"App"));
      WindowSpec hidden_desc = app_window(u"Hidden");
      hidden_desc.visible = false;
      const HWND hidden = desktop.add_window(hidden_desc);
      desktop.set_foreground(app);
      desktop.show_desktop();
      const std::vector<HWND> shown = desktop.z_order();

      const HWND taker = c.taker == Taker::App       ? app
                         : c.taker == Taker::Taskbar ? desktop.taskbar()
                         : c.taker == Taker::Desktop ? desktop.desktop_host()
                                                     : hidden;
      ASSERT_NE(taker, 0u);
      desktop.set_foreground(taker);

      EXPECT_EQ(desktop.foreground(), taker);
      bool host_above_app = false;
      for (HWND h = app; h != 0; h = desktop.GetWindow(h, win::GW_HWNDPREV)) {
        host_above_app = host_above_app || h == desktop.desktop_host();
      }
      EXPECT_EQ(host_above_app, !c.ends);
      if (c.taker == Taker::Hidden || c.taker == Taker::Desktop) {
        EXPECT_EQ(desktop.z_order(), shown) << "it takes the foreground where it is";
      }
      // Once ended, the taskbar or the desktop taking the foreground does not bring it back.
      desktop.set_foreground(app);
      desktop.set_foreground(desktop.taskbar());
      EXPECT_EQ(desktop.GetWindow(app, win::GW_HWNDNEXT), hidden);
    }
  }
}

TEST(Taskbar, LiesOverThePrimaryMonitorBelowItsWorkArea) {
  Desktop desktop({Shell::Progman});
  const HWND bar = desktop.taskbar();
  ASSERT_NE(bar, 0u);
  EXPECT_EQ(desktop.FindWindowW(u"Shell_TrayWnd", nullptr), bar);
  EXPECT_TRUE(desktop.is_topmost(bar));
  EXPECT_TRUE(desktop.is_visible(bar));
  EXPECT_EQ(desktop.WindowFromPoint({10, 1060}), bar);
  EXPECT_EQ(desktop.WindowFromPoint({10, 1030}), desktop.WindowFromPoint({500, 500}));

  const auto rect_is = [&](win::RECT expected) {
    const auto r = desktop.window_rect(bar);
    return r && r->left == expected.left && r->top == expected.top && r->right == expected.right &&
           r->bottom == expected.bottom;
  };
  EXPECT_TRUE(rect_is({0, 1040, 1920, 1080}));

  // It follows the primary monitor: a second monitor left of it, a taller taskbar.
  MonitorSpec left;
  left.position = {-1280, 0};
  left.size = {1280, 1024};
  desktop.add_monitor(left);
  MonitorSpec primary;
  primary.size = {2560, 1440};
  primary.work_area = fw::WorkArea{{0, 0}, {2560, 1380}};
  desktop.clear_monitors();
  desktop.add_monitor(left);
  desktop.add_monitor(primary);
  EXPECT_TRUE(rect_is({0, 1380, 2560, 1440}));
  // A work area that takes the whole monitor leaves the taskbar no room.
  primary.work_area.reset();
  desktop.clear_monitors();
  desktop.add_monitor(primary);
  EXPECT_TRUE(rect_is({0, 1440, 2560, 1440}));
}

TEST(Taskbar, IsNotHandedTheForegroundAndNotThereWithoutAShell) {
  Desktop desktop({Shell::Progman});
  const HWND below = desktop.add_window(app_window(u"Below"));
  const HWND app = desktop.add_window(app_window(u"App"));
  desktop.set_foreground(app);
  desktop.destroy_window(app);
  EXPECT_EQ(desktop.foreground(), below);
  desktop.destroy_window(below);
  EXPECT_EQ(desktop.foreground(), desktop.progman());

  Desktop bare({Shell::None});
  EXPECT_EQ(bare.taskbar(), 0u);
  EXPECT_EQ(bare.FindWindowW(u"Shell_TrayWnd", nullptr), 0u);
}

// On Windows the tray's hidden window takes the foreground before its menu is tracked, so that
// a click elsewhere closes the menu; the shell lets it after a click on the icon.
TEST(TrayWindow, TakesTheForegroundWhenTheMenuOpensAndTheMenuClosesWhenItLosesIt) {
  Desktop desktop({Shell::Progman});
  const HWND app = desktop.add_window(app_window(u"App"));
  desktop.set_foreground(app);
  EXPECT_EQ(desktop.tray_window(), 0u);
  fw::NativeTraySpec with_menu;
  with_menu.id = "main";
  with_menu.menu = std::make_shared<fw::MenuNode>();
  with_menu.menu->kind = fw::MenuNode::Kind::Menu;
  ASSERT_TRUE(desktop.create_tray(with_menu).has_value());
  const HWND tray = desktop.tray_window();
  ASSERT_NE(tray, 0u);
  EXPECT_FALSE(desktop.is_visible(tray));
  fw::NativeTraySpec second;
  second.id = "second";
  ASSERT_TRUE(desktop.create_tray(second).has_value());
  EXPECT_EQ(desktop.tray_window(), tray) << "one window for every icon";

  desktop.show_desktop();
  desktop.set_foreground_lock(true);
  const std::vector<HWND> before = desktop.z_order();
  ASSERT_TRUE(desktop.show_tray_menu("main").has_value());
  EXPECT_TRUE(desktop.tray_menu_open());
  EXPECT_EQ(desktop.foreground(), tray);
  EXPECT_EQ(desktop.z_order(), before) << "the desktop stays shown, nothing moves";

  // An icon without a menu opens nothing and leaves the foreground alone.
  desktop.set_foreground(desktop.desktop_host());
  ASSERT_TRUE(desktop.show_tray_menu("second").has_value());
  EXPECT_EQ(desktop.foreground(), desktop.desktop_host());

  ASSERT_TRUE(desktop.show_tray_menu("main").has_value());
  desktop.set_foreground(app);
  EXPECT_FALSE(desktop.tray_menu_open());
}

// ---- Subclass messages
// ---------------------------------------------------------------------------

std::atomic<HWND> g_forced_after{win::HWND_BOTTOM};
std::atomic<std::thread::id> g_proc_thread;
std::atomic<int> g_proc_calls{0};

win::LRESULT force_z_order(HWND hwnd, win::UINT msg, win::WPARAM wparam, win::LPARAM lparam,
                           win::UINT_PTR, win::DWORD_PTR) {
  g_proc_thread = std::this_thread::get_id();
  ++g_proc_calls;
  if (msg == win::WM_WINDOWPOSCHANGING) {
    auto* pos = reinterpret_cast<win::WINDOWPOS*>(lparam);
    if ((pos->flags & win::SWP_NOZORDER) == 0) pos->hwndInsertAfter = g_forced_after;
  }
  if (msg == win::WM_STYLECHANGING && static_cast<int>(wparam) == win::GWL_EXSTYLE) {
    auto* style = reinterpret_cast<win::STYLESTRUCT*>(lparam);
    style->styleNew = (style->styleNew & ~win::WS_EX_APPWINDOW) | win::WS_EX_TOOLWINDOW;
  }
  return win::api().DefSubclassProc(hwnd, msg, wparam, lparam);
}

class SubclassTest : public testing::Test {
 protected:
  void SetUp() override {
    win::install_api(&desktop_);
    g_forced_after = win::HWND_BOTTOM;
    g_proc_calls = 0;
    window_ = desktop_.add_window(app_window(u"App"));
    other_ = desktop_.add_window(app_window(u"Other", {0, 0, 50, 50}));
    ASSERT_TRUE(desktop_.SetWindowSubclass(window_, force_z_order, 1, 0));
  }
  void TearDown() override { win::install_api(nullptr); }

  Desktop desktop_;
  HWND window_ = 0;
  HWND other_ = 0;
};

TEST_F(SubclassTest, ZOrderChangeIsRewrittenBeforeItTakesEffect) {
  desktop_.SetWindowPos(window_, win::HWND_TOPMOST, 0, 0, 0, 0,
                        win::SWP_NOMOVE | win::SWP_NOSIZE | win::SWP_NOACTIVATE);
  EXPECT_FALSE(desktop_.is_topmost(window_));
  EXPECT_EQ(desktop_.GetWindow(window_, win::GW_HWNDNEXT), desktop_.progman());

  // A click activates the window, but its activation's z-order change is rewritten too.
  EXPECT_EQ(desktop_.click({200, 200}), window_);
  EXPECT_EQ(desktop_.foreground(), window_);
  EXPECT_EQ(desktop_.GetWindow(window_, win::GW_HWNDNEXT), desktop_.progman());

  g_forced_after = win::HWND_TOPMOST;
  desktop_.set_foreground(other_);
  desktop_.set_foreground(window_);
  EXPECT_TRUE(desktop_.is_topmost(window_));
  EXPECT_EQ(desktop_.z_order().front(), window_);
}

TEST_F(SubclassTest, MovesPassWithoutZOrderChange) {
  const std::vector<HWND> before = desktop_.z_order();
  desktop_.SetWindowPos(window_, win::HWND_TOPMOST, 10, 20, 30, 40,
                        win::SWP_NOZORDER | win::SWP_NOACTIVATE);
  EXPECT_EQ(desktop_.z_order(), before);
  EXPECT_EQ(desktop_.window_rect(window_)->left, 10);
  EXPECT_EQ(desktop_.window_rect(window_)->bottom, 60);
}

TEST_F(SubclassTest, StyleChangeIsRewrittenAndTheOldValueReturned) {
  const win::LONG_PTR old = desktop_.SetWindowLongPtrW(window_, win::GWL_EXSTYLE,
                                                       win::WS_EX_APPWINDOW | win::WS_EX_LAYERED);
  EXPECT_EQ(old, 0);
  EXPECT_EQ(desktop_.GetWindowLongPtrW(window_, win::GWL_EXSTYLE),
            win::WS_EX_TOOLWINDOW | win::WS_EX_LAYERED);

  // The plain style passes untouched.
  desktop_.SetWindowLongPtrW(window_, win::GWL_STYLE, 0x10000000 | win::WS_EX_APPWINDOW);
  EXPECT_EQ(desktop_.style(window_), 0x10000000u | win::WS_EX_APPWINDOW);
}

win::LRESULT count_and_pass(HWND hwnd, win::UINT msg, win::WPARAM wparam, win::LPARAM lparam,
                            win::UINT_PTR, win::DWORD_PTR data) {
  ++*reinterpret_cast<int*>(data);
  return win::api().DefSubclassProc(hwnd, msg, wparam, lparam);
}

TEST_F(SubclassTest, DefSubclassProcPassesTheMessageDownTheChain) {
  int later = 0;
  ASSERT_TRUE(desktop_.SetWindowSubclass(window_, count_and_pass, 2,
                                         reinterpret_cast<win::DWORD_PTR>(&later)));
  desktop_.SetWindowLongPtrW(window_, win::GWL_EXSTYLE, win::WS_EX_APPWINDOW);
  EXPECT_EQ(later, 1);
  EXPECT_EQ(g_proc_calls, 1);
  EXPECT_EQ(desktop_.ex_style(window_), win::WS_EX_TOOLWINDOW);
}

// ---- Hit testing
// ---------------------------------------------------------------------------------

struct HitCase {
  const char* name;
  std::uint32_t ex_style;
  bool visible;
  bool minimized;
  bool hits_top;  // the point lands on the top window, not on the one below
};

class WindowFromPointTest : public testing::TestWithParam<HitCase> {};

TEST_P(WindowFromPointTest, PassesThroughOnlyLayeredTransparentAndHiddenWindows) {
  const HitCase& c = GetParam();
  Desktop desktop({Shell::None});
  const HWND below = desktop.add_window(app_window(u"Below", {0, 0, 400, 400}));
  WindowSpec desc = app_window(u"Top", {100, 100, 300, 300});
  desc.ex_style = c.ex_style;
  desc.visible = c.visible;
  const HWND top = desktop.add_window(desc);
  if (c.minimized) desktop.minimize(top);

  EXPECT_EQ(desktop.WindowFromPoint({150, 150}), c.hits_top ? top : below);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowFromPointTest,
    testing::Values(HitCase{"Plain", 0, true, false, true},
                    HitCase{"LayeredOnly", win::WS_EX_LAYERED, true, false, true},
                    HitCase{"TransparentOnly", win::WS_EX_TRANSPARENT, true, false, true},
                    HitCase{"LayeredAndTransparent", LAYERED_TRANSPARENT, true, false, false},
                    HitCase{"Hidden", 0, false, false, false},
                    HitCase{"Minimized", 0, true, true, false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(WindowFromPoint, FindsTheDeepestChildAndNothingOffScreen) {
  Desktop desktop({Shell::Progman});
  const HWND over_desktop = desktop.WindowFromPoint({500, 500});
  char16_t name[32];
  desktop.GetClassNameW(over_desktop, name, 32);
  EXPECT_EQ(std::u16string(name), u"SysListView32");
  EXPECT_EQ(desktop.GetAncestor(over_desktop, win::GA_ROOT), desktop.progman());
  EXPECT_EQ(desktop.GetAncestor(desktop.progman(), win::GA_PARENT), desktop.desktop_window());
  EXPECT_EQ(desktop.WindowFromPoint({5000, 5000}), 0u);
}

// ---- Window searches
// -----------------------------------------------------------------------------

TEST(FindWindow, EnumeratesTopLevelWindowsInZOrder) {
  Desktop desktop({Shell::WorkerW});
  std::vector<HWND> workers;
  for (HWND w = 0; (w = desktop.FindWindowExW(0, w, u"WorkerW", nullptr)) != 0;) {
    workers.push_back(w);
  }
  std::vector<HWND> expected;
  for (HWND h : desktop.z_order()) {
    char16_t name[16];
    desktop.GetClassNameW(h, name, 16);
    if (std::u16string(name) == u"WorkerW") expected.push_back(h);
  }
  EXPECT_EQ(workers, expected);
  ASSERT_EQ(workers.size(), 3u);
  // Only one of them holds the icon view; Progman holds none in this layout.
  int holders = 0;
  for (HWND w : workers) holders += desktop.FindWindowExW(w, 0, u"SHELLDLL_DefView", nullptr) != 0;
  EXPECT_EQ(holders, 1);
  EXPECT_EQ(desktop.FindWindowExW(desktop.FindWindowW(u"Progman", nullptr), 0, u"SHELLDLL_DefView",
                                  nullptr),
            0u);
}

TEST(FindWindow, MatchesIgnoringCaseAndOnlyDirectChildren) {
  Desktop desktop({Shell::Progman});
  EXPECT_EQ(desktop.FindWindowW(u"progman", u"program manager"), desktop.progman());
  EXPECT_EQ(desktop.FindWindowW(u"Progman", u"Other"), 0u);
  const HWND view = desktop.FindWindowExW(desktop.progman(), 0, u"SHELLDLL_DefView", nullptr);
  ASSERT_NE(view, 0u);
  // The list view is a grandchild of Progman: not found there, and no start point for it.
  EXPECT_EQ(desktop.FindWindowExW(desktop.progman(), 0, u"SysListView32", nullptr), 0u);
  EXPECT_EQ(desktop.FindWindowExW(0, view, nullptr, nullptr), 0u);
}

struct ClassNameCase {
  int max_count;
  int result;
  std::u16string text;
};

class GetClassNameTest : public testing::TestWithParam<ClassNameCase> {};

TEST_P(GetClassNameTest, TruncatesToTheBufferAndTerminates) {
  const ClassNameCase& c = GetParam();
  Desktop desktop({Shell::Progman});
  std::u16string buffer(16, u'#');
  EXPECT_EQ(desktop.GetClassNameW(desktop.progman(), buffer.data(), c.max_count), c.result);
  if (c.max_count > 0) {
    EXPECT_EQ(std::u16string(buffer.c_str()), c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GetClassNameTest,
                         testing::Values(ClassNameCase{16, 7, u"Progman"},
                                         ClassNameCase{8, 7, u"Progman"},
                                         ClassNameCase{7, 6, u"Progma"}, ClassNameCase{1, 0, u""},
                                         ClassNameCase{0, 0, u""}));

TEST(GetClassName, UnknownHandleGivesZero) {
  Desktop desktop;
  char16_t buffer[8] = {u'x'};
  EXPECT_EQ(desktop.GetClassNameW(0x7777, buffer, 8), 0);
}

// ---- Threads
// -------------------------------------------------------------------------------------

TEST_F(SubclassTest, ChangesFromAnotherThreadRunOnTheMainThread) {
  fw::EventLoop loop;
  QuietEvents events;
  desktop_.attach(events, loop);
  WindowSpec desc = app_window(u"Ours");
  desc.this_process = true;
  const HWND ours = desktop_.add_window(desc);
  ASSERT_TRUE(desktop_.SetWindowSubclass(ours, force_z_order, 1, 0));
  g_forced_after = win::HWND_TOPMOST;

  // Asynchronous: posted, and the call returns before anything changed.
  bool returned = false;
  std::thread([&] {
    returned = desktop_.SetWindowPos(
        ours, win::HWND_BOTTOM, 0, 0, 0, 0,
        win::SWP_NOMOVE | win::SWP_NOSIZE | win::SWP_NOACTIVATE | win::SWP_ASYNCWINDOWPOS);
  }).join();
  EXPECT_TRUE(returned);
  EXPECT_FALSE(desktop_.is_topmost(ours));
  desktop_.settle();
  EXPECT_TRUE(desktop_.is_topmost(ours));
  EXPECT_EQ(g_proc_thread.load(), std::this_thread::get_id());

  // Synchronous: the caller waits until the main thread has carried the change out.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    desktop_.SetWindowLongPtrW(ours, win::GWL_EXSTYLE, win::WS_EX_APPWINDOW);
    done = true;
  });
  while (!done) loop.run_pending();
  writer.join();
  EXPECT_EQ(desktop_.ex_style(ours) & ~win::WS_EX_TOPMOST, win::WS_EX_TOOLWINDOW);
  EXPECT_EQ(g_proc_thread.load(), std::this_thread::get_id());
}

TEST(VirtualClock, StepsASleepingThreadTickByTick) {
  fw::EventLoop loop;
  QuietEvents events;
  auto desktop = std::make_shared<Desktop>();
  desktop->attach(events, loop);
  std::atomic<int> ticks{0};
  int handed_over = 0;  // main thread only
  std::thread([desktop, &ticks, &loop, &handed_over] {
    for (;;) {
      desktop->sleep(30ms);
      ++ticks;
      loop.post([&handed_over] { ++handed_over; });
    }
  }).detach();

  desktop->wait_for_sleepers(1);
  EXPECT_EQ(ticks, 0);
  desktop->advance(29ms);
  EXPECT_EQ(desktop->sleepers(), 1u);
  desktop->step_ticks(1, 1ms);
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(handed_over, 1);
  desktop->step_ticks(3);
  EXPECT_EQ(ticks, 4);
  EXPECT_EQ(handed_over, 4);
  EXPECT_EQ(desktop->now(), 120ms);

  // The thread parks for good; advancing no longer wakes it.
  desktop->shutdown();
  desktop->advance(1s);
  EXPECT_EQ(ticks, 4);
  loop.shutdown();
}

// ---- Web windows -------------------------------------------------------------------------------

// Records what the web view reports, in order.
class RecordingEvents : public QuietEvents {
 public:
  bool navigation(fw::WindowId, const std::string& url) override {
    log.push_back("navigate " + url);
    return url.find("blocked") == std::string::npos;
  }
  void page_load(fw::WindowId, const std::string& url, fw::PageLoadEvent event) override {
    log.push_back((event == fw::PageLoadEvent::Started ? "started " : "finished ") + url);
  }
  void window_event(fw::WindowId, const fw::WindowEvent& event) override {
    if (event.kind == fw::WindowEventKind::Moved) {
      log.push_back("moved " + std::to_string(event.position.x));
    }
  }
  std::vector<std::string> log;
};

class WebWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    desktop_.clear_monitors();
    MonitorSpec monitor;
    monitor.size = {2880, 1620};
    monitor.dpi = 144;
    desktop_.add_monitor(monitor);
    desktop_.attach(events_, loop_);
    fw::NativeWindowSpec desc;
    desc.label = "main";
    desc.inner_width = 620;
    desc.inner_height = 800;
    desc.visible = false;
    desc.skip_taskbar = false;
    desc.url = desktop_.local_origin() + "/";
    auto id = desktop_.create_window(desc);
    ASSERT_TRUE(id.has_value());
    id_ = *id;
    hwnd_ = *desktop_.window_handle(id_);
  }

  fw::EventLoop loop_;
  RecordingEvents events_;
  Desktop desktop_;
  fw::WindowId id_ = 0;
  HWND hwnd_ = 0;
};

TEST_F(WebWindowTest, OpensHiddenAtTheMonitorScaleAndLoadsItsFirstPageThroughTheHook) {
  EXPECT_FALSE(desktop_.is_visible(hwnd_));
  EXPECT_EQ(desktop_.ex_style(hwnd_), win::WS_EX_APPWINDOW);
  EXPECT_EQ(*desktop_.outer_size(id_), (fw::PhysicalSize{930, 1200}));
  EXPECT_TRUE(events_.log.empty()) << "the page loads once the loop runs";

  desktop_.settle();
  const std::string root = desktop_.local_origin() + "/";
  EXPECT_EQ(events_.log,
            (std::vector<std::string>{"navigate " + root, "started " + root, "finished " + root}));

  auto view = desktop_.web_view("main");
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->navigate("https://blocked.example/"));
  EXPECT_EQ(view->current_url(), root);
  events_.log.clear();
  ASSERT_TRUE(desktop_.eval_script(id_, "location.reload()"));
  desktop_.settle();
  EXPECT_EQ(events_.log,
            (std::vector<std::string>{"navigate " + root, "started " + root, "finished " + root}));
  EXPECT_EQ(view->loads(), 2);
}

TEST_F(WebWindowTest, AMoveDragFollowsTheCursorUntilTheButtonIsReleased) {
  desktop_.settle();
  events_.log.clear();
  const win::RECT start = *desktop_.window_rect(hwnd_);
  desktop_.set_cursor({start.left + 10, start.top + 10});
  desktop_.press_left();
  ASSERT_TRUE(desktop_.start_drag(id_));
  desktop_.set_cursor({start.left + 110, start.top + 60});
  desktop_.release_left();
  desktop_.set_cursor({start.left + 500, start.top + 500});

  const win::RECT end = *desktop_.window_rect(hwnd_);
  EXPECT_EQ(end.left, start.left + 100);
  EXPECT_EQ(end.top, start.top + 50);
  EXPECT_EQ(end.right - end.left, start.right - start.left);
  EXPECT_EQ(events_.log, (std::vector<std::string>{"moved " + std::to_string(end.left)}));
}

// ---- Icon resource and start-up task
// -------------------------------------------------------------

TEST(IconResource, ReadsRowsTopDownAndLeavesNothingAlive) {
  Desktop desktop;
  IconResource image;
  image.width = image.height = 2;
  // Row 0: blue, green; row 1: red, white (blue-green-red-alpha).
  image.bgra = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  desktop.set_icon_group(std::vector<IconResource>{image});

  const win::HANDLE icon = desktop.LoadImageW(
      desktop.GetModuleHandleW(nullptr), win::MAKEINTRESOURCEW(32512), win::IMAGE_ICON, 2, 2, 0);
  ASSERT_NE(icon, 0u);
  win::ICONINFO info;
  ASSERT_TRUE(desktop.GetIconInfo(icon, &info));
  ASSERT_NE(info.hbmColor, 0u);
  win::BITMAPINFO header{};
  header.bmiHeader = {40, 2, -2, 1, 32, win::BI_RGB, 0, 0, 0, 0, 0};
  std::vector<std::uint8_t> pixels(16);
  const win::HDC dc = desktop.CreateCompatibleDC(0);
  EXPECT_EQ(desktop.GetDIBits(dc, info.hbmColor, 0, 2, pixels.data(), &header, win::DIB_RGB_COLORS),
            2);
  EXPECT_EQ(pixels, image.bgra);
  header.bmiHeader.biHeight = 2;  // bottom-up: the last row first
  desktop.GetDIBits(dc, info.hbmColor, 0, 2, pixels.data(), &header, win::DIB_RGB_COLORS);
  EXPECT_EQ(pixels[0], 0);
  EXPECT_EQ(pixels[2], 255);

  EXPECT_TRUE(desktop.DeleteDC(dc));
  EXPECT_TRUE(desktop.DeleteObject(info.hbmColor));
  EXPECT_TRUE(desktop.DeleteObject(info.hbmMask));
  EXPECT_TRUE(desktop.DestroyIcon(icon));
  EXPECT_FALSE(desktop.DestroyIcon(icon));
  EXPECT_EQ(desktop.live_gdi_objects(), GdiCounts{});
}

struct EnableCase {
  std::int32_t before;
  std::int32_t after_enable;
  std::int32_t after_disable;
};

class StartupTaskTest : public testing::TestWithParam<EnableCase> {};

TEST_P(StartupTaskTest, UserAndPolicyDecisionsStand) {
  const EnableCase& c = GetParam();
  Desktop desktop;
  auto statics = desktop.StartupTaskStatics();
  ASSERT_TRUE(statics);
  std::shared_ptr<win::IAsyncOperation<std::shared_ptr<win::IStartupTask>>> get;
  ASSERT_EQ(statics->GetAsync(u"PinvaleWidget", &get), win::S_OK);
  std::shared_ptr<win::IStartupTask> task;
  ASSERT_EQ(get->GetResults(&task), win::S_OK);

  desktop.startup_task().set_state(c.before);
  std::shared_ptr<win::IAsyncOperation<std::int32_t>> enable;
  ASSERT_EQ(task->RequestEnableAsync(&enable), win::S_OK);
  std::int32_t state = -1;
  ASSERT_EQ(enable->GetResults(&state), win::S_OK);
  EXPECT_EQ(state, c.after_enable);

  desktop.startup_task().set_state(c.before);
  ASSERT_EQ(task->Disable(), win::S_OK);
  ASSERT_EQ(task->get_State(&state), win::S_OK);
  EXPECT_EQ(state, c.after_disable);
}

using Task = StartupTaskModel;
INSTANTIATE_TEST_SUITE_P(States, StartupTaskTest,
                         testing::Values(EnableCase{Task::Disabled, Task::Enabled, Task::Disabled},
                                         EnableCase{Task::DisabledByUser, Task::DisabledByUser,
                                                    Task::DisabledByUser},
                                         EnableCase{Task::Enabled, Task::Enabled, Task::Disabled},
                                         EnableCase{Task::DisabledByPolicy, Task::DisabledByPolicy,
                                                    Task::DisabledByPolicy},
                                         EnableCase{Task::EnabledByPolicy, Task::EnabledByPolicy,
                                                    Task::EnabledByPolicy}));

TEST(StartupTask, AnUndeclaredTaskFailsAndALateRequestCompletesOnAnotherThread) {
  Desktop desktop;
  auto statics = desktop.StartupTaskStatics();
  std::shared_ptr<win::IAsyncOperation<std::shared_ptr<win::IStartupTask>>> get;
  ASSERT_EQ(statics->GetAsync(u"Other", &get), win::S_OK);
  win::AsyncStatus status{};
  get->get_Status(&status);
  EXPECT_EQ(status, win::AsyncStatus::Error);
  std::shared_ptr<win::IStartupTask> task;
  EXPECT_TRUE(win::FAILED(get->GetResults(&task)));

  desktop.startup_task().set_enable_completion(StartupTaskModel::Completion::OnRequest);
  ASSERT_EQ(statics->GetAsync(u"PinvaleWidget", &get), win::S_OK);
  ASSERT_EQ(get->GetResults(&task), win::S_OK);
  std::shared_ptr<win::IAsyncOperation<std::int32_t>> enable;
  ASSERT_EQ(task->RequestEnableAsync(&enable), win::S_OK);
  enable->get_Status(&status);
  EXPECT_EQ(status, win::AsyncStatus::Started);
  std::thread::id handler_thread;
  enable->put_Completed([&](win::AsyncStatus) { handler_thread = std::this_thread::get_id(); });
  desktop.startup_task().complete_enable_requests();
  EXPECT_NE(handler_thread, std::thread::id{});
  EXPECT_NE(handler_thread, std::this_thread::get_id());
  std::int32_t state = -1;
  ASSERT_EQ(enable->GetResults(&state), win::S_OK);
  EXPECT_EQ(state, StartupTaskModel::Enabled);
}

}  // namespace
}  // namespace pv::sim
