#include "platform/windows/backend.hpp"

// <windows.h> first: the other Windows headers build on it.
// clang-format off
#include <windows.h>
#include <dwmapi.h>
// clang-format on

#include <string>
#include <utility>
#include <vector>

#include "platform/windows/run_entry.hpp"
#include "platform/windows/shell.hpp"
#include "platform/windows/system.hpp"
#include "platform/windows/utf16.hpp"

namespace pv::windows {
namespace {

constexpr wchar_t kWindowClass[] = L"PvWebWindow";
constexpr wchar_t kWakeClass[] = L"PvLoopWake";
constexpr UINT kWakeMessage = WM_APP + 0x21;
constexpr WORD kDefaultIconGroup = 32512;

fw::Status last_error(const char* what) {
  return fw::fail(std::string(what) + " (error " + std::to_string(GetLastError()) + ")");
}

// Before any window exists: every window then gets physical pixels and WM_DPICHANGED. Looked up
// at run time, older systems lack the newer calls.
void become_dpi_aware() {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  using SetContext = BOOL(WINAPI*)(HANDLE);
  if (auto set_context = reinterpret_cast<SetContext>(
          reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")))) {
    // Per-monitor aware, version 2.
    if (set_context(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)))) return;
  }
  if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
    using SetAwareness = HRESULT(WINAPI*)(int);
    if (auto set_awareness = reinterpret_cast<SetAwareness>(
            reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")))) {
      if (SUCCEEDED(set_awareness(2))) return;  // per-monitor aware
    }
  }
  SetProcessDPIAware();
}

UINT monitor_dpi(HMONITOR monitor) {
  using GetDpi = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  static const GetDpi get_dpi = [] {
    HMODULE shcore = LoadLibraryW(L"shcore.dll");
    return shcore == nullptr ? nullptr
                             : reinterpret_cast<GetDpi>(reinterpret_cast<void*>(
                                   GetProcAddress(shcore, "GetDpiForMonitor")));
  }();
  UINT x = 0;
  UINT y = 0;
  if (get_dpi != nullptr && SUCCEEDED(get_dpi(monitor, 0 /* effective */, &x, &y)) && x != 0) {
    return x;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

std::optional<fw::MonitorInfo> describe(HMONITOR monitor) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return std::nullopt;
  fw::MonitorInfo out;
  out.name = to_utf8(info.szDevice);
  const RECT& r = info.rcMonitor;
  const RECT& w = info.rcWork;
  out.position = {r.left, r.top};
  out.size = {static_cast<std::uint32_t>(r.right - r.left),
              static_cast<std::uint32_t>(r.bottom - r.top)};
  out.work_area = {
      {w.left, w.top},
      {static_cast<std::uint32_t>(w.right - w.left), static_cast<std::uint32_t>(w.bottom - w.top)}};
  out.scale_factor = monitor_dpi(monitor) / 96.0;
  return out;
}

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(monitor);
  return TRUE;
}

// An icon from RGBA pixels: a 32-bit colour bitmap carries the alpha, the mask is unused.
HICON icon_from_image(const fw::Image& image) {
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != std::size_t{image.width} * image.height * 4) {
    return nullptr;
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<LONG>(image.width);
  info.bmiHeader.biHeight = -static_cast<LONG>(image.height);  // rows from the top
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP color = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (color == nullptr) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    out[i] = image.rgba[i + 2];
    out[i + 1] = image.rgba[i + 1];
    out[i + 2] = image.rgba[i];
    out[i + 3] = image.rgba[i + 3];
  }
  const std::size_t row = (image.width + 15) / 16 * 2;
  std::vector<std::uint8_t> zeros(row * image.height, 0);
  HBITMAP mask = CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1,
                              zeros.data());
  ICONINFO parts{TRUE, 0, 0, mask, color};
  HICON icon = mask != nullptr ? CreateIconIndirect(&parts) : nullptr;
  if (mask != nullptr) DeleteObject(mask);
  DeleteObject(color);
  return icon;
}

bool register_classes(HINSTANCE instance, WNDPROC window_proc, WNDPROC wake_proc) {
  WNDCLASSEXW window{};
  window.cbSize = sizeof window;
  window.style = CS_HREDRAW | CS_VREDRAW;
  window.lpfnWndProc = window_proc;
  window.cbWndExtra = sizeof(LONG_PTR);
  window.hInstance = instance;
  window.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  window.lpszClassName = kWindowClass;
  WNDCLASSEXW wake{};
  wake.cbSize = sizeof wake;
  wake.lpfnWndProc = wake_proc;
  wake.cbWndExtra = sizeof(LONG_PTR);
  wake.hInstance = instance;
  wake.lpszClassName = kWakeClass;
  const auto ok = [](ATOM atom) {
    return atom != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  };
  return ok(RegisterClassExW(&window)) && ok(RegisterClassExW(&wake));
}

// The compositor honours the alpha of the window's surface: blur-behind over an empty region
// blurs nothing, it only switches per-pixel alpha on. A property of the window itself, so the
// layered style that mouse transparency needs may come and go without changing the look.
void compose_with_alpha(HWND hwnd) {
  DWM_BLURBEHIND blur{};
  blur.dwFlags = DWM_BB_ENABLE | DWM_BB_BLURREGION;
  blur.fEnable = TRUE;
  blur.hRgnBlur = CreateRectRgn(0, 0, -1, -1);
  DwmEnableBlurBehindWindow(hwnd, &blur);
  if (blur.hRgnBlur != nullptr) DeleteObject(blur.hRgnBlur);
}

WPARAM hit_of(fw::ResizeDirection direction) {
  switch (direction) {
    case fw::ResizeDirection::East:
      return HTRIGHT;
    case fw::ResizeDirection::North:
      return HTTOP;
    case fw::ResizeDirection::NorthEast:
      return HTTOPRIGHT;
    case fw::ResizeDirection::NorthWest:
      return HTTOPLEFT;
    case fw::ResizeDirection::South:
      return HTBOTTOM;
    case fw::ResizeDirection::SouthEast:
      return HTBOTTOMRIGHT;
    case fw::ResizeDirection::SouthWest:
      return HTBOTTOMLEFT;
    case fw::ResizeDirection::West:
      return HTLEFT;
  }
  return HTRIGHT;
}

}  // namespace

struct Backend::Window {
  Backend* backend = nullptr;
  fw::WindowId id = 0;
  HWND hwnd = nullptr;
  bool decorated = true;
  bool transparent = false;
  bool created = false;  // events are raised only for a window the framework was given
  std::unique_ptr<WebView> view;
  HICON icon = nullptr;
  bool owns_icon = false;
};

// Shared with the loop's wake-up hook, which may outlive the backend on another thread.
struct Backend::Wake {
  std::atomic<HWND> window{nullptr};
  std::atomic<bool> pending{false};
  bool held = false;  // main thread only
};

Backend::Backend(std::shared_ptr<WebEngine> engine)
    : engine_(std::move(engine)), wake_(std::make_shared<Wake>()) {
  become_dpi_aware();
}

Backend::~Backend() {
  // The loop and the framework may be gone already: windows closed now raise nothing.
  loop_ = nullptr;
  events_ = nullptr;
  std::vector<HWND> open;
  for (const auto& [id, window] : windows_) open.push_back(window->hwnd);
  for (HWND hwnd : open) DestroyWindow(hwnd);
  if (HWND wake = wake_->window.exchange(nullptr)) DestroyWindow(wake);
}

std::shared_ptr<Backend> make_backend(std::shared_ptr<WebEngine> engine) {
  return std::make_shared<Backend>(std::move(engine));
}

HWND Backend::wake_window() const {
  return wake_->window.load();
}

// ---- Loop ---------------------------------------------------------------------------------------

void Backend::attach(fw::PlatformEvents& events, fw::EventLoop& loop) {
  events_ = &events;
  loop_ = &loop;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  register_classes(instance, &Backend::window_proc, &Backend::wake_proc);
  HWND wake =
      CreateWindowExW(0, kWakeClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
  wake_->window.store(wake);
  loop.set_wake_hook([wake = wake_] {
    if (wake->pending.exchange(true)) return;  // one wake message serves everything queued
    HWND target = wake->window.load();
    if (target == nullptr || !PostMessageW(target, kWakeMessage, 0, 0)) {
      wake->pending.store(false);
    }
  });
  tray_.attach(events);
  if (engine_) engine_->attach(events, loop);
}

LRESULT CALLBACK Backend::wake_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Backend*>(GetWindowLongPtrW(hwnd, 0));
  if (message == kWakeMessage && self != nullptr && self->loop_ != nullptr) {
    // A window whose web view is still being created is not whole yet: the tasks stay queued
    // (and the wake-up pending) until the creation is over.
    if (self->wake_->held) return 0;
    self->wake_->pending.store(false);
    self->loop_->run_pending();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

int Backend::run(fw::EventLoop& loop) {
  loop.run_pending();  // whatever was queued before the first wake-up
  MSG msg;
  while (!loop.exit_code()) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(msg.wParam);  // WM_QUIT
    if (got < 0) return 1;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return *loop.exit_code();
}

// ---- Windows ------------------------------------------------------------------------------------

Backend::Window* Backend::find(fw::WindowId id) {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.get();
}

fw::Result<HWND> Backend::hwnd_of(fw::WindowId id) {
  Window* window = find(id);
  if (window == nullptr || window->hwnd == nullptr) return fw::fail("the window is gone");
  return window->hwnd;
}

void Backend::raise(fw::WindowId id, fw::WindowEvent event) {
  if (loop_ == nullptr || events_ == nullptr) return;
  loop_->post([events = events_, id, event] { events->window_event(id, event); });
}

fw::Result<fw::WindowId> Backend::create_window(const fw::NativeWindowSpec& desc) {
  if (events_ == nullptr) return fw::fail("the platform is not attached");
  HINSTANCE instance = GetModuleHandleW(nullptr);

  // New windows open at the primary monitor's work area, sized at its scale.
  HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  const std::optional<fw::MonitorInfo> monitor = describe(primary);
  const double scale = monitor ? monitor->scale_factor : 1.0;
  const fw::PhysicalPosition origin =
      monitor ? monitor->work_area.position : fw::PhysicalPosition{};

  DWORD style = WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX;
  style |= desc.decorations ? WS_OVERLAPPEDWINDOW : WS_POPUP;
  if (desc.resizable)
    style |= WS_THICKFRAME | WS_MAXIMIZEBOX;
  else
    style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  const DWORD ex_style = desc.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;

  auto owned = std::make_unique<Window>();
  Window& window = *owned;
  window.backend = this;
  window.id = next_id_++;
  window.decorated = desc.decorations;
  window.transparent = desc.transparent;
  windows_.emplace(window.id, std::move(owned));
  const auto abandon = [&](fw::Status why) -> fw::Result<fw::WindowId> {
    const fw::WindowId id = window.id;
    if (window.hwnd != nullptr) DestroyWindow(window.hwnd);  // erases the entry
    windows_.erase(id);
    return std::unexpected(why.error());
  };

  const std::wstring title = to_utf16(desc.title).value_or(std::wstring());
  HWND hwnd = CreateWindowExW(ex_style, kWindowClass, title.c_str(), style, origin.x, origin.y,
                              static_cast<int>(desc.inner_width * scale + 0.5),
                              static_cast<int>(desc.inner_height * scale + 0.5), nullptr, nullptr,
                              instance, &window);
  if (hwnd == nullptr) return abandon(last_error("the window cannot be created"));
  if (desc.transparent) compose_with_alpha(hwnd);

  if (desc.icon) {
    window.icon = icon_from_image(*desc.icon);
    window.owns_icon = window.icon != nullptr;
  }
  if (window.icon == nullptr) {
    window.icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kDefaultIconGroup),
                                                IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
  }
  if (window.icon != nullptr) {
    SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(window.icon));
    SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(window.icon));
  }

  if (!engine_) return abandon(fw::fail("no web engine"));
  wake_->held = true;
  auto view = engine_->create(window.id, reinterpret_cast<std::uintptr_t>(hwnd), desc);
  wake_->held = false;
  if (wake_->pending.load()) PostMessageW(wake_->window.load(), kWakeMessage, 0, 0);
  if (!view) return abandon(fw::fail(view.error().message));
  window.view = std::move(*view);
  RECT client{};
  GetClientRect(hwnd, &client);
  window.view->resize(static_cast<std::uint32_t>(client.right),
                      static_cast<std::uint32_t>(client.bottom));
  window.created = true;
  // Later changes the engine reports itself.
  if (auto rendered = window.view->rasterization_scale()) {
    loop_->post([events = events_, id = window.id, rendered = *rendered] {
      events->page_scale(id, rendered);
    });
  }

  if (desc.visible) {
    ShowWindow(hwnd, desc.focused ? SW_SHOW : SW_SHOWNOACTIVATE);
    if (desc.focused) SetForegroundWindow(hwnd);
  }
  return window.id;
}

fw::Result<std::uintptr_t> Backend::window_handle(fw::WindowId id) {
  auto hwnd = hwnd_of(id);
  if (!hwnd) return std::unexpected(hwnd.error());
  return reinterpret_cast<std::uintptr_t>(*hwnd);
}

fw::Status Backend::show_window(fw::WindowId id) {
  auto hwnd = hwnd_of(id);
  if (!hwnd) return std::unexpected(hwnd.error());
  ShowWindow(*hwnd, SW_SHOWNOACTIVATE);  // answers the earlier visibility, not success
  if (!IsWindowVisible(*hwnd)) return fw::fail("the window cannot be shown");
  return {};
}

fw::Status Backend::eval_script(fw::WindowId id, const std::string& script) {
  Window* window = find(id);
  if (window == nullptr || !window->view) return fw::fail("the window is gone");
  return window->view->eval_script(script);
}

fw::Result<std::vector<fw::MonitorInfo>> Backend::monitors(fw::WindowId id) {
  if (auto hwnd = hwnd_of(id); !hwnd) return std::unexpected(hwnd.error());
  std::vector<HMONITOR> handles;
  if (!EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&handles))) {
    return std::unexpected(last_error("the monitors cannot be listed").error());
  }
  std::vector<fw::MonitorInfo> list;
  for (HMONITOR handle : handles) {
    if (auto info = describe(handle)) list.push_back(std::move(*info));
  }
  return list;
}

fw::Result<std::optional<fw::MonitorInfo>> Backend::primary_monitor(fw::WindowId id) {
  if (auto hwnd = hwnd_of(id); !hwnd) return std::unexpected(hwnd.error());
  // The primary monitor holds the origin of the screen.
  HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTONULL);
  if (monitor == nullptr) return std::optional<fw::MonitorInfo>();
  return describe(monitor);
}

fw::Result<std::optional<fw::MonitorInfo>> Backend::current_monitor(fw::WindowId id) {
  auto hwnd = hwnd_of(id);
  if (!hwnd) return std::unexpected(hwnd.error());
  HMONITOR monitor = MonitorFromWindow(*hwnd, MONITOR_DEFAULTTONULL);
  if (monitor == nullptr) return std::optional<fw::MonitorInfo>();
  return describe(monitor);
}

fw::Result<fw::PhysicalPosition> Backend::outer_position(fw::WindowId id) {
  auto hwnd = hwnd_of(id);
  if (!hwnd) return std::unexpected(hwnd.error());
  RECT r{};
  if (!GetWindowRect(*hwnd, &r)) return std::unexpected(last_error("GetWindowRect").error());
  return fw::PhysicalPosition{r.left, r.top};
}

fw::Result<fw::PhysicalSize> Backend::outer_size(fw::WindowId id) {
  auto hwnd = hwnd_of(id);
  if (!hwnd) return std::unexpected(hwnd.error());
  RECT r{};
  if (!GetWindowRect(*hwnd, &r)) return std::unexpected(last_error("GetWindowRect").error());
  return fw::PhysicalSize{static_cast<std::uint32_t>(r.right - r.left),
                          static_cast<std::uint32_t>(r.bottom - r.top)};
}

fw::Status Backend::set_position(fw::WindowId id, fw::PhysicalPosition position) {
  auto hwnd = hwnd_of(id);
  if (!hwnd) return std::unexpected(hwnd.error());
  if (!SetWindowPos(*hwnd, nullptr, position.x, position.y, 0, 0,
                    SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE)) {
    return last_error("the window cannot be moved");
  }
  return {};
}

fw::Status Backend::set_size(fw::WindowId id, fw::PhysicalSize size) {
  auto hwnd = hwnd_of(id);
  if (!hwnd) return std::unexpected(hwnd.error());
  if (!SetWindowPos(*hwnd, nullptr, 0, 0, static_cast<int>(size.width),
                    static_cast<int>(size.height), SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE)) {
    return last_error("the window cannot be resized");
  }
  return {};
}

// The system's own move or size loop, as if the button went down on the caption or that edge.
fw::Status Backend::os_drag(fw::WindowId id, WPARAM hit) {
  auto hwnd = hwnd_of(id);
  if (!hwnd) return std::unexpected(hwnd.error());
  POINT cursor{};
  GetCursorPos(&cursor);
  ReleaseCapture();
  const LPARAM at = MAKELPARAM(static_cast<WORD>(static_cast<SHORT>(cursor.x)),
                               static_cast<WORD>(static_cast<SHORT>(cursor.y)));
  if (!PostMessageW(*hwnd, WM_NCLBUTTONDOWN, hit, at)) return last_error("the drag cannot start");
  return {};
}

fw::Status Backend::start_drag(fw::WindowId id) {
  return os_drag(id, HTCAPTION);
}

fw::Status Backend::start_resize_drag(fw::WindowId id, fw::ResizeDirection direction) {
  return os_drag(id, hit_of(direction));
}

LRESULT CALLBACK Backend::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* window = static_cast<Window*>(create->lpCreateParams);
    window->hwnd = hwnd;
    SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(window));
  }
  auto* window = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, 0));
  if (window == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return window->backend->window_message(*window, hwnd, message, wparam, lparam);
}

LRESULT Backend::window_message(Window& window, HWND hwnd, UINT message, WPARAM wparam,
                                LPARAM lparam) {
  const auto event = [&](fw::WindowEventKind kind) {
    fw::WindowEvent out;
    out.kind = kind;
    return out;
  };
  switch (message) {
    case WM_NCCALCSIZE:
      // Without decorations the client area is the whole window: no frame, no title bar,
      // though the thick frame style keeps the system's resize loop available.
      if (!window.decorated && wparam == TRUE) return 0;
      break;
    case WM_ERASEBKGND: {
      // GDI leaves alpha 0 behind, so black is a transparent window's clear surface.
      RECT client{};
      GetClientRect(hwnd, &client);
      FillRect(reinterpret_cast<HDC>(wparam), &client,
               static_cast<HBRUSH>(GetStockObject(window.transparent ? BLACK_BRUSH : WHITE_BRUSH)));
      return 1;
    }
    case WM_STYLECHANGED:
      // A window that becomes layered is not drawn until it has layered attributes: fully
      // opaque, no colour key. The layered style only serves mouse transparency here.
      if (wparam == static_cast<WPARAM>(GWL_EXSTYLE)) {
        const auto* change = reinterpret_cast<const STYLESTRUCT*>(lparam);
        if ((change->styleNew & WS_EX_LAYERED) && !(change->styleOld & WS_EX_LAYERED)) {
          SetLayeredWindowAttributes(hwnd, 0, 255, LWA_ALPHA);
        }
      }
      break;
    case WM_DWMCOMPOSITIONCHANGED:
      // Blur-behind does not outlive a change of the compositor's state.
      if (window.transparent) compose_with_alpha(hwnd);
      break;
    case WM_MOVE:
      if (window.view) window.view->parent_moved();
      if (window.created) {
        RECT r{};
        GetWindowRect(hwnd, &r);
        auto moved = event(fw::WindowEventKind::Moved);
        moved.position = {r.left, r.top};
        raise(window.id, moved);
      }
      break;
    case WM_SIZE: {
      const auto width = static_cast<std::uint32_t>(LOWORD(lparam));
      const auto height = static_cast<std::uint32_t>(HIWORD(lparam));
      if (window.view) window.view->resize(width, height);
      if (window.created) {
        auto resized = event(fw::WindowEventKind::Resized);
        resized.size = {width, height};
        raise(window.id, resized);
      }
      break;
    }
    case WM_SHOWWINDOW:
      if (window.view) window.view->set_visible(wparam != FALSE);
      break;
    case WM_ACTIVATE:
      if (window.created) {
        raise(window.id, event(LOWORD(wparam) == WA_INACTIVE ? fw::WindowEventKind::FocusLost
                                                             : fw::WindowEventKind::FocusGained));
      }
      break;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      if (window.created) raise(window.id, event(fw::WindowEventKind::ScaleFactorChanged));
      return 0;
    }
    case WM_CLOSE:
      // No one can veto a close here: the window goes, as by default.
      if (window.created) raise(window.id, event(fw::WindowEventKind::CloseRequested));
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      window.view.reset();
      if (window.created) raise(window.id, event(fw::WindowEventKind::Destroyed));
      break;
    case WM_NCDESTROY: {
      SetWindowLongPtrW(hwnd, 0, 0);
      if (window.owns_icon) DestroyIcon(window.icon);
      const fw::WindowId id = window.id;
      if (window.created) {
        windows_.erase(id);  // `window` is gone from here on
      } else {
        window.hwnd = nullptr;  // create_window erases it
      }
      return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// ---- Tray and menus -----------------------------------------------------------------------------

fw::Status Backend::create_menu_node(const fw::MenuNode& node) {
  return tray_.create_menu_node(node);
}

fw::Status Backend::update_menu_node(const fw::MenuNode& node) {
  return tray_.update_menu_node(node);
}

fw::Status Backend::create_tray(const fw::NativeTraySpec& desc) {
  return tray_.create_tray(desc);
}

fw::Status Backend::set_tray_tooltip(const std::string& tray_id, const std::string& tooltip) {
  return tray_.set_tray_tooltip(tray_id, tooltip);
}

fw::Status Backend::show_tray_menu(const std::string& tray_id) {
  return tray_.show_tray_menu(tray_id);
}

fw::Status Backend::remove_tray(const std::string& tray_id) {
  return tray_.remove_tray(tray_id);
}

// ---- System -------------------------------------------------------------------------------------

fw::Status Backend::open_with_shell(const std::string& program, const std::string& argument) {
  return windows::open_with_shell(program, argument);
}

std::optional<std::filesystem::path> Backend::roaming_data_dir() {
  return roaming_folder();
}

std::optional<std::filesystem::path> Backend::local_data_dir() {
  return local_folder();
}

std::filesystem::path Backend::executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);  // cut short: try a longer buffer
  }
}

std::unique_ptr<fw::StartupEntryStore> Backend::startup_entry(const fw::StartupEntrySpec& entry) {
  return make_run_entry(entry);
}

void Backend::sleep(std::chrono::nanoseconds duration) {
  precise_sleep(duration);
}

}  // namespace pv::windows
