#include "support/sim_engine.hpp"

#include <windows.h>

#include <string>

#include "platform/windows/utf16.hpp"

namespace pv::test {
namespace {

constexpr wchar_t kPageClass[] = L"PvSimPage";

struct Page {
  sim::Desktop* desktop = nullptr;
  fw::WindowId sim_id = 0;
};

// The transparent surface, one note-like card and the page's address on it. The surface is
// cleared as the engine's transparent default background leaves it: alpha 0, which GDI writes
// as black.
void paint(HWND hwnd, const Page& page) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT client{};
  GetClientRect(hwnd, &client);
  FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));

  const int margin = 24;
  RECT note{client.left + margin, client.top + margin, client.right - margin,
            client.top + margin + (client.bottom - client.top) / 3};
  HBRUSH paper = CreateSolidBrush(RGB(255, 236, 140));
  HPEN edge = CreatePen(PS_SOLID, 2, RGB(200, 160, 40));
  HGDIOBJ old_brush = SelectObject(dc, paper);
  HGDIOBJ old_pen = SelectObject(dc, edge);
  RoundRect(dc, note.left, note.top, note.right, note.bottom, 18, 18);
  SelectObject(dc, old_brush);
  SelectObject(dc, old_pen);
  DeleteObject(paper);
  DeleteObject(edge);

  std::string text = "Pinvale\n";
  if (auto view = page.desktop->web_view(page.sim_id)) text += view->current_url();
  const std::wstring wide = windows::to_utf16(text).value_or(L"Pinvale");
  RECT inner{note.left + 16, note.top + 16, note.right - 16, note.bottom - 16};
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(60, 50, 20));
  DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &inner, DT_LEFT | DT_WORDBREAK);
  EndPaint(hwnd, &ps);
}

LRESULT CALLBACK page_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  const auto* page = reinterpret_cast<const Page*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == WM_PAINT && page != nullptr) {
    paint(hwnd, *page);
    return 0;
  }
  if (message == WM_ERASEBKGND) return 1;  // the paint covers it all
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// The sim's web view inside a real window renders at that window's monitor scale times the sim's
// text size.
double real_page_scale(HWND window, const sim::Desktop& desktop) {
  const UINT dpi = GetDpiForWindow(window);
  return (dpi == 0 ? 96 : dpi) / 96.0 * desktop.text_scale();
}

class SimView final : public windows::WebView {
 public:
  SimView(sim::Desktop& desktop, fw::WindowId sim_id, HWND page, std::unique_ptr<Page> data)
      : desktop_(desktop), sim_id_(sim_id), page_(page), data_(std::move(data)) {}
  ~SimView() override {
    if (IsWindow(page_)) DestroyWindow(page_);
  }

  fw::Status eval_script(const std::string& script) override {
    auto done = desktop_.eval_script(sim_id_, script);
    InvalidateRect(page_, nullptr, FALSE);  // a reload may have changed the address
    return done;
  }
  void resize(std::uint32_t width, std::uint32_t height) override {
    SetWindowPos(page_, nullptr, 0, 0, static_cast<int>(width), static_cast<int>(height),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  void set_visible(bool visible) override { ShowWindow(page_, visible ? SW_SHOWNA : SW_HIDE); }
  // The page is a child window: it moves with its parent, and places nothing of its own.
  void parent_moved() override {}
  std::optional<double> rasterization_scale() override {
    return real_page_scale(GetParent(page_), desktop_);
  }

 private:
  sim::Desktop& desktop_;
  fw::WindowId sim_id_;
  HWND page_;
  std::unique_ptr<Page> data_;  // the page window reads it while it lives
};

}  // namespace

// The sim's page events under the real windows' ids.
class SimEngine::Forward final : public fw::PlatformEvents {
 public:
  fw::PlatformEvents* target = nullptr;
  sim::Desktop* desktop = nullptr;
  std::map<fw::WindowId, fw::WindowId> real;  // sim id -> real id
  std::map<fw::WindowId, HWND> real_window;   // sim id -> the real window

  fw::WindowId to_real(fw::WindowId sim_id) const {
    auto it = real.find(sim_id);
    return it == real.end() ? 0 : it->second;
  }

  void window_event(fw::WindowId, const fw::WindowEvent&) override {}
  bool navigation(fw::WindowId window, const std::string& url) override {
    return target->navigation(to_real(window), url);
  }
  void page_load(fw::WindowId window, const std::string& url, fw::PageLoadEvent event) override {
    target->page_load(to_real(window), url, event);
  }
  fw::PermissionResponse permission(fw::WindowId window, fw::PermissionKind kind) override {
    return target->permission(to_real(window), kind);
  }
  void page_call(fw::WindowId window, fw::PageCall call,
                 std::function<void(fw::PageReply)> respond) override {
    target->page_call(to_real(window), std::move(call), std::move(respond));
  }
  std::optional<Asset> local_request(const std::string& path) override {
    return target->local_request(path);
  }
  void tray_event(const fw::TrayIconEvent&) override {}
  void menu_event(const std::string&) override {}
  // The sim's scale follows its own monitors; the real window's is reported in its place.
  void page_scale(fw::WindowId window, double) override {
    auto it = real_window.find(window);
    if (it == real_window.end() || !IsWindow(it->second)) return;
    target->page_scale(to_real(window), real_page_scale(it->second, *desktop));
  }
};

SimEngine::SimEngine() : forward_(std::make_unique<Forward>()) {
  sim::DesktopOptions options;
  options.shell = sim::Shell::None;
  options.real_time = true;
  desktop_ = std::make_shared<sim::Desktop>(options);
}

SimEngine::~SimEngine() = default;

void SimEngine::attach(fw::PlatformEvents& events, fw::EventLoop& loop) {
  forward_->target = &events;
  forward_->desktop = desktop_.get();
  desktop_->attach(*forward_, loop);
}

std::uintptr_t SimEngine::page_window(std::uintptr_t parent) {
  return reinterpret_cast<std::uintptr_t>(
      FindWindowExW(reinterpret_cast<HWND>(parent), nullptr, kPageClass, nullptr));
}

fw::Result<std::unique_ptr<windows::WebView>> SimEngine::create(fw::WindowId id,
                                                                std::uintptr_t parent,
                                                                const fw::NativeWindowSpec& desc) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW page_class{};
  page_class.cbSize = sizeof page_class;
  page_class.lpfnWndProc = page_proc;
  page_class.hInstance = instance;
  page_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  page_class.lpszClassName = kPageClass;
  if (RegisterClassExW(&page_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fw::fail("the page window class cannot be registered");
  }

  auto sim_id = desktop_->create_window(desc);
  if (!sim_id) return std::unexpected(sim_id.error());
  forward_->real[*sim_id] = id;
  forward_->real_window[*sim_id] = reinterpret_cast<HWND>(parent);

  auto data = std::make_unique<Page>(Page{desktop_.get(), *sim_id});
  RECT client{};
  GetClientRect(reinterpret_cast<HWND>(parent), &client);
  HWND page = CreateWindowExW(0, kPageClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0,
                              client.right, client.bottom, reinterpret_cast<HWND>(parent), nullptr,
                              instance, data.get());
  if (page == nullptr) return fw::fail("the page window cannot be created");
  return std::unique_ptr<windows::WebView>(
      std::make_unique<SimView>(*desktop_, *sim_id, page, std::move(data)));
}

}  // namespace pv::test
