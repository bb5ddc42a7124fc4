#include "platform/sim/model.hpp"

#include <algorithm>
#include <limits>

#include "platform/framework/app.hpp"

namespace pv::sim::detail {
namespace {

bool contains(const win::RECT& rect, win::POINT point) {
  return rect.left <= point.x && point.x < rect.right && rect.top <= point.y &&
         point.y < rect.bottom;
}

// Layered and transparent to the mouse: hit testing passes through to what lies below.
bool passes_mouse(const Window& window) {
  constexpr std::uint32_t both = win::WS_EX_LAYERED | win::WS_EX_TRANSPARENT;
  return (window.ex_style & both) == both;
}

void erase(std::vector<HWND>& list, HWND hwnd) {
  list.erase(std::remove(list.begin(), list.end(), hwnd), list.end());
}

std::ptrdiff_t index_of(const std::vector<HWND>& list, HWND hwnd) {
  return std::find(list.begin(), list.end(), hwnd) - list.begin();
}

}  // namespace

win::RECT Window::screen_rect() const {
  if (minimized()) return {ICONIC_X, ICONIC_Y, ICONIC_X + ICONIC_W, ICONIC_Y + ICONIC_H};
  return rect;
}

fw::MonitorInfo Monitor::info() const {
  fw::MonitorInfo info;
  info.name = desc.name;
  info.size = desc.size;
  info.position = desc.position;
  info.work_area = desc.work_area.value_or(fw::WorkArea{desc.position, desc.size});
  info.scale_factor = static_cast<double>(desc.dpi) / 96.0;
  return info;
}

win::RECT Monitor::bounds() const {
  return {desc.position.x, desc.position.y,
          static_cast<win::LONG>(desc.position.x + static_cast<std::int64_t>(desc.size.width)),
          static_cast<win::LONG>(desc.position.y + static_cast<std::int64_t>(desc.size.height))};
}

HWND Model::new_handle() {
  const HWND handle = next_handle;
  next_handle += 4;
  return handle;
}

Window* Model::find(HWND hwnd) {
  auto it = windows.find(hwnd);
  return it == windows.end() ? nullptr : &it->second;
}

const Window* Model::find(HWND hwnd) const {
  auto it = windows.find(hwnd);
  return it == windows.end() ? nullptr : &it->second;
}

WebView* Model::web(fw::WindowId id) {
  auto it = webs.find(id);
  return it == webs.end() ? nullptr : &it->second;
}

WebView* Model::web_of(HWND hwnd) {
  const Window* window = find(hwnd);
  return window != nullptr && window->web ? web(*window->web) : nullptr;
}

std::vector<HWND>& Model::siblings(const Window& window) {
  if (window.parent == 0) return top;
  return windows.at(window.parent).children;
}

HWND Model::add(Window window, bool at_bottom) {
  window.handle = new_handle();
  const HWND handle = window.handle;
  const HWND parent = window.parent;
  windows.emplace(handle, std::move(window));
  if (parent != 0) {
    auto& list = windows.at(parent).children;
    list.insert(at_bottom ? list.end() : list.begin(), handle);
  } else if (at_bottom) {
    top.push_back(handle);
  } else {
    raise_in_band(windows.at(handle));
  }
  return handle;
}

void Model::build_shell(Shell shell) {
  const win::RECT screen = virtual_screen();
  Window desktop;
  desktop.handle = new_handle();
  desktop.class_name = u"#32769";
  desktop.rect = screen;
  desktop.style = WS_VISIBLE | WS_POPUP;
  root = desktop.handle;
  windows.emplace(root, std::move(desktop));
  shell_windows.push_back(root);

  auto make = [&](std::u16string class_name, std::u16string title, HWND parent, bool visible,
                  bool bottom) {
    Window window;
    window.class_name = std::move(class_name);
    window.title = std::move(title);
    window.rect = screen;
    window.parent = parent;
    window.style = (visible ? WS_VISIBLE : 0u) | (parent != 0 ? WS_CHILD : WS_POPUP);
    window.shell_bottom = bottom;
    const HWND handle = add(std::move(window), true);
    shell_windows.push_back(handle);
    return handle;
  };
  auto icons_in = [&](HWND holder) {
    const HWND view = make(u"SHELLDLL_DefView", u"", holder, true, false);
    make(u"SysListView32", u"FolderView", view, true, false);
  };

  switch (shell) {
    case Shell::Progman:
      progman = make(u"Progman", u"Program Manager", 0, true, true);
      icons_in(progman);
      host = progman;
      break;
    case Shell::WorkerW: {
      // An idle shell worker high up in the z-order, found before the one that holds the icons.
      Window idle;
      idle.class_name = u"WorkerW";
      idle.rect = screen;
      idle.style = WS_POPUP;
      shell_windows.push_back(add(std::move(idle), false));
      host = make(u"WorkerW", u"", 0, true, true);
      icons_in(host);
      make(u"WorkerW", u"", 0, true, true);  // the wallpaper behind the icons
      progman = make(u"Progman", u"Program Manager", 0, true, true);
      break;
    }
    case Shell::None:
      return;
  }

  // The taskbar: a topmost shell window over the bottom of the primary monitor.
  Window bar;
  bar.class_name = u"Shell_TrayWnd";
  bar.style = WS_VISIBLE | WS_POPUP;
  bar.ex_style = win::WS_EX_TOOLWINDOW | win::WS_EX_TOPMOST;
  taskbar = add(std::move(bar), false);
  place_taskbar();
}

win::RECT Model::virtual_screen() const {
  if (monitors.empty()) return {};
  win::RECT all = monitors.front().bounds();
  for (const auto& monitor : monitors) {
    const win::RECT r = monitor.bounds();
    all.left = std::min(all.left, r.left);
    all.top = std::min(all.top, r.top);
    all.right = std::max(all.right, r.right);
    all.bottom = std::max(all.bottom, r.bottom);
  }
  return all;
}

void Model::fit_shell_to_screen() {
  const win::RECT screen = virtual_screen();
  for (HWND handle : shell_windows) windows.at(handle).rect = screen;
  place_taskbar();
}

void Model::place_taskbar() {
  Window* bar = find(taskbar);
  if (bar == nullptr) return;
  const Monitor* primary = monitor_at({0, 0});
  if (primary == nullptr) {
    bar->rect = {};
    return;
  }
  const win::RECT screen = primary->bounds();
  const fw::WorkArea work = primary->info().work_area;
  const std::int64_t work_bottom = std::int64_t{work.position.y} + work.size.height;
  const auto bar_top =
      static_cast<win::LONG>(std::clamp<std::int64_t>(work_bottom, screen.top, screen.bottom));
  bar->rect = {screen.left, bar_top, screen.right, screen.bottom};
}

void Model::raise_in_band(Window& window) {
  auto& list = siblings(window);
  erase(list, window.handle);
  if (window.parent != 0 || window.topmost()) {
    list.insert(list.begin(), window.handle);
    return;
  }
  auto first_normal =
      std::find_if(list.begin(), list.end(), [&](HWND h) { return !windows.at(h).topmost(); });
  list.insert(first_normal, window.handle);
}

bool Model::reorder(Window& window, HWND insert_after) {
  const bool special = insert_after == win::HWND_TOP || insert_after == win::HWND_BOTTOM ||
                       insert_after == win::HWND_TOPMOST || insert_after == win::HWND_NOTOPMOST;
  const Window* after = special ? nullptr : find(insert_after);
  if (!special && (after == nullptr || after->parent != window.parent)) return false;
  if (insert_after == window.handle) return true;
  auto& list = siblings(window);

  if (window.parent != 0) {  // children have no topmost band
    erase(list, window.handle);
    if (insert_after == win::HWND_BOTTOM) {
      list.push_back(window.handle);
    } else if (after != nullptr) {
      list.insert(list.begin() + index_of(list, insert_after) + 1, window.handle);
    } else {
      list.insert(list.begin(), window.handle);
    }
    return true;
  }

  if (insert_after == win::HWND_NOTOPMOST && !window.topmost()) return true;  // no effect
  if (insert_after == win::HWND_TOPMOST) {
    window.ex_style |= win::WS_EX_TOPMOST;
  } else if (insert_after == win::HWND_NOTOPMOST || insert_after == win::HWND_BOTTOM) {
    window.ex_style &= ~win::WS_EX_TOPMOST;
  } else if (after != nullptr) {
    // Placed among topmost windows it becomes one; placed after any other it stops being one.
    if (after->topmost()) {
      window.ex_style |= win::WS_EX_TOPMOST;
    } else {
      window.ex_style &= ~win::WS_EX_TOPMOST;
    }
  }

  if (insert_after == win::HWND_BOTTOM) {
    erase(list, window.handle);
    auto at = list.end();
    // The shell keeps its desktop windows below everything else.
    if (!window.shell_bottom) {
      while (at != list.begin() && windows.at(*(at - 1)).shell_bottom) --at;
    }
    list.insert(at, window.handle);
  } else if (after != nullptr) {
    erase(list, window.handle);
    list.insert(list.begin() + index_of(list, insert_after) + 1, window.handle);
  } else {
    raise_in_band(window);
  }
  return true;
}

void Model::show_desktop(WindowEvents& out) {
  Window* shown = find(host);
  if (shown == nullptr) return;
  raise_in_band(*shown);
  set_foreground(host, out);
  desktop_shown = true;
}

bool Model::ends_shown_desktop(HWND hwnd) const {
  const Window* window = find(hwnd);
  if (window == nullptr || !window->visible() || hwnd == taskbar) return false;
  return std::find(shell_windows.begin(), shell_windows.end(), hwnd) == shell_windows.end();
}

void Model::set_foreground(HWND hwnd, WindowEvents& out) {
  if (desktop_shown && ends_shown_desktop(hwnd)) {
    // The desktop goes back to the bottom.
    desktop_shown = false;
    erase(top, host);
    auto at = top.end();
    while (at != top.begin() && windows.at(*(at - 1)).shell_bottom) --at;
    top.insert(at, host);
  }
  if (foreground == hwnd) return;
  const HWND old = foreground;
  foreground = hwnd;
  if (old != 0 && old == tray_window) {
    // A tray menu closes once its window loses the foreground, as on a click elsewhere.
    for (auto& tray : trays) tray.state.menu_open = false;
  }
  if (WebView* web_view = web_of(old)) {
    out.emplace_back(web_view->id, fw::WindowEvent{fw::WindowEventKind::FocusLost, {}, {}});
  }
  if (WebView* web_view = web_of(hwnd)) {
    out.emplace_back(web_view->id, fw::WindowEvent{fw::WindowEventKind::FocusGained, {}, {}});
  }
}

HWND Model::next_foreground(HWND leaving) const {
  for (HWND h : top) {
    const Window& window = windows.at(h);
    // The foreground passes on to an application window or the desktop, never to the taskbar.
    if (h != leaving && h != taskbar && window.visible() && !window.minimized() &&
        (window.ex_style & WS_EX_NOACTIVATE) == 0) {
      return h;
    }
  }
  return 0;
}

HWND Model::window_from_point(win::POINT point) const {
  const auto usable = [&](const Window& window) {
    return window.visible() && !window.minimized() && !passes_mouse(window) &&
           contains(window.rect, point);
  };
  for (HWND h : top) {
    const Window* window = &windows.at(h);
    if (!usable(*window)) continue;
    // The deepest child under the point takes it.
    for (bool descended = true; descended;) {
      descended = false;
      for (HWND child : window->children) {
        const Window& candidate = windows.at(child);
        if (usable(candidate)) {
          window = &candidate;
          descended = true;
          break;
        }
      }
    }
    return window->handle;
  }
  return 0;
}

HWND Model::ancestor(HWND hwnd, win::UINT flags) const {
  const Window* window = find(hwnd);
  if (window == nullptr) return 0;
  if (hwnd == root) return flags == win::GA_PARENT ? 0 : hwnd;
  if (flags == win::GA_PARENT) return window->parent != 0 ? window->parent : root;
  if (flags == win::GA_ROOT || flags == 3 /* GA_ROOTOWNER: no owners in the model */) {
    while (window->parent != 0) window = &windows.at(window->parent);
    return window->handle;
  }
  return 0;
}

const Monitor* Model::monitor_at(win::POINT point) const {
  for (const auto& monitor : monitors) {
    if (contains(monitor.bounds(), point)) return &monitor;
  }
  return nullptr;
}

const Monitor* Model::nearest_monitor(win::POINT point) const {
  if (const Monitor* exact = monitor_at(point)) return exact;
  const Monitor* best = nullptr;
  std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
  for (const auto& monitor : monitors) {
    const win::RECT r = monitor.bounds();
    const std::int64_t dx = std::max<std::int64_t>(
        {std::int64_t{r.left} - point.x, 0, std::int64_t{point.x} - (r.right - 1)});
    const std::int64_t dy = std::max<std::int64_t>(
        {std::int64_t{r.top} - point.y, 0, std::int64_t{point.y} - (r.bottom - 1)});
    const std::int64_t distance = dx * dx + dy * dy;
    if (distance < best_distance) {
      best_distance = distance;
      best = &monitor;
    }
  }
  return best;
}

win::UINT Model::dpi_for(const Window& window) const {
  if (window.dpi) return *window.dpi;
  const win::POINT centre{
      static_cast<win::LONG>((std::int64_t{window.rect.left} + window.rect.right) / 2),
      static_cast<win::LONG>((std::int64_t{window.rect.top} + window.rect.bottom) / 2)};
  const Monitor* monitor = nearest_monitor(centre);
  return monitor != nullptr ? monitor->desc.dpi : 96;
}

double Model::page_scale(const WebView& web) const {
  const Window* window = find(web.hwnd);
  const win::UINT dpi = window != nullptr ? dpi_for(*window) : 96;
  return (dpi == 0 ? 96 : dpi) / 96.0 * text_scale;
}

Tray* Model::tray(std::string_view id) {
  for (auto& tray : trays) {
    if (id.empty() || tray.state.id == id) return &tray;
  }
  return nullptr;
}

const Tray* Model::tray(std::string_view id) const {
  for (const auto& tray : trays) {
    if (id.empty() || tray.state.id == id) return &tray;
  }
  return nullptr;
}

std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  std::size_t i = 0;
  const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(text[at]); };
  while (i < text.size()) {
    const std::uint8_t lead = byte(i);
    std::uint32_t code = 0xFFFD;
    std::size_t length = 1;
    std::size_t need = 0;
    std::uint32_t min = 0;
    if (lead < 0x80) {
      code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      need = 1, min = 0x80, code = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      need = 2, min = 0x800, code = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      need = 3, min = 0x10000, code = lead & 0x07u;
    } else {
      code = 0xFFFD;
    }
    if (need > 0) {
      bool ok = true;
      for (std::size_t k = 1; ok && k <= need; ++k) {
        ok = i + k < text.size() && (byte(i + k) & 0xC0) == 0x80;
        if (ok) code = (code << 6) | (byte(i + k) & 0x3Fu);
      }
      if (ok && code >= min && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
        length = need + 1;
      } else {
        code = 0xFFFD;
      }
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
  return out;
}

bool equal_ignoring_case(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  const auto fold = [](char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
  };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::shared_ptr<fw::MenuNode> copy_tree(const fw::MenuNode& root) {
  auto copy = std::make_shared<fw::MenuNode>(root);
  for (auto& child : copy->children) child = copy_tree(*child);
  return copy;
}

std::shared_ptr<fw::MenuNode> find_node(const std::shared_ptr<fw::MenuNode>& root,
                                        std::string_view id) {
  if (!root) return nullptr;
  const bool selectable =
      root->kind == fw::MenuNode::Kind::Item || root->kind == fw::MenuNode::Kind::Check;
  if (selectable && root->id == id) return root;
  for (const auto& child : root->children) {
    if (auto found = find_node(child, id)) return found;
  }
  return nullptr;
}

std::vector<std::uint8_t> default_icon_pixels(std::uint32_t size) {
  // A filled disc with a colour ramp, transparent around it.
  std::vector<std::uint8_t> bgra(std::size_t{size} * size * 4, 0);
  const double centre = (size - 1) / 2.0;
  const double radius = size / 2.0;
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      const double dx = x - centre;
      const double dy = y - centre;
      if (dx * dx + dy * dy > radius * radius) continue;
      std::uint8_t* pixel = &bgra[(std::size_t{y} * size + x) * 4];
      pixel[0] = static_cast<std::uint8_t>(255 * x / size);
      pixel[1] = static_cast<std::uint8_t>(255 * y / size);
      pixel[2] = 0xE0;
      pixel[3] = 0xFF;
    }
  }
  return bgra;
}

}  // namespace pv::sim::detail
