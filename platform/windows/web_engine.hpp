#pragma once
// The web engine inside a widget window on Windows, as the Windows backend sees it: WebView2 in
// the program, the simulated web-view model in the wine tests. Everything here runs on the main
// thread, the thread that owns the windows. The engine raises the page's events through the
// framework's `PlatformEvents` under the window's id: navigation (a false answer cancels it),
// page loads, permission requests, page calls (with the address of the document that sent them,
// as the engine reports it), requests to the local origin and changes of the page's scale.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/framework/platform.hpp"
#include "platform/framework/types.hpp"

namespace pv::windows {

class WebView {
 public:
  virtual ~WebView() = default;
  // Runs the script in the page's main frame, not awaited.
  virtual fw::Status eval_script(const std::string& script) = 0;
  // The window's client area changed (physical pixels); the web view fills it.
  virtual void resize(std::uint32_t width, std::uint32_t height) = 0;
  // The window was shown or hidden.
  virtual void set_visible(bool visible) = 0;
  // The window moved on the screen, whoever moved it: the engine places its popups from it.
  virtual void parent_moved() = 0;
  // The scale the page is rendered at: the monitor's scale combined with the user's text size;
  // none when the engine cannot say. The engine reports each later change as `page_scale`.
  virtual std::optional<double> rasterization_scale() = 0;
};

class WebEngine {
 public:
  virtual ~WebEngine() = default;
  // Called once, when the backend is attached to the application.
  virtual void attach(fw::PlatformEvents& events, fw::EventLoop& loop) = 0;
  // Creates the web view in the window `parent` (an HWND) and starts loading `desc.url`. Fails
  // when the engine is missing or cannot start; the message then names the engine. Waits for the
  // engine on this thread's messages; the caller keeps the event loop's tasks back meanwhile.
  virtual fw::Result<std::unique_ptr<WebView>> create(fw::WindowId id, std::uintptr_t parent,
                                                      const fw::NativeWindowSpec& desc) = 0;
};

// The program's engine: WebView2, found without the SDK's loader (platform/windows/webview2/).
std::shared_ptr<WebEngine> make_webview2_engine();

}  // namespace pv::windows
