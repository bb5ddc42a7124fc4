// The real Windows API layer on wine's desktop: the host's style rule and subclass procedure
// acting through it on real windows, the program's resources, and the system's answers.

// The host's headers come before <windows.h>, whose macros would rewrite their constants.
#include "app-config/app_context.hpp"
#include "host.hpp"
#include "platform/winapi/real_winapi.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace pv::test {
namespace {

win::HWND ours(HWND hwnd) { return reinterpret_cast<win::HWND>(hwnd); }

void pump() {
  MSG msg;
  for (int round = 0; round < 5; ++round) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(10);
  }
}

// Plain popup windows of our own class on the test's thread, destroyed with the fixture.
class RealApiTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const std::unique_ptr<win::WinApi> real = win::make_real_api();
    win::install_api(real.get());
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = L"PvApiTestWindow";
    RegisterClassW(&wc);
  }
  void SetUp() override {
    CLICK_THROUGH.store(false);
    TOPMOST.store(false);
  }
  void TearDown() override {
    for (HWND hwnd : windows_) DestroyWindow(hwnd);
    CLICK_THROUGH.store(false);
    TOPMOST.store(false);
  }

  HWND make_window(RECT r, DWORD ex_style = 0) {
    HWND hwnd = CreateWindowExW(ex_style, L"PvApiTestWindow", L"", WS_POPUP | WS_VISIBLE, r.left,
                                r.top, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    EXPECT_NE(hwnd, nullptr);
    windows_.push_back(hwnd);
    pump();
    return hwnd;
  }

  static LONG_PTR ex_style(HWND hwnd) { return GetWindowLongPtrW(hwnd, GWL_EXSTYLE); }
  static HWND root_at(POINT p) { return GetAncestor(WindowFromPoint(p), GA_ROOT); }

 private:
  std::vector<HWND> windows_;
};

TEST_F(RealApiTest, ClickThroughLetsWindowFromPointReachTheWindowBelowUntilItIsCleared) {
  const RECT area{200, 200, 500, 500};
  const POINT inside{350, 350};
  HWND below = make_window(area);
  HWND widget = make_window(area);
  ASSERT_EQ(root_at(inside), widget);

  CLICK_THROUGH.store(true);
  apply_ex_style(ours(widget));
  pump();
  EXPECT_EQ(ex_style(widget) & (WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW),
            WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW);
  EXPECT_EQ(root_at(inside), below);

  CLICK_THROUGH.store(false);
  apply_ex_style(ours(widget));
  pump();
  EXPECT_EQ(ex_style(widget) & (WS_EX_LAYERED | WS_EX_TRANSPARENT), 0);
  EXPECT_TRUE(ex_style(widget) & WS_EX_TOOLWINDOW);
  EXPECT_EQ(root_at(inside), widget);
}

// The subclass sees the real WINDOWPOS and STYLESTRUCT: its rewrites must take effect.
TEST_F(RealApiTest, SubclassKeepsTheWindowAtTheBottomAndItsStyleUnderTheRule) {
  HWND first = make_window({0, 0, 100, 100});
  HWND widget = make_window({50, 50, 150, 150});
  HWND last = make_window({100, 100, 200, 200});
  win::WinApi& api = win::api();
  ASSERT_TRUE(api.SetWindowSubclass(ours(widget), &widget_subclass_proc, SUBCLASS_ID, 0));

  // A topmost request while TOPMOST is clear lands at the bottom instead.
  ASSERT_TRUE(api.SetWindowPos(ours(widget), ours(HWND_TOPMOST), 0, 0, 0, 0,
                               SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE));
  pump();
  EXPECT_FALSE(ex_style(widget) & WS_EX_TOPMOST);
  EXPECT_EQ(GetWindow(widget, GW_HWNDNEXT), nullptr) << "the widget is last in the z-order";
  EXPECT_NE(GetWindow(first, GW_HWNDNEXT), nullptr);
  EXPECT_NE(GetWindow(last, GW_HWNDNEXT), nullptr);

  // With TOPMOST set, the same request is let through.
  hold_on_top(ours(widget));
  pump();
  EXPECT_TRUE(ex_style(widget) & WS_EX_TOPMOST);

  // A style change that drops click-through while it is on is rewritten back.
  CLICK_THROUGH.store(true);
  apply_ex_style(ours(widget));
  SetWindowLongPtrW(widget, GWL_EXSTYLE, ex_style(widget) & ~WS_EX_TRANSPARENT);
  EXPECT_TRUE(ex_style(widget) & WS_EX_TRANSPARENT);
}

TEST_F(RealApiTest, BottomLeavesTheWindowLastInTheZOrder) {
  HWND widget = make_window({0, 0, 100, 100});
  make_window({10, 10, 110, 110});
  make_window({20, 20, 120, 120});
  ASSERT_NE(GetWindow(widget, GW_HWNDNEXT), nullptr);
  ASSERT_TRUE(win::api().SetWindowPos(ours(widget), ours(HWND_BOTTOM), 0, 0, 0, 0,
                                      SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE));
  pump();
  EXPECT_EQ(GetWindow(widget, GW_HWNDNEXT), nullptr);
  EXPECT_NE(GetWindow(widget, GW_HWNDPREV), nullptr);
}

// This test program carries the program's resources: the icon group with its PNG images.
TEST_F(RealApiTest, DefaultIconLoadsFromTheResourcesWithItsAlpha) {
  const auto icon = load_default_window_icon();
  ASSERT_TRUE(icon.has_value());
  const int cx = GetSystemMetrics(SM_CXICON);
  const int cy = GetSystemMetrics(SM_CYICON);
  EXPECT_EQ(icon->width, static_cast<std::uint32_t>(cx > 0 ? cx : 32));
  EXPECT_EQ(icon->height, static_cast<std::uint32_t>(cy > 0 ? cy : 32));
  ASSERT_EQ(icon->rgba.size(), std::size_t{icon->width} * icon->height * 4);
  // Real alpha: the rounded image has transparent corners, an opaque middle and soft edges,
  // none of which a mask (all or nothing) would give.
  auto alpha = [&](std::uint32_t x, std::uint32_t y) {
    return icon->rgba[(std::size_t{y} * icon->width + x) * 4 + 3];
  };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(icon->width / 2, icon->height / 2), 255);
  int partial = 0;
  for (std::size_t i = 3; i < icon->rgba.size(); i += 4)
    partial += icon->rgba[i] != 0 && icon->rgba[i] != 255;
  EXPECT_GT(partial, 0);
}

std::wstring version_text(const std::wstring& file, const wchar_t* key) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return L"";
  std::vector<char> data(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return L"";
  void* value = nullptr;
  UINT length = 0;
  const std::wstring path = std::wstring(L"\\StringFileInfo\\000004b0\\") + key;
  if (!VerQueryValueW(data.data(), path.c_str(), &value, &length) || length == 0) return L"";
  return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

TEST_F(RealApiTest, ProgramCarriesItsVersionBlockAndManifest) {
  const std::wstring exe = std::filesystem::path(PV_WIDGET_EXE).wstring();
  EXPECT_EQ(version_text(exe, L"ProductName"), L"Pinvale \uC704\uC82F");
  EXPECT_EQ(version_text(exe, L"FileDescription"), L"Pinvale \uC704\uC82F");
  EXPECT_EQ(version_text(exe, L"CompanyName"), L"Corrow");
  EXPECT_EQ(version_text(exe, L"FileVersion"), L"0.1.5");
  EXPECT_EQ(version_text(exe, L"ProductVersion"), L"0.1.5");
  {
    DWORD ignored = 0;
    std::vector<char> data(GetFileVersionInfoSizeW(exe.c_str(), &ignored));
    ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, static_cast<DWORD>(data.size()), data.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u);  // 0.1
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00050000u);  // .5.0
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
  }

  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(manifest, nullptr);
  const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module, manifest)));
  const std::string text(bytes, SizeofResource(module, manifest));
  EXPECT_NE(text.find("Microsoft.Windows.Common-Controls"), std::string::npos);
  EXPECT_NE(text.find("version=\"6.0.0.0\""), std::string::npos);
  EXPECT_EQ(text.find("dpiAware"), std::string::npos);
  EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14)), nullptr)
      << "icon group 32512";
  FreeLibrary(module);
}

// The loader reads the flag from the optional header: without it, a Remote Desktop host hands
// the program per-user copies of the Windows folder.
TEST_F(RealApiTest, ProgramIsMarkedTerminalServerAware) {
  HMODULE module = LoadLibraryExW(std::filesystem::path(PV_WIDGET_EXE).wstring().c_str(), nullptr,
                                  LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  // The low bits of a data-file module's handle mark how it was mapped, not where.
  const auto* base = reinterpret_cast<const BYTE*>(reinterpret_cast<ULONG_PTR>(module) &
                                                   ~static_cast<ULONG_PTR>(3));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  ASSERT_EQ(nt->Signature, IMAGE_NT_SIGNATURE);
  EXPECT_NE(nt->OptionalHeader.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE,
            0);
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
  FreeLibrary(module);
}

TEST_F(RealApiTest, SystemAnswersReadBack) {
  HWND hwnd = make_window({0, 0, 100, 100});
  win::WinApi& api = win::api();
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(api.GetDpiForWindow(ours(hwnd)), static_cast<win::UINT>(dpi));

  win::RECT rect;
  ASSERT_TRUE(api.GetWindowRect(ours(hwnd), &rect));
  EXPECT_EQ(rect.right - rect.left, 100);
  win::POINT cursor;
  ASSERT_TRUE(SetCursorPos(40, 30));
  ASSERT_TRUE(api.GetCursorPos(&cursor));
  EXPECT_EQ(cursor.x, 40);
  EXPECT_EQ(cursor.y, 30);

  char16_t name[64] = {};
  ASSERT_GT(api.GetClassNameW(ours(hwnd), name, 64), 0);
  EXPECT_EQ(std::u16string(name), u"PvApiTestWindow");
  EXPECT_EQ(api.FindWindowW(u"PvApiTestWindow", nullptr) != 0, true);
  EXPECT_EQ(api.GetUserDefaultUILanguage(), GetUserDefaultUILanguage());

  // Unpackaged here: the lookup at run time answers "no package".
  std::uint32_t length = 0;
  EXPECT_EQ(api.GetCurrentPackageFullName(&length, nullptr), APPMODEL_ERROR_NO_PACKAGE);
}

// The user's swap setting as the cursor loop reads it, and the key state of the physical buttons
// (which the system documents for GetAsyncKeyState) under each setting.
TEST_F(RealApiTest, SwappedButtonsAreReportedAndKeyStatesStayPhysical) {
  struct Case {
    bool swapped;
    DWORD press;  // the physical button pressed
    int down_key;
    int up_key;
  };
  const Case cases[] = {
      {false, MOUSEEVENTF_LEFTDOWN, VK_LBUTTON, VK_RBUTTON},
      {false, MOUSEEVENTF_RIGHTDOWN, VK_RBUTTON, VK_LBUTTON},
      {true, MOUSEEVENTF_LEFTDOWN, VK_LBUTTON, VK_RBUTTON},
      {true, MOUSEEVENTF_RIGHTDOWN, VK_RBUTTON, VK_LBUTTON},
  };
  win::WinApi& api = win::api();
  const bool before = GetSystemMetrics(SM_SWAPBUTTON) != 0;
  SetCursorPos(1, 1);  // over wine's desktop, away from every window
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "swapped " << c.swapped << " press " << c.press);
    SwapMouseButton(c.swapped ? TRUE : FALSE);
    EXPECT_EQ(api.GetSystemMetrics(SM_SWAPBUTTON) != 0, c.swapped);
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = c.press;
    ASSERT_EQ(SendInput(1, &input, sizeof input), 1u);
    EXPECT_LT(api.GetAsyncKeyState(c.down_key), 0);
    EXPECT_GE(api.GetAsyncKeyState(c.up_key), 0);
    input.mi.dwFlags = c.press == MOUSEEVENTF_LEFTDOWN ? MOUSEEVENTF_LEFTUP : MOUSEEVENTF_RIGHTUP;
    SendInput(1, &input, sizeof input);
    EXPECT_GE(api.GetAsyncKeyState(c.down_key), 0);
  }
  SwapMouseButton(before ? TRUE : FALSE);
}

}  // namespace
}  // namespace pv::test
