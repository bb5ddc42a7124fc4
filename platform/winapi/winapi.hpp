#pragma once
// The Windows API functions the widget calls, as one interface, with the constants it uses.
// Method names are the W-suffixed or macro-free Windows names, so that <windows.h> macros
// cannot rewrite them in the Windows build. Results follow the Windows conventions (BOOL,
// null handles, counts), which are already failures-as-values.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace pv::win {

using HWND = std::uintptr_t;  // 0 is the null handle
using HICON = std::uintptr_t;
using HBITMAP = std::uintptr_t;
using HDC = std::uintptr_t;
using HMODULE = std::uintptr_t;
using HANDLE = std::uintptr_t;
using HGDIOBJ = std::uintptr_t;
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LONG_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using LONG = std::int32_t;
using HRESULT = std::int32_t;

struct POINT {
  LONG x = 0;
  LONG y = 0;
};

struct RECT {
  LONG left = 0;
  LONG top = 0;
  LONG right = 0;
  LONG bottom = 0;
};

struct WINDOWPOS {
  HWND hwnd = 0;
  HWND hwndInsertAfter = 0;
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
  UINT flags = 0;
};

struct STYLESTRUCT {
  std::uint32_t styleOld = 0;
  std::uint32_t styleNew = 0;
};

struct ICONINFO {
  bool fIcon = true;
  std::uint32_t xHotspot = 0;
  std::uint32_t yHotspot = 0;
  HBITMAP hbmMask = 0;
  HBITMAP hbmColor = 0;
};

struct BITMAPINFOHEADER {
  std::uint32_t biSize = 0;
  std::int32_t biWidth = 0;
  std::int32_t biHeight = 0;
  std::uint16_t biPlanes = 0;
  std::uint16_t biBitCount = 0;
  std::uint32_t biCompression = 0;
  std::uint32_t biSizeImage = 0;
  std::int32_t biXPelsPerMeter = 0;
  std::int32_t biYPelsPerMeter = 0;
  std::uint32_t biClrUsed = 0;
  std::uint32_t biClrImportant = 0;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
};

using SUBCLASSPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);

// Insert-after handles.
inline constexpr HWND HWND_TOP = 0;
inline constexpr HWND HWND_BOTTOM = 1;
inline constexpr HWND HWND_TOPMOST = static_cast<HWND>(-1);
inline constexpr HWND HWND_NOTOPMOST = static_cast<HWND>(-2);

// Window long indices.
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;

// Extended styles.
inline constexpr std::uint32_t WS_EX_TRANSPARENT = 0x20;
inline constexpr std::uint32_t WS_EX_TOOLWINDOW = 0x80;
inline constexpr std::uint32_t WS_EX_APPWINDOW = 0x40000;
inline constexpr std::uint32_t WS_EX_LAYERED = 0x80000;
inline constexpr std::uint32_t WS_EX_TOPMOST = 0x8;

// SetWindowPos flags.
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
inline constexpr UINT SWP_ASYNCWINDOWPOS = 0x4000;

// Messages.
inline constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
inline constexpr UINT WM_STYLECHANGING = 0x007C;

// Misc.
inline constexpr int VK_LBUTTON = 0x01;
inline constexpr int VK_RBUTTON = 0x02;
inline constexpr UINT GA_PARENT = 1;
inline constexpr UINT GA_ROOT = 2;
inline constexpr UINT GW_HWNDNEXT = 2;
inline constexpr UINT GW_HWNDPREV = 3;
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_RESTORE = 9;
inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
inline constexpr int SM_SWAPBUTTON = 23;
inline constexpr UINT IMAGE_ICON = 1;
inline constexpr UINT DIB_RGB_COLORS = 0;
inline constexpr std::uint32_t BI_RGB = 0;
inline constexpr HANDLE INVALID_HANDLE_VALUE = static_cast<HANDLE>(-1);
inline constexpr long ERROR_SUCCESS = 0;
inline constexpr long ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr long APPMODEL_ERROR_NO_PACKAGE = 15700;
inline constexpr std::uint16_t USER_DEFAULT_LANG_MASK = 0x3FF;

// MAKEINTRESOURCE: a resource id passed where a name may stand.
inline constexpr std::uintptr_t MAKEINTRESOURCEW(std::uint16_t id) { return id; }

// The Windows Runtime start-up task ("Windows.ApplicationModel.StartupTask").
enum class AsyncStatus : std::int32_t { Started = 0, Completed = 1, Canceled = 2, Error = 3 };

// An asynchronous Windows Runtime operation yielding T. A completion handler may be set once;
// it runs on some thread when the operation completes (at once when it already has).
template <class T>
class IAsyncOperation {
 public:
  virtual ~IAsyncOperation() = default;
  virtual HRESULT get_Status(AsyncStatus* status) = 0;
  virtual HRESULT put_Completed(std::function<void(AsyncStatus)> handler) = 0;
  virtual HRESULT GetResults(T* result) = 0;
};

class IStartupTask {
 public:
  virtual ~IStartupTask() = default;
  virtual HRESULT RequestEnableAsync(std::shared_ptr<IAsyncOperation<std::int32_t>>* operation) = 0;
  virtual HRESULT Disable() = 0;
  virtual HRESULT get_State(std::int32_t* state) = 0;
};

class IStartupTaskStatics {
 public:
  virtual ~IStartupTaskStatics() = default;
  virtual HRESULT GetAsync(std::u16string_view task_id,
                           std::shared_ptr<IAsyncOperation<std::shared_ptr<IStartupTask>>>* op) = 0;
};

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline bool FAILED(HRESULT hr) { return hr < 0; }

class WinApi {
 public:
  virtual ~WinApi() = default;

  // Window styles, positions and z-order.
  virtual bool SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy,
                            UINT flags) = 0;
  virtual LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) = 0;
  virtual LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) = 0;
  virtual bool SetForegroundWindow(HWND hwnd) = 0;
  virtual bool ShowWindow(HWND hwnd, int cmd) = 0;
  virtual bool IsIconic(HWND hwnd) = 0;

  // Subclassing.
  virtual bool SetWindowSubclass(HWND hwnd, SUBCLASSPROC proc, UINT_PTR id, DWORD_PTR data) = 0;
  virtual LRESULT DefSubclassProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) = 0;

  // Cursor and window queries.
  virtual bool GetCursorPos(POINT* point) = 0;
  virtual std::int16_t GetAsyncKeyState(int vkey) = 0;
  virtual bool GetWindowRect(HWND hwnd, RECT* rect) = 0;
  virtual HWND WindowFromPoint(POINT point) = 0;
  virtual HWND GetAncestor(HWND hwnd, UINT flags) = 0;
  virtual HWND GetForegroundWindow() = 0;
  virtual int GetClassNameW(HWND hwnd, char16_t* buffer, int max_count) = 0;
  virtual HWND FindWindowW(const char16_t* class_name, const char16_t* window_name) = 0;
  virtual HWND FindWindowExW(HWND parent, HWND child_after, const char16_t* class_name,
                             const char16_t* window_name) = 0;
  virtual HWND GetWindow(HWND hwnd, UINT cmd) = 0;
  virtual bool IsWindowVisible(HWND hwnd) = 0;
  virtual UINT GetDpiForWindow(HWND hwnd) = 0;

  // Language and package identity.
  virtual std::uint16_t GetUserDefaultUILanguage() = 0;
  virtual long GetCurrentPackageFullName(std::uint32_t* length, char16_t* name) = 0;

  // The default window icon; whether the mouse buttons are swapped.
  virtual int GetSystemMetrics(int index) = 0;
  virtual HMODULE GetModuleHandleW(const char16_t* module_name) = 0;
  virtual HANDLE LoadImageW(HMODULE module, std::uintptr_t name, UINT type, int cx, int cy,
                            UINT flags) = 0;
  virtual bool GetIconInfo(HICON icon, ICONINFO* info) = 0;
  virtual HDC CreateCompatibleDC(HDC dc) = 0;
  virtual int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits,
                        BITMAPINFO* info, UINT usage) = 0;
  virtual bool DeleteDC(HDC dc) = 0;
  virtual bool DeleteObject(HGDIOBJ object) = 0;
  virtual bool DestroyIcon(HICON icon) = 0;

  // The Windows Runtime class "Windows.ApplicationModel.StartupTask"; null when it cannot be
  // activated.
  virtual std::shared_ptr<IStartupTaskStatics> StartupTaskStatics() = 0;
};

// The process's Windows API. The process entry installs one before anything runs; tests install
// the simulated desktop.
WinApi& api();
void install_api(WinApi* api);

}  // namespace pv::win
