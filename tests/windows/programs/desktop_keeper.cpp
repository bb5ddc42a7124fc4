// A hidden GUI program that the wine harness keeps running for a whole test run, so that wine's
// desktop process is started once, by it, with no test's output pipe handed to it. Ends on
// WM_CLOSE or when the wine server stops.

#include <windows.h>

int main() {
  const wchar_t* class_name = L"PinvaleDesktopKeeper";
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = class_name;
  if (!RegisterClassW(&wc)) return 1;
  // Never shown: a tool window out of every test's way.
  if (!CreateWindowExW(WS_EX_TOOLWINDOW, class_name, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                       wc.hInstance, nullptr))
    return 1;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
