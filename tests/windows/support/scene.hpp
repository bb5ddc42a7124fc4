#pragma once
// Windows that a scenario puts on wine's desktop, which has no shell windows of its own: the
// desktop host ("Progman" holding "SHELLDLL_DefView") and an ordinary application window. They
// belong to the test thread; the shell's own moves are the test's to make.

#include <windows.h>

#include <filesystem>

namespace pv::test {

// The desktop host over the whole primary monitor, made once and kept for the process; `reset`
// puts it back at the bottom of the z-order, shown.
HWND desktop_host();
void desktop_host_to_bottom();
// "Show desktop": the host comes above every window and takes the foreground.
void show_desktop();

// An application window of the test's, visible and activated.
HWND open_other_window();

// Writes the screen as it is now to a PNG file; false when it cannot be read or written.
bool write_screenshot(const std::filesystem::path& file);
// The screen's colour at a point, as the screen DC reads it.
COLORREF screen_pixel(POINT point);

}  // namespace pv::test
