// The cursor loop: every 30 ms, tell the page where the cursor is over the widget, switch
// click-through, and now and then keep the z-order and the placement in line with the desktop.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "host.hpp"
#include "placement.hpp"

namespace pv {
namespace {

using namespace win;
using namespace std::chrono_literals;

constexpr auto PERIOD = 30ms;
constexpr std::uint64_t ZORDER_EVERY = 8;
constexpr std::uint64_t MONITORS_EVERY = 66;
constexpr int ZORDER_WALK_LIMIT = 4000;
constexpr double DPI_BASE = 96.0;

void append_int(std::string& out, std::int64_t v) {
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, end);
}

// Shortest text that reads back as the same value, never with an exponent: 1, 1.25, 1.5, 2.
void append_scale(std::string& out, double v) {
  char buf[400];  // the longest fixed form of a double (about 1e308) fits
  const auto result = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, result.ptr);
}

void eval(const fw::WebWindow& window, std::string script) {
  (void)fw::eval_in_page(window, std::move(script));
}

// The window that hosts the desktop icons: Progman when it holds them, else the WorkerW that does.
HWND find_desktop_host(WinApi& w) {
  const HWND progman = w.FindWindowW(u"Progman", nullptr);
  if (progman != 0 && w.FindWindowExW(progman, 0, u"SHELLDLL_DefView", nullptr) != 0)
    return progman;
  HWND worker = 0;
  while ((worker = w.FindWindowExW(0, worker, u"WorkerW", nullptr)) != 0) {
    if (w.FindWindowExW(worker, 0, u"SHELLDLL_DefView", nullptr) != 0) return worker;
  }
  return 0;
}

// Whether `target` lies above `hwnd` in the z-order, within the walk's limit.
bool lies_above(WinApi& w, HWND hwnd, HWND target) {
  HWND h = hwnd;
  for (int i = 0; i < ZORDER_WALK_LIMIT; ++i) {
    h = w.GetWindow(h, GW_HWNDPREV);
    if (h == 0) return false;
    if (h == target) return true;
  }
  return false;
}

// Whether the foreground root window lets the widget stay above a shown desktop: the desktop,
// the widget or no foreground at all. The lift asks the same as the drop, or a window that takes
// the foreground without ending "show desktop" (the taskbar, the tray's menu) would make the
// widget go up and down on every check.
bool keeps_it_up(HWND fg, HWND hwnd) {
  return fg == 0 || fg == hwnd || is_desktop_class(fg);
}

void zorder_block(const fw::App& app, AppState& state, HWND hwnd, bool edit) {
  WinApi& w = api();
  if (w.IsIconic(hwnd)) w.ShowWindow(hwnd, SW_SHOWNOACTIVATE);

  HWND fg = w.GetForegroundWindow();
  if (fg != 0) fg = w.GetAncestor(fg, GA_ROOT);

  if (state.desktop_raised.load()) {
    if (!keeps_it_up(fg, hwnd)) {
      state.desktop_raised.exchange(false);
      lower_window(app);
    }
  } else if (!TOPMOST.load() && keeps_it_up(fg, hwnd)) {
    // "Show desktop" brings the desktop host over every window, the widget included; lift the
    // widget over it so it stays in sight.
    const HWND host = find_desktop_host(w);
    if (host != 0 && w.IsWindowVisible(host) && lies_above(w, hwnd, host)) {
      state.desktop_raised.exchange(true);
      hold_on_top(hwnd);  // the foreground stays where it is
    }
  }

  if (state.brought_front.load() && !edit && fg != 0 && fg != hwnd) {
    state.brought_front.exchange(false);
    lower_window(app);
  }

  apply_ex_style(hwnd);
}

void monitor_block(const fw::App& app, const fw::WebWindow& window, LoopState& loop) {
  auto listed = fw::list_monitors(window);
  std::string signature = listed ? layout_signature(*listed) : std::string();
  if (signature == loop.previous_signature) return;
  // The first layout is only recorded; so is the first one after a failed query.
  if (!loop.previous_signature.empty()) place_window(app);
  loop.previous_signature = std::move(signature);
}

// Everything of one tick after the counter and the sleep.
void tick_work(const fw::App& app, LoopState& loop) {
  const auto window = main_window(app);
  if (!window) return;
  const auto state = fw::lookup_state<AppState>(app);
  if (!state) return;
  const HWND hwnd = state->hwnd.load();
  if (hwnd == 0) return;

  WinApi& w = api();
  const bool edit = state->edit.load();
  // The primary button, which is the physical right one when the user swapped them; the key
  // state reads physical buttons. High bit: the button is down now.
  const int primary = w.GetSystemMetrics(SM_SWAPBUTTON) != 0 ? VK_RBUTTON : VK_LBUTTON;
  const bool held = w.GetAsyncKeyState(primary) < 0;

  POINT cursor{};
  if (!w.GetCursorPos(&cursor)) cursor = POINT{};
  RECT rect{};
  if (!w.GetWindowRect(hwnd, &rect)) rect = RECT{};

  bool inside = rect.left <= cursor.x && cursor.x < rect.right && rect.top <= cursor.y &&
                cursor.y < rect.bottom;
  if (inside) {
    const HWND at_point = w.WindowFromPoint(cursor);
    if (at_point == 0) {
      inside = false;
    } else {
      // Through a click-through widget the point reaches the desktop behind it: still ours.
      const HWND root = w.GetAncestor(at_point, GA_ROOT);
      inside = root == hwnd || is_desktop_class(root);
    }
  }

  bool interactive = false;
  if (inside) {
    // The page is laid out at the scale the web view renders it at: the monitor's, times the
    // user's text size. Until the web view has said, the monitor's alone.
    double scale = fw::page_scale(*window).value_or(0.0);
    if (scale <= 0) {
      const UINT dpi = w.GetDpiForWindow(hwnd);
      scale = dpi == 0 ? 1.0 : static_cast<double>(dpi) / DPI_BASE;
    }
    const std::int32_t x =
        placement::saturate_i32(static_cast<double>(std::int64_t{cursor.x} - rect.left) / scale);
    const std::int32_t y =
        placement::saturate_i32(static_cast<double>(std::int64_t{cursor.y} - rect.top) / scale);
    if (!(loop.point_valid && x == loop.last_x && y == loop.last_y)) {
      std::string script = "window.__pv&&__pv.at(";
      append_int(script, x);
      script += ',';
      append_int(script, y);
      script += ')';
      eval(*window, std::move(script));
      loop.last_x = x;
      loop.last_y = y;
    }
    loop.point_valid = true;
    loop.inside = true;
    interactive = edit || state->hit.load();
  } else if (loop.inside && !held) {
    // Left with the button up: the page hears it once.
    state->hit.exchange(false);
    eval(*window, "window.__pv&&__pv.out()");
    loop.point_valid = false;
    loop.inside = false;
    interactive = edit;
  } else if (edit) {
    interactive = true;
  } else if (loop.inside) {
    // A press that began over the widget goes on outside it; `out` follows the release.
    interactive = state->hit.load();
  }

  // While the button is down the input state holds, so a press keeps the target it began on.
  if (!held && interactive != loop.applied) {
    CLICK_THROUGH.exchange(!interactive);
    apply_ex_style(hwnd);
    loop.applied = interactive;
  }

  if (loop.tick % ZORDER_EVERY == 0) {
    zorder_block(app, *state, hwnd, edit);
  } else if (loop.tick % MONITORS_EVERY == 1 && !edit && !held) {
    monitor_block(app, *window, loop);
  }
}

}  // namespace

std::string layout_signature(const std::vector<fw::MonitorInfo>& monitors) {
  std::vector<std::string> parts;
  parts.reserve(monitors.size());
  for (const auto& m : monitors) {
    std::string part = monitor_key(m);
    part += ':';
    append_int(part, m.work_area.size.width);
    part += 'x';
    append_int(part, m.work_area.size.height);
    part += '@';
    append_int(part, m.position.x);
    part += ',';
    append_int(part, m.position.y);
    part += ':';
    append_scale(part, m.scale_factor);
    parts.push_back(std::move(part));
  }
  // Byte order, so the order in which the system lists the monitors does not matter.
  std::sort(parts.begin(), parts.end());
  std::string signature;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) signature += '|';
    signature += parts[i];
  }
  return signature;
}

void desktop_tick(const fw::App& app, LoopState& state) {
  ++state.tick;
  tick_work(app, state);
}

void desktop_loop(fw::App app) {
  LoopState state;
  for (;;) {
    ++state.tick;
    // The sleep comes first: the first tick runs one period after the thread starts.
    fw::sleep(app, PERIOD);
    tick_work(app, state);
  }
}

}  // namespace pv
