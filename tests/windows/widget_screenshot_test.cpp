// Pictures of wine's desktop with the real widget on the wallpaper, click-through and in
// move-and-resize mode, written to the build folder.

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

// Writes the picture and says where; the page's note must be in it, on the wallpaper.
void take_picture(HWND hwnd, const char* name) {
  pump_for(std::chrono::milliseconds(300));  // painted
  RECT r{};
  GetWindowRect(hwnd, &r);
  EXPECT_EQ(screen_pixel(POINT{r.left + 40, r.top + 40}), RGB(255, 236, 140)) << name;
  EXPECT_EQ(screen_pixel(POINT{r.left - 12, r.top + 40}), kWallpaper) << name;
  const std::filesystem::path file = build_folder() / name;
  ASSERT_TRUE(write_screenshot(file)) << name;
  EXPECT_GT(std::filesystem::file_size(file), 1000u);
  std::cout << "screenshot: " << file.string() << std::endl;
}

TEST(WidgetScreenshot, TheWidgetOnTheWallpaperClickThroughAndInMoveAndResizeMode) {
  LiveWidget& widget = live_widget();
  ASSERT_TRUE(widget.setup) << widget.setup.error().message;
  const HWND hwnd = widget.hwnd();
  SetCursorPos(1, 1);
  ASSERT_TRUE(
      pump_until([&] { return (GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TRANSPARENT); }));
  take_picture(hwnd, "widget-click-through.png");

  set_edit(*widget.app, true);
  ASSERT_TRUE(pump_until([&] {
    const LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    return (ex & WS_EX_TOPMOST) && !(ex & WS_EX_LAYERED);
  }));
  take_picture(hwnd, "widget-move-resize.png");
  set_edit(*widget.app, false);
}

}  // namespace
}  // namespace pv::test
