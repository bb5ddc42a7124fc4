// A picture of wine's desktop with the real widget on it, written to the build folder.

// The host's headers come before <windows.h>, whose macros would rewrite their constants.
// clang-format off
#include "support/live_widget.hpp"
#include "support/scene.hpp"

#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

namespace pv::test {
namespace {

TEST(WidgetScreenshot, TheWidgetIsOnWineDesktopInThePicture) {
  LiveWidget& widget = live_widget();
  ASSERT_TRUE(widget.setup) << widget.setup.error().message;
  const HWND hwnd = widget.hwnd();
  pump_for(std::chrono::milliseconds(300));  // painted
  RECT r{};
  GetWindowRect(hwnd, &r);
  // The page draws its note 24 pixels in from the window's corner: the screen shows it there,
  // while past the note the window's own surface lets the desktop show through.
  const COLORREF note = screen_pixel(POINT{r.left + 40, r.top + 40});
  EXPECT_EQ(note, RGB(255, 236, 140)) << std::hex << note;
  const COLORREF below = screen_pixel(POINT{r.left + 40, r.bottom - 10});
  EXPECT_NE(below, windows::Backend::kTransparentKey) << "the surface colour must not show";

  wchar_t exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  const std::filesystem::path file =
      std::filesystem::path(exe).parent_path() / "widget-desktop.png";
  ASSERT_TRUE(write_screenshot(file));
  EXPECT_GT(std::filesystem::file_size(file), 1000u);
  std::cout << "screenshot: " << file.string() << std::endl;
}

}  // namespace
}  // namespace pv::test
