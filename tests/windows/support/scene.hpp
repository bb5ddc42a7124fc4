#pragma once
// Windows that a scenario puts on wine's desktop, which has no shell windows of its own: the
// desktop host ("Progman" holding "SHELLDLL_DefView") with its wallpaper and an ordinary
// application window. They belong to the test thread; the shell's own moves are the test's to
// make.

#include <windows.h>

#include <filesystem>

namespace pv::test {

// The wallpaper: a colour, never black, so that a window's opaque black surface cannot pass for
// one that lets the desktop through. The harness paints wine's display with it
// (scripts/wine-env.sh), and the desktop host shows it too.
inline constexpr COLORREF kWallpaper = RGB(0x2e, 0x7d, 0xa0);

// The desktop host over the whole primary monitor, made once and kept for the process;
// `desktop_host_to_bottom` puts it back at the bottom of the z-order, shown. Wine's display
// stacks windows in the order they were made and raises one only when it comes to the top, never
// lowers one: a host made after a window stays above that window on the screen, wherever it lies
// in the z-order. Checks of what the screen shows use the display's wallpaper instead.
HWND desktop_host();
void desktop_host_to_bottom();
// "Show desktop": the host comes above every window and takes the foreground.
void show_desktop();

// An application window of the test's, visible and activated.
HWND open_other_window();

// Writes the screen as it is now to a PNG file; false when it cannot be read or written.
bool write_screenshot(const std::filesystem::path& file);
// The folder of this test program, where pictures are written.
std::filesystem::path build_folder();
// The screen's colour at a point, as the screen DC reads it.
COLORREF screen_pixel(POINT point);

}  // namespace pv::test
