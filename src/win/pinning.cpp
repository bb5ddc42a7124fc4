// Desktop pinning: the widget lives at the bottom of the window stack as a tool window (no
// taskbar button, no task-switcher entry) and lets the mouse through while CLICK_THROUGH is set.
// The subclass procedure rewrites every z-order and extended-style change on its way, so neither
// the system (a click activates the window) nor the framework can take it out of that state.

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "host.hpp"

namespace pv {

std::atomic<bool> CLICK_THROUGH{false};
std::atomic<bool> TOPMOST{false};

namespace {

using namespace win;

// The extended-style bits the rule owns: layered, app window, tool window, transparent.
constexpr std::uint32_t OWNED_EX_STYLE =
    WS_EX_LAYERED | WS_EX_APPWINDOW | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT;
constexpr std::uint32_t CLICK_THROUGH_EX_STYLE =
    WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT;
constexpr std::uint32_t INTERACTIVE_EX_STYLE = WS_EX_TOOLWINDOW;

// Every z-order move of the widget: keep size and place, never activate, never wait for the
// window's thread (the cursor loop calls from its own thread).
constexpr UINT ZORDER_FLAGS = SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS;
// The frame refresh that makes a style change take effect.
constexpr UINT FRAME_FLAGS =
    SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED | SWP_ASYNCWINDOWPOS;

constexpr std::uint32_t ruled_ex_style(std::uint32_t old, bool click_through) {
  return (old & ~OWNED_EX_STYLE) | (click_through ? CLICK_THROUGH_EX_STYLE : INTERACTIVE_EX_STYLE);
}

// WM_STYLECHANGING carries the style index in wparam as a sign-extended int.
bool is_ex_style_index(WPARAM wparam) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(wparam)) == GWL_EXSTYLE;
}

}  // namespace

void apply_ex_style(HWND hwnd) {
  WinApi& w = api();
  const auto old = static_cast<std::uint32_t>(w.GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  const std::uint32_t next = ruled_ex_style(old, CLICK_THROUGH.load());
  if (next == old) return;
  w.SetWindowLongPtrW(hwnd, GWL_EXSTYLE, static_cast<LONG_PTR>(next));
  w.SetWindowPos(hwnd, 0, 0, 0, 0, 0, FRAME_FLAGS);
}

LRESULT widget_subclass_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, UINT_PTR,
                             DWORD_PTR) {
  if (msg == WM_WINDOWPOSCHANGING && lparam != 0) {
    auto* pos = reinterpret_cast<WINDOWPOS*>(lparam);
    if ((pos->flags & SWP_NOZORDER) == 0) {
      pos->hwndInsertAfter = TOPMOST.load() ? HWND_TOPMOST : HWND_BOTTOM;
    }
  } else if (msg == WM_STYLECHANGING && lparam != 0 && is_ex_style_index(wparam)) {
    auto* style = reinterpret_cast<STYLESTRUCT*>(lparam);
    style->styleNew = ruled_ex_style(style->styleNew, CLICK_THROUGH.load());
  }
  return api().DefSubclassProc(hwnd, msg, wparam, lparam);
}

void hold_on_top(HWND hwnd) {
  // The flag goes first: the subclass procedure reads it when the move is carried out.
  TOPMOST.exchange(true);
  api().SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, ZORDER_FLAGS);
}

void raise_window(const fw::App& app) {
  const auto state = fw::lookup_state<AppState>(app);
  if (!state) return;
  const HWND hwnd = state->hwnd.load();
  hold_on_top(hwnd);
  api().SetForegroundWindow(hwnd);
}

void lower_window(const fw::App& app) {
  const auto state = fw::lookup_state<AppState>(app);
  if (!state) return;
  if (state->edit.load() || state->brought_front.load() || state->desktop_raised.load()) return;
  if (!TOPMOST.load()) return;
  TOPMOST.exchange(false);
  api().SetWindowPos(state->hwnd.load(), HWND_BOTTOM, 0, 0, 0, 0, ZORDER_FLAGS);
}

bool is_desktop_class(HWND hwnd) {
  if (hwnd == 0) return false;
  constexpr int capacity = 64;
  char16_t buffer[capacity] = {};
  const int length = api().GetClassNameW(hwnd, buffer, capacity);
  if (length <= 0) return false;
  // Invalid UTF-16 units could only decode to U+FFFD, which neither name holds, so the units
  // compare as they are.
  const std::u16string_view name(buffer, static_cast<std::size_t>(std::min(length, capacity - 1)));
  return name == u"Progman" || name == u"WorkerW";
}

}  // namespace pv
