// The simulated desktop: windows, z-order, messages, the cursor, time and the main thread.

#include "platform/sim/desktop.hpp"

#include <algorithm>
#include <limits>
#include <thread>

#include "platform/framework/event_loop.hpp"
#include "platform/sim/model.hpp"

namespace pv::sim {
namespace {

using detail::Model;
using detail::Window;

constexpr int SW_SHOWNORMAL_ = 1;
constexpr int SW_SHOW_ = 5;
constexpr int SW_SHOWNA_ = 8;
constexpr win::UINT SWP_NOSENDCHANGING_ = 0x0400;
constexpr win::UINT GW_HWNDFIRST_ = 0;
constexpr win::UINT GW_HWNDLAST_ = 1;
constexpr win::UINT GW_CHILD_ = 5;

// The subclass chain that is running on this thread, so DefSubclassProc can pass a message on.
struct Frame {
  const Desktop* desktop;
  HWND hwnd;
  std::vector<detail::Subclass> chain;
  std::size_t index;
};
thread_local std::vector<Frame*> t_frames;

win::LONG saturate(std::int64_t value) {
  return static_cast<win::LONG>(std::clamp<std::int64_t>(
      value, std::numeric_limits<win::LONG>::min(), std::numeric_limits<win::LONG>::max()));
}

// Style values travel as LONG, sign-extended into LONG_PTR.
win::LONG_PTR as_long(std::uint32_t style) {
  return static_cast<win::LONG_PTR>(static_cast<std::int32_t>(style));
}

HWND find_child(const Model& m, HWND parent, HWND child_after, const char16_t* class_name,
                const char16_t* window_name) {
  const std::vector<HWND>* list = &m.top;
  if (parent != 0 && parent != m.root) {
    const Window* holder = m.find(parent);
    if (holder == nullptr) return 0;
    list = &holder->children;
  }
  auto it = list->begin();
  if (child_after != 0) {
    it = std::find(list->begin(), list->end(), child_after);
    if (it == list->end()) return 0;  // not a direct child
    ++it;
  }
  for (; it != list->end(); ++it) {
    const Window& window = m.windows.at(*it);
    if (class_name != nullptr && !detail::equal_ignoring_case(window.class_name, class_name)) {
      continue;
    }
    if (window_name != nullptr && !detail::equal_ignoring_case(window.title, window_name)) {
      continue;
    }
    return *it;
  }
  return 0;
}

}  // namespace

Desktop::Desktop(DesktopOptions options)
    : model_(std::make_unique<detail::Model>()),
      entry_(std::make_shared<detail::EntryState>()),
      real_time_(options.real_time) {
  Model& m = *model_;
  if (options.default_monitor) {
    MonitorSpec desc;
    desc.name = "\\\\.\\DISPLAY1";
    desc.work_area = fw::WorkArea{{0, 0}, {1920, 1040}};
    m.monitors.push_back({m.next_monitor++, desc});
  }
  m.build_shell(options.shell);
  // The executable's icon group: one generated image with alpha.
  IconResource image;
  image.width = image.height = 32;
  image.bgra = detail::default_icon_pixels(32);
  image.mask.resize(32 * 32);
  for (std::size_t i = 0; i < image.mask.size(); ++i) image.mask[i] = image.bgra[i * 4 + 3] == 0;
  m.icon_group = std::vector<IconResource>{image};
}

Desktop::~Desktop() = default;

// ---- Plumbing
// ------------------------------------------------------------------------------------

void Desktop::count(Api api) const {
  calls_[static_cast<std::size_t>(api)].fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t Desktop::calls(Api api) const {
  return calls_[static_cast<std::size_t>(api)].load(std::memory_order_relaxed);
}

void Desktop::reset_calls() {
  for (auto& counter : calls_) counter.store(0, std::memory_order_relaxed);
}

fw::EventLoop* Desktop::loop() const {
  return with_model([](Model& m) { return m.loop; });
}

fw::PlatformEvents* Desktop::events() const {
  return with_model([](Model& m) { return m.events; });
}

bool Desktop::on_main_thread() const {
  fw::EventLoop* main = loop();
  return main == nullptr || main->is_main_thread();
}

fw::EventLoop* Desktop::owner_loop(HWND hwnd) const {
  fw::EventLoop* main = nullptr;
  with_model([&](Model& m) {
    const Window* window = m.find(hwnd);
    if (window != nullptr && window->ours) main = m.loop;
  });
  return main != nullptr && !main->is_main_thread() ? main : nullptr;
}

void Desktop::post(std::function<void(fw::PlatformEvents&)> event) const {
  fw::PlatformEvents* target = nullptr;
  fw::EventLoop* main = nullptr;
  with_model([&](Model& m) {
    target = m.events;
    main = m.loop;
  });
  if (target == nullptr || main == nullptr) return;
  main->post([target, event = std::move(event)] { event(*target); });
}

void Desktop::post_window_events(const detail::WindowEvents& events) {
  for (const auto& [id, event] : events) {
    post([id, event](fw::PlatformEvents& target) { target.window_event(id, event); });
  }
}

int Desktop::settle() {
  fw::EventLoop* main = loop();
  if (main == nullptr || !main->is_main_thread()) return 0;
  int rounds = 0;
  while (main->run_pending()) ++rounds;
  return rounds;
}

// ---- Messages
// ------------------------------------------------------------------------------------

win::LRESULT Desktop::send_to_subclasses(HWND hwnd, win::UINT msg, win::WPARAM wparam,
                                         win::LPARAM lparam) {
  Frame frame{this, hwnd, {}, 0};
  with_model([&](Model& m) {
    if (const Window* window = m.find(hwnd)) frame.chain = window->subclasses;
  });
  if (frame.chain.empty()) return 0;  // the window's own procedure: default handling
  t_frames.push_back(&frame);
  const detail::Subclass& first = frame.chain.front();
  const win::LRESULT result = first.proc(hwnd, msg, wparam, lparam, first.id, first.data);
  t_frames.pop_back();
  return result;
}

win::LRESULT Desktop::DefSubclassProc(HWND hwnd, win::UINT msg, win::WPARAM wparam,
                                      win::LPARAM lparam) {
  count(Api::DefSubclassProc);
  for (auto it = t_frames.rbegin(); it != t_frames.rend(); ++it) {
    Frame& frame = **it;
    if (frame.desktop != this || frame.hwnd != hwnd) continue;
    const std::size_t next = frame.index + 1;
    if (next >= frame.chain.size()) return 0;
    frame.index = next;
    const detail::Subclass& subclass = frame.chain[next];
    const win::LRESULT result =
        subclass.proc(hwnd, msg, wparam, lparam, subclass.id, subclass.data);
    frame.index = next - 1;
    return result;
  }
  return 0;
}

bool Desktop::SetWindowSubclass(HWND hwnd, win::SUBCLASSPROC proc, win::UINT_PTR id,
                                win::DWORD_PTR data) {
  count(Api::SetWindowSubclass);
  if (proc == nullptr) return false;
  // A window can be subclassed only from the thread that owns it.
  if (owner_loop(hwnd) != nullptr) return false;
  return with_model([&](Model& m) {
    Window* window = m.find(hwnd);
    if (window == nullptr || hwnd == m.root) return false;
    for (auto& subclass : window->subclasses) {
      if (subclass.proc == proc && subclass.id == id) {
        subclass.data = data;
        return true;
      }
    }
    window->subclasses.insert(window->subclasses.begin(), detail::Subclass{proc, id, data});
    return true;
  });
}

// ---- Position, z-order and style
// -----------------------------------------------------------------

bool Desktop::SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy,
                           win::UINT flags) {
  count(Api::SetWindowPos);
  return window_pos(hwnd, insert_after, x, y, cx, cy, flags);
}

bool Desktop::window_pos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy,
                         win::UINT flags) {
  if (!with_model([&](Model& m) { return m.find(hwnd) != nullptr && hwnd != m.root; })) {
    return false;
  }
  if (fw::EventLoop* owner = owner_loop(hwnd)) {
    if ((flags & win::SWP_ASYNCWINDOWPOS) != 0) {
      owner->post([this, hwnd, insert_after, x, y, cx, cy, flags] {
        set_window_pos_now(hwnd, insert_after, x, y, cx, cy, flags);
      });
      return true;
    }
    return owner->call([&] { return set_window_pos_now(hwnd, insert_after, x, y, cx, cy, flags); });
  }
  return set_window_pos_now(hwnd, insert_after, x, y, cx, cy, flags);
}

bool Desktop::set_window_pos_now(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy,
                                 win::UINT flags) {
  win::WINDOWPOS pos{hwnd, insert_after, x, y, cx, cy, flags & ~win::SWP_ASYNCWINDOWPOS};
  // The window hears of the change before it takes effect, and may rewrite it.
  if ((flags & SWP_NOSENDCHANGING_) == 0) {
    send_to_subclasses(hwnd, win::WM_WINDOWPOSCHANGING, 0, reinterpret_cast<win::LPARAM>(&pos));
  }
  detail::WindowEvents events;
  const bool ok = with_model([&](Model& m) {
    Window* window = m.find(hwnd);
    if (window == nullptr) return false;
    if ((pos.flags & win::SWP_NOZORDER) == 0 && !m.reorder(*window, pos.hwndInsertAfter)) {
      return false;
    }
    const win::RECT before = window->rect;
    if ((pos.flags & win::SWP_NOMOVE) == 0) {
      window->rect = {pos.x, pos.y, saturate(std::int64_t{pos.x} + before.right - before.left),
                      saturate(std::int64_t{pos.y} + before.bottom - before.top)};
    }
    if ((pos.flags & win::SWP_NOSIZE) == 0) {
      window->rect.right = saturate(std::int64_t{window->rect.left} + std::max(pos.cx, 0));
      window->rect.bottom = saturate(std::int64_t{window->rect.top} + std::max(pos.cy, 0));
    }
    if ((pos.flags & win::SWP_SHOWWINDOW) != 0) {
      window->style |= detail::WS_VISIBLE;
    } else if ((pos.flags & win::SWP_HIDEWINDOW) != 0) {
      window->style &= ~detail::WS_VISIBLE;
      if (m.foreground == hwnd) m.set_foreground(m.next_foreground(hwnd), events);
    }
    if ((pos.flags & win::SWP_FRAMECHANGED) != 0) ++window->frame_changes;
    if ((pos.flags & win::SWP_NOACTIVATE) == 0 && window->parent == 0 && window->visible() &&
        (window->ex_style & detail::WS_EX_NOACTIVATE) == 0) {
      m.set_foreground(hwnd, events);
    }
    if (window->web) {
      const win::RECT& r = window->rect;
      if (r.left != before.left || r.top != before.top) {
        fw::WindowEvent moved{fw::WindowEventKind::Moved, {}, {}};
        moved.position = {r.left, r.top};
        events.emplace_back(*window->web, moved);
      }
      if (r.right - r.left != before.right - before.left ||
          r.bottom - r.top != before.bottom - before.top) {
        fw::WindowEvent resized{fw::WindowEventKind::Resized, {}, {}};
        resized.size = {static_cast<std::uint32_t>(r.right - r.left),
                        static_cast<std::uint32_t>(r.bottom - r.top)};
        events.emplace_back(*window->web, resized);
      }
    }
    return true;
  });
  post_window_events(events);
  if (ok) report_page_scales();  // a window moved to another monitor renders at its scale
  return ok;
}

win::LONG_PTR Desktop::GetWindowLongPtrW(HWND hwnd, int index) {
  count(Api::GetWindowLongPtrW);
  return with_model([&](Model& m) -> win::LONG_PTR {
    const Window* window = m.find(hwnd);
    if (window == nullptr) return 0;
    if (index == win::GWL_EXSTYLE) return as_long(window->ex_style);
    if (index == win::GWL_STYLE) return as_long(window->style);
    return 0;
  });
}

win::LONG_PTR Desktop::SetWindowLongPtrW(HWND hwnd, int index, win::LONG_PTR value) {
  count(Api::SetWindowLongPtrW);
  if (index != win::GWL_STYLE && index != win::GWL_EXSTYLE) return 0;
  if (!with_model([&](Model& m) { return m.find(hwnd) != nullptr && hwnd != m.root; })) return 0;
  if (fw::EventLoop* owner = owner_loop(hwnd)) {
    return owner->call([&] { return set_window_long_now(hwnd, index, value); });
  }
  return set_window_long_now(hwnd, index, value);
}

win::LONG_PTR Desktop::set_window_long_now(HWND hwnd, int index, win::LONG_PTR value) {
  std::optional<std::uint32_t> old = with_model([&](Model& m) -> std::optional<std::uint32_t> {
    const Window* window = m.find(hwnd);
    if (window == nullptr) return std::nullopt;
    return index == win::GWL_EXSTYLE ? window->ex_style : window->style;
  });
  if (!old) return 0;
  win::STYLESTRUCT change{*old, static_cast<std::uint32_t>(value)};
  // The window may rewrite the new style before it is stored.
  send_to_subclasses(hwnd, win::WM_STYLECHANGING,
                     static_cast<win::WPARAM>(static_cast<win::LONG_PTR>(index)),
                     reinterpret_cast<win::LPARAM>(&change));
  detail::WindowEvents events;
  with_model([&](Model& m) {
    Window* window = m.find(hwnd);
    if (window == nullptr) return;
    if (index == win::GWL_EXSTYLE) {
      // The topmost band is changed by SetWindowPos only.
      window->ex_style =
          (change.styleNew & ~win::WS_EX_TOPMOST) | (window->ex_style & win::WS_EX_TOPMOST);
    } else {
      window->style = change.styleNew;
      if (!window->visible() && m.foreground == hwnd) {
        m.set_foreground(m.next_foreground(hwnd), events);
      }
    }
  });
  post_window_events(events);
  return as_long(*old);
}

void Desktop::activate_now(HWND hwnd) {
  HWND root = 0;
  bool keeps_place = false;
  with_model([&](Model& m) {
    root = m.ancestor(hwnd, win::GA_ROOT);
    const Window* window = m.find(root);
    keeps_place = window != nullptr && (window->shell_bottom || !window->visible());
  });
  if (root == 0) return;
  if (keeps_place) {
    // The desktop's own windows take the foreground but keep their place at the bottom; a hidden
    // window takes it without coming up.
    detail::WindowEvents events;
    with_model([&](Model& m) { m.set_foreground(root, events); });
    post_window_events(events);
    return;
  }
  // Activation brings the window to the top of its band, as a z-order change it hears of.
  set_window_pos_now(root, win::HWND_TOP, 0, 0, 0, 0, win::SWP_NOMOVE | win::SWP_NOSIZE);
}

bool Desktop::SetForegroundWindow(HWND hwnd) {
  count(Api::SetForegroundWindow);
  const bool allowed = with_model([&](Model& m) {
    const Window* window = m.find(hwnd);
    return window != nullptr && hwnd != m.root && !m.foreground_lock;
  });
  if (!allowed) return false;
  activate(hwnd);
  return true;
}

void Desktop::activate(HWND hwnd) {
  if (fw::EventLoop* owner = owner_loop(hwnd)) {
    owner->call([&] { activate_now(hwnd); });
  } else {
    activate_now(hwnd);
  }
}

bool Desktop::ShowWindow(HWND hwnd, int cmd) {
  count(Api::ShowWindow);
  if (!with_model([&](Model& m) { return m.find(hwnd) != nullptr && hwnd != m.root; })) {
    return false;
  }
  if (fw::EventLoop* owner = owner_loop(hwnd)) {
    return owner->call([&] { return show_window_now(hwnd, cmd); });
  }
  return show_window_now(hwnd, cmd);
}

bool Desktop::show_window_now(HWND hwnd, int cmd) {
  bool was_visible = false;
  bool activate = false;
  detail::WindowEvents events;
  with_model([&](Model& m) {
    Window* window = m.find(hwnd);
    if (window == nullptr) return;
    was_visible = window->visible();
    switch (cmd) {
      case win::SW_HIDE:
        window->style &= ~detail::WS_VISIBLE;
        if (m.foreground == hwnd) m.set_foreground(m.next_foreground(hwnd), events);
        break;
      case win::SW_SHOWNOACTIVATE:
        window->style = (window->style | detail::WS_VISIBLE) & ~detail::WS_MINIMIZE;
        break;
      case SW_SHOWNA_:
        window->style |= detail::WS_VISIBLE;
        break;
      case SW_SHOW_:
        window->style |= detail::WS_VISIBLE;
        activate = true;
        break;
      case SW_SHOWNORMAL_:
      case win::SW_RESTORE:
        window->style = (window->style | detail::WS_VISIBLE) & ~detail::WS_MINIMIZE;
        activate = true;
        break;
      case win::SW_MINIMIZE:
        window->style |= detail::WS_VISIBLE | detail::WS_MINIMIZE;
        if (m.foreground == hwnd) m.set_foreground(m.next_foreground(hwnd), events);
        break;
      default:
        break;
    }
  });
  post_window_events(events);
  if (activate) activate_now(hwnd);
  return was_visible;
}

bool Desktop::IsIconic(HWND hwnd) {
  count(Api::IsIconic);
  return with_model([&](Model& m) {
    const Window* window = m.find(hwnd);
    return window != nullptr && window->minimized();
  });
}

// ---- Queries
// -------------------------------------------------------------------------------------

bool Desktop::GetCursorPos(win::POINT* point) {
  count(Api::GetCursorPos);
  if (point == nullptr) return false;
  *point = with_model([](Model& m) { return m.cursor; });
  return true;
}

std::int16_t Desktop::GetAsyncKeyState(int vkey) {
  count(Api::GetAsyncKeyState);
  // Physical buttons, whatever the user's swap setting.
  const bool down = with_model([&](Model& m) {
    return (vkey == win::VK_LBUTTON && m.left_held) || (vkey == win::VK_RBUTTON && m.right_held);
  });
  return down ? std::numeric_limits<std::int16_t>::min() : std::int16_t{0};  // the high bit
}

bool Desktop::GetWindowRect(HWND hwnd, win::RECT* rect) {
  count(Api::GetWindowRect);
  if (rect == nullptr) return false;
  return with_model([&](Model& m) {
    const Window* window = m.find(hwnd);
    if (window == nullptr) return false;
    *rect = window->screen_rect();
    return true;
  });
}

HWND Desktop::WindowFromPoint(win::POINT point) {
  count(Api::WindowFromPoint);
  return with_model([&](Model& m) { return m.window_from_point(point); });
}

HWND Desktop::GetAncestor(HWND hwnd, win::UINT flags) {
  count(Api::GetAncestor);
  return with_model([&](Model& m) { return m.ancestor(hwnd, flags); });
}

HWND Desktop::GetForegroundWindow() {
  count(Api::GetForegroundWindow);
  return foreground();
}

int Desktop::GetClassNameW(HWND hwnd, char16_t* buffer, int max_count) {
  count(Api::GetClassNameW);
  if (buffer == nullptr || max_count <= 0) return 0;
  return with_model([&](Model& m) {
    const Window* window = m.find(hwnd);
    if (window == nullptr) return 0;
    // Truncated to what fits before the terminating NUL.
    const std::size_t copied =
        std::min(window->class_name.size(), static_cast<std::size_t>(max_count - 1));
    std::copy_n(window->class_name.begin(), copied, buffer);
    buffer[copied] = u'\0';
    return static_cast<int>(copied);
  });
}

HWND Desktop::FindWindowW(const char16_t* class_name, const char16_t* window_name) {
  count(Api::FindWindowW);
  return with_model([&](Model& m) { return find_child(m, 0, 0, class_name, window_name); });
}

HWND Desktop::FindWindowExW(HWND parent, HWND child_after, const char16_t* class_name,
                            const char16_t* window_name) {
  count(Api::FindWindowExW);
  return with_model(
      [&](Model& m) { return find_child(m, parent, child_after, class_name, window_name); });
}

HWND Desktop::GetWindow(HWND hwnd, win::UINT cmd) {
  count(Api::GetWindow);
  return with_model([&](Model& m) -> HWND {
    const Window* window = m.find(hwnd);
    if (window == nullptr) return 0;
    if (cmd == GW_CHILD_) {
      const auto& list = hwnd == m.root ? m.top : window->children;
      return list.empty() ? 0 : list.front();
    }
    if (hwnd == m.root) return 0;
    const auto& list = m.siblings(*window);
    const auto at = std::find(list.begin(), list.end(), hwnd);
    switch (cmd) {
      case GW_HWNDFIRST_:
        return list.front();
      case GW_HWNDLAST_:
        return list.back();
      case win::GW_HWNDPREV:
        return at == list.begin() ? 0 : *(at - 1);
      case win::GW_HWNDNEXT:
        return at + 1 == list.end() ? 0 : *(at + 1);
      default:
        return 0;
    }
  });
}

bool Desktop::IsWindowVisible(HWND hwnd) {
  count(Api::IsWindowVisible);
  return is_visible(hwnd);
}

win::UINT Desktop::GetDpiForWindow(HWND hwnd) {
  count(Api::GetDpiForWindow);
  return with_model([&](Model& m) -> win::UINT {
    const Window* window = m.find(hwnd);
    return window == nullptr ? 0 : m.dpi_for(*window);
  });
}

// ---- Scenario: windows
// ---------------------------------------------------------------------------

HWND Desktop::add_window(const WindowSpec& desc) {
  return with_model([&](Model& m) -> HWND {
    if (desc.parent != 0 && m.find(desc.parent) == nullptr) return 0;
    Window window;
    window.class_name = desc.class_name;
    window.title = desc.title;
    window.rect = desc.rect;
    window.style = (desc.style & ~detail::WS_VISIBLE) | (desc.visible ? detail::WS_VISIBLE : 0u);
    window.ex_style = desc.ex_style & ~win::WS_EX_TOPMOST;
    if (desc.topmost && desc.parent == 0) window.ex_style |= win::WS_EX_TOPMOST;
    window.parent = desc.parent == m.root ? 0 : desc.parent;
    window.ours = desc.this_process;
    return m.add(std::move(window), false);
  });
}

std::vector<HWND> Desktop::z_order() const {
  return with_model([](Model& m) { return m.top; });
}

std::vector<HWND> Desktop::children(HWND parent) const {
  return with_model([&](Model& m) {
    const Window* window = m.find(parent);
    return window == nullptr ? std::vector<HWND>{} : window->children;
  });
}

std::optional<win::RECT> Desktop::window_rect(HWND hwnd) const {
  return with_model([&](Model& m) -> std::optional<win::RECT> {
    const Window* window = m.find(hwnd);
    if (window == nullptr) return std::nullopt;
    return window->rect;
  });
}

std::uint32_t Desktop::ex_style(HWND hwnd) const {
  return with_model([&](Model& m) {
    const Window* window = m.find(hwnd);
    return window == nullptr ? 0u : window->ex_style;
  });
}

std::uint32_t Desktop::style(HWND hwnd) const {
  return with_model([&](Model& m) {
    const Window* window = m.find(hwnd);
    return window == nullptr ? 0u : window->style;
  });
}

bool Desktop::is_visible(HWND hwnd) const {
  return with_model([&](Model& m) {
    const Window* window = m.find(hwnd);
    if (window == nullptr) return false;
    // Visible only when its parents are.
    for (; window != nullptr; window = window->parent != 0 ? m.find(window->parent) : nullptr) {
      if (!window->visible()) return false;
    }
    return true;
  });
}

bool Desktop::is_minimized(HWND hwnd) const {
  return with_model([&](Model& m) {
    const Window* window = m.find(hwnd);
    return window != nullptr && window->minimized();
  });
}

bool Desktop::is_topmost(HWND hwnd) const {
  return with_model([&](Model& m) {
    const Window* window = m.find(hwnd);
    return window != nullptr && window->topmost();
  });
}

int Desktop::frame_changes(HWND hwnd) const {
  return with_model([&](Model& m) {
    const Window* window = m.find(hwnd);
    return window == nullptr ? 0 : window->frame_changes;
  });
}

void Desktop::minimize(HWND hwnd) {
  detail::WindowEvents events;
  with_model([&](Model& m) {
    Window* window = m.find(hwnd);
    if (window == nullptr || window->parent != 0) return;
    window->style |= detail::WS_MINIMIZE;
    if (m.foreground == hwnd) m.set_foreground(m.next_foreground(hwnd), events);
  });
  post_window_events(events);
  settle();
}

void Desktop::destroy_window(HWND hwnd) {
  detail::WindowEvents events;
  with_model([&](Model& m) {
    Window* window = m.find(hwnd);
    if (window == nullptr || hwnd == m.root || !window->children.empty()) return;
    if (m.foreground == hwnd) m.set_foreground(m.next_foreground(hwnd), events);
    std::erase(m.siblings(*window), hwnd);
    if (detail::WebView* web = m.web_of(hwnd)) {
      if (m.drag && m.drag->window == web->id) m.drag.reset();
      events.emplace_back(web->id, fw::WindowEvent{fw::WindowEventKind::Destroyed, {}, {}});
      m.webs.erase(web->id);
    }
    m.windows.erase(hwnd);
  });
  post_window_events(events);
  settle();
}

void Desktop::set_foreground(HWND hwnd) {
  activate(hwnd);
  settle();
}

void Desktop::clear_foreground() {
  detail::WindowEvents events;
  with_model([&](Model& m) { m.set_foreground(0, events); });
  post_window_events(events);
  settle();
}

HWND Desktop::foreground() const {
  return with_model([](Model& m) { return m.foreground; });
}

void Desktop::set_foreground_lock(bool locked) {
  with_model([&](Model& m) { m.foreground_lock = locked; });
}

HWND Desktop::click(win::POINT point) {
  set_cursor(point);
  press_left();
  HWND root = 0;
  bool activates = false;
  with_model([&](Model& m) {
    root = m.ancestor(m.window_from_point(point), win::GA_ROOT);
    const Window* window = m.find(root);
    if (window == nullptr) return;
    activates = (window->ex_style & detail::WS_EX_NOACTIVATE) == 0;
    if (detail::WebView* web = m.web_of(root)) {
      web->clicks.push_back({point.x - window->rect.left, point.y - window->rect.top});
    }
  });
  if (root != 0 && activates) set_foreground(root);
  release_left();
  settle();
  return root;
}

void Desktop::show_desktop() {
  detail::WindowEvents events;
  with_model([&](Model& m) { m.show_desktop(events); });
  post_window_events(events);
  settle();
}

HWND Desktop::desktop_host() const {
  return with_model([](Model& m) { return m.host; });
}

HWND Desktop::taskbar() const {
  return with_model([](Model& m) { return m.taskbar; });
}

HWND Desktop::tray_window() const {
  return with_model([](Model& m) { return m.tray_window; });
}

HWND Desktop::progman() const {
  return with_model([](Model& m) { return m.progman; });
}

HWND Desktop::desktop_window() const {
  return with_model([](Model& m) { return m.root; });
}

void Desktop::set_window_dpi(HWND hwnd, std::optional<win::UINT> dpi) {
  with_model([&](Model& m) {
    if (Window* window = m.find(hwnd)) window->dpi = dpi;
  });
  report_page_scales();
  settle();
}

// ---- Scenario: monitors
// --------------------------------------------------------------------------

MonitorId Desktop::add_monitor(const MonitorSpec& desc) {
  const MonitorId added = with_model([&](Model& m) {
    const MonitorId id = m.next_monitor++;
    m.monitors.push_back({id, desc});
    m.fit_shell_to_screen();
    return id;
  });
  report_page_scales();
  settle();
  return added;
}

void Desktop::change_monitor(MonitorId id, const MonitorSpec& desc) {
  with_model([&](Model& m) {
    for (auto& monitor : m.monitors) {
      if (monitor.id == id) monitor.desc = desc;
    }
    m.fit_shell_to_screen();
  });
  report_page_scales();
  settle();
}

void Desktop::remove_monitor(MonitorId id) {
  with_model([&](Model& m) {
    std::erase_if(m.monitors, [&](const detail::Monitor& monitor) { return monitor.id == id; });
    m.fit_shell_to_screen();
  });
  report_page_scales();
  settle();
}

void Desktop::clear_monitors() {
  with_model([&](Model& m) {
    m.monitors.clear();
    m.fit_shell_to_screen();
  });
  report_page_scales();
  settle();
}

// ---- Scenario: cursor and button
// -----------------------------------------------------------------

void Desktop::set_cursor(win::POINT point) {
  with_model([&](Model& m) { m.cursor = point; });
  follow_drag();
}

win::POINT Desktop::cursor() const {
  return with_model([](Model& m) { return m.cursor; });
}

void Desktop::press_left() {
  with_model([](Model& m) { m.left_held = true; });
}

void Desktop::release_left() {
  // The system's move or size loop ends with the button.
  with_model([](Model& m) {
    m.left_held = false;
    m.drag.reset();
  });
}

void Desktop::press_right() {
  with_model([](Model& m) { m.right_held = true; });
}

void Desktop::release_right() {
  with_model([](Model& m) { m.right_held = false; });
}

void Desktop::set_buttons_swapped(bool swapped) {
  with_model([&](Model& m) { m.buttons_swapped = swapped; });
}

void Desktop::set_text_scale(double scale) {
  with_model([&](Model& m) { m.text_scale = scale; });
  report_page_scales();
  settle();
}

double Desktop::text_scale() const {
  return with_model([](Model& m) { return m.text_scale; });
}

void Desktop::report_page_scales() {
  std::vector<std::pair<fw::WindowId, double>> changed;
  with_model([&](Model& m) {
    for (auto& [id, web] : m.webs) {
      const double scale = m.page_scale(web);
      if (web.reported_scale == scale) continue;
      web.reported_scale = scale;
      changed.emplace_back(id, scale);
    }
  });
  for (const auto& [id, scale] : changed) {
    post([id, scale](fw::PlatformEvents& events) { events.page_scale(id, scale); });
  }
}

void Desktop::follow_drag() {
  HWND hwnd = 0;
  win::RECT target;
  const bool moving = with_model([&](Model& m) {
    if (!m.drag || !m.left_held) return false;
    const detail::WebView* web = m.web(m.drag->window);
    if (web == nullptr) return false;
    hwnd = web->hwnd;
    const win::LONG dx = m.cursor.x - m.drag->anchor.x;
    const win::LONG dy = m.cursor.y - m.drag->anchor.y;
    target = m.drag->start;
    if (!m.drag->request.resize) {
      target = {target.left + dx, target.top + dy, target.right + dx, target.bottom + dy};
      return true;
    }
    using D = fw::ResizeDirection;
    const D d = m.drag->request.direction;
    if (d == D::West || d == D::NorthWest || d == D::SouthWest) target.left += dx;
    if (d == D::East || d == D::NorthEast || d == D::SouthEast) target.right += dx;
    if (d == D::North || d == D::NorthEast || d == D::NorthWest) target.top += dy;
    if (d == D::South || d == D::SouthEast || d == D::SouthWest) target.bottom += dy;
    target.left = std::min(target.left, target.right);
    target.top = std::min(target.top, target.bottom);
    return true;
  });
  if (!moving) return;
  window_pos(hwnd, 0, target.left, target.top, target.right - target.left,
             target.bottom - target.top, win::SWP_NOZORDER | win::SWP_NOACTIVATE);
  settle();
}

// ---- Time
// ----------------------------------------------------------------------------------------

void Desktop::sleep(std::chrono::nanoseconds duration) {
  if (real_time_) {
    std::this_thread::sleep_for(duration);
    return;
  }
  clock_.sleep(duration);
}

void Desktop::advance(std::chrono::nanoseconds duration) {
  clock_.advance(duration);
}

void Desktop::wait_for_sleepers(std::size_t count) {
  fw::EventLoop* main = loop();
  if (main != nullptr && main->is_main_thread()) {
    clock_.wait_for_sleepers(count, [main] { return main->run_pending(); });
  } else {
    clock_.wait_for_sleepers(count);
  }
}

void Desktop::step_ticks(int count, std::chrono::nanoseconds period) {
  for (int i = 0; i < count; ++i) {
    wait_for_sleepers(1);
    const std::size_t asleep = sleepers();
    advance(period);
    wait_for_sleepers(asleep);
  }
}

std::size_t Desktop::sleepers() const {
  return clock_.sleepers();
}

std::chrono::nanoseconds Desktop::now() const {
  return clock_.now();
}

void Desktop::shutdown() {
  clock_.shutdown();
}

}  // namespace pv::sim
