// The real Windows API behind pv::win::WinApi. Each method calls the function of its name; the
// only code of its own converts our structs and handles to the real ones.

// Our header first: <windows.h> defines macros named like its constants.
#include "platform/winapi/real_winapi.hpp"
#include "platform/winapi/startup_task_winrt.hpp"

#include <windows.h>
#include <commctrl.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

namespace pv::win {
namespace {

// Structures that Windows hands us by pointer must have its layout.
static_assert(sizeof(WINDOWPOS) == sizeof(::WINDOWPOS));
static_assert(offsetof(WINDOWPOS, hwndInsertAfter) == offsetof(::WINDOWPOS, hwndInsertAfter));
static_assert(offsetof(WINDOWPOS, cy) == offsetof(::WINDOWPOS, cy));
static_assert(offsetof(WINDOWPOS, flags) == offsetof(::WINDOWPOS, flags));
static_assert(sizeof(STYLESTRUCT) == sizeof(::STYLESTRUCT));
static_assert(offsetof(STYLESTRUCT, styleNew) == offsetof(::STYLESTRUCT, styleNew));
static_assert(sizeof(BITMAPINFOHEADER) == sizeof(::BITMAPINFOHEADER));
static_assert(sizeof(char16_t) == sizeof(wchar_t));

::HWND h(HWND hwnd) { return reinterpret_cast<::HWND>(hwnd); }
HWND ours(::HWND hwnd) { return reinterpret_cast<HWND>(hwnd); }
template <class Real>
Real real(std::uintptr_t handle) {
  return reinterpret_cast<Real>(handle);
}
const wchar_t* wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

// SetWindowSubclass keys a subclass by (procedure, id). Ours are called through one trampoline,
// so each (window, procedure, id) gets a record whose address is the real id; the record carries
// our procedure, id and data, and goes with the window.
struct Subclass {
  SUBCLASSPROC proc;
  UINT_PTR id;
  DWORD_PTR data;
};

std::mutex g_subclass_mutex;
std::map<std::tuple<HWND, SUBCLASSPROC, UINT_PTR>, std::unique_ptr<Subclass>> g_subclasses;

LRESULT CALLBACK subclass_trampoline(::HWND hwnd, ::UINT msg, ::WPARAM wparam, ::LPARAM lparam,
                                     ::UINT_PTR real_id, ::DWORD_PTR ref) {
  const Subclass* sub = reinterpret_cast<const Subclass*>(ref);
  const Subclass copy = *sub;
  const LRESULT result = copy.proc(ours(hwnd), msg, wparam, lparam, copy.id, copy.data);
  if (msg == WM_NCDESTROY) {
    ::RemoveWindowSubclass(hwnd, subclass_trampoline, real_id);
    std::lock_guard lock(g_subclass_mutex);
    g_subclasses.erase({ours(hwnd), copy.proc, copy.id});
  }
  return result;
}

using GetCurrentPackageFullNameFn = LONG(WINAPI*)(UINT32*, PWSTR);

class RealWinApi final : public WinApi {
 public:
  bool SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy,
                    UINT flags) override {
    return ::SetWindowPos(h(hwnd), h(insert_after), x, y, cx, cy, flags) != 0;
  }
  LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) override {
    return ::GetWindowLongPtrW(h(hwnd), index);
  }
  LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) override {
    return ::SetWindowLongPtrW(h(hwnd), index, value);
  }
  bool SetForegroundWindow(HWND hwnd) override { return ::SetForegroundWindow(h(hwnd)) != 0; }
  bool ShowWindow(HWND hwnd, int cmd) override { return ::ShowWindow(h(hwnd), cmd) != 0; }
  bool IsIconic(HWND hwnd) override { return ::IsIconic(h(hwnd)) != 0; }

  bool SetWindowSubclass(HWND hwnd, SUBCLASSPROC proc, UINT_PTR id, DWORD_PTR data) override {
    Subclass* record;
    bool added = false;
    {
      std::lock_guard lock(g_subclass_mutex);
      auto& slot = g_subclasses[{hwnd, proc, id}];
      if (!slot) {
        slot = std::make_unique<Subclass>(Subclass{proc, id, data});
        added = true;
      }
      slot->data = data;  // a repeated call updates the data, as on Windows
      record = slot.get();
    }
    if (::SetWindowSubclass(h(hwnd), subclass_trampoline, reinterpret_cast<::UINT_PTR>(record),
                            reinterpret_cast<::DWORD_PTR>(record)))
      return true;
    if (added) {
      std::lock_guard lock(g_subclass_mutex);
      g_subclasses.erase({hwnd, proc, id});
    }
    return false;
  }
  LRESULT DefSubclassProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) override {
    return ::DefSubclassProc(h(hwnd), msg, wparam, lparam);
  }

  bool GetCursorPos(POINT* point) override {
    ::POINT p{};
    if (!::GetCursorPos(&p)) return false;
    *point = {p.x, p.y};
    return true;
  }
  std::int16_t GetAsyncKeyState(int vkey) override { return ::GetAsyncKeyState(vkey); }
  bool GetWindowRect(HWND hwnd, RECT* rect) override {
    ::RECT r{};
    if (!::GetWindowRect(h(hwnd), &r)) return false;
    *rect = {r.left, r.top, r.right, r.bottom};
    return true;
  }
  HWND WindowFromPoint(POINT point) override { return ours(::WindowFromPoint({point.x, point.y})); }
  HWND GetAncestor(HWND hwnd, UINT flags) override { return ours(::GetAncestor(h(hwnd), flags)); }
  HWND GetForegroundWindow() override { return ours(::GetForegroundWindow()); }
  int GetClassNameW(HWND hwnd, char16_t* buffer, int max_count) override {
    return ::GetClassNameW(h(hwnd), reinterpret_cast<wchar_t*>(buffer), max_count);
  }
  HWND FindWindowW(const char16_t* class_name, const char16_t* window_name) override {
    return ours(::FindWindowW(wide(class_name), wide(window_name)));
  }
  HWND FindWindowExW(HWND parent, HWND child_after, const char16_t* class_name,
                     const char16_t* window_name) override {
    return ours(::FindWindowExW(h(parent), h(child_after), wide(class_name), wide(window_name)));
  }
  HWND GetWindow(HWND hwnd, UINT cmd) override { return ours(::GetWindow(h(hwnd), cmd)); }
  bool IsWindowVisible(HWND hwnd) override { return ::IsWindowVisible(h(hwnd)) != 0; }
  UINT GetDpiForWindow(HWND hwnd) override { return ::GetDpiForWindow(h(hwnd)); }

  std::uint16_t GetUserDefaultUILanguage() override { return ::GetUserDefaultUILanguage(); }
  long GetCurrentPackageFullName(std::uint32_t* length, char16_t* name) override {
    // Not in mingw-w64's headers and not on every system: looked up where it lives.
    static const auto fn = reinterpret_cast<GetCurrentPackageFullNameFn>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetCurrentPackageFullName")));
    if (fn == nullptr) return APPMODEL_ERROR_NO_PACKAGE;
    return fn(length, reinterpret_cast<wchar_t*>(name));
  }

  int GetSystemMetrics(int index) override { return ::GetSystemMetrics(index); }
  HMODULE GetModuleHandleW(const char16_t* module_name) override {
    return reinterpret_cast<HMODULE>(::GetModuleHandleW(wide(module_name)));
  }
  HANDLE LoadImageW(HMODULE module, std::uintptr_t name, UINT type, int cx, int cy,
                    UINT flags) override {
    return reinterpret_cast<HANDLE>(::LoadImageW(real<::HINSTANCE>(module),
                                                 reinterpret_cast<const wchar_t*>(name), type, cx,
                                                 cy, flags));
  }
  bool GetIconInfo(HICON icon, ICONINFO* info) override {
    ::ICONINFO ii{};
    if (!::GetIconInfo(real<::HICON>(icon), &ii)) return false;
    info->fIcon = ii.fIcon != FALSE;
    info->xHotspot = ii.xHotspot;
    info->yHotspot = ii.yHotspot;
    info->hbmMask = reinterpret_cast<HBITMAP>(ii.hbmMask);
    info->hbmColor = reinterpret_cast<HBITMAP>(ii.hbmColor);
    return true;
  }
  HDC CreateCompatibleDC(HDC dc) override {
    return reinterpret_cast<HDC>(::CreateCompatibleDC(real<::HDC>(dc)));
  }
  int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info,
                UINT usage) override {
    // Windows may write a colour table (or bit-field masks) after the header; ours has none.
    struct {
      ::BITMAPINFOHEADER header;
      ::RGBQUAD colors[256];
    } full{};
    std::memcpy(static_cast<void*>(&full.header), &info->bmiHeader, sizeof full.header);
    const int result = ::GetDIBits(real<::HDC>(dc), real<::HBITMAP>(bitmap), start, lines, bits,
                                   reinterpret_cast<::BITMAPINFO*>(&full), usage);
    std::memcpy(static_cast<void*>(&info->bmiHeader), &full.header, sizeof full.header);
    return result;
  }
  bool DeleteDC(HDC dc) override { return ::DeleteDC(real<::HDC>(dc)) != 0; }
  bool DeleteObject(HGDIOBJ object) override { return ::DeleteObject(real<::HGDIOBJ>(object)) != 0; }
  bool DestroyIcon(HICON icon) override { return ::DestroyIcon(real<::HICON>(icon)) != 0; }

  std::shared_ptr<IStartupTaskStatics> StartupTaskStatics() override {
    return winrt::winrt_startup_task_statics();
  }
};

}  // namespace

std::unique_ptr<WinApi> make_real_api() { return std::make_unique<RealWinApi>(); }

}  // namespace pv::win
