#pragma once
// The simulated desktop's web-view model as the web engine of real windows: the wine tests act as
// the page exactly as on the simulated desktop (`desktop().web_view("main")->invoke_as_page`),
// while the window, its z-order, styles and events are the system's own.
//
// Main thread only, like every engine. The sim raises its page events under its own window ids;
// they reach the framework under the real windows' ids. The sim's own window events and tray
// events are dropped: the real window and tray raise theirs.
//
// Each web view is a child window that fills its parent and draws what stands for the page: the
// transparent surface with one note on it, and the current address.

#include <map>
#include <memory>

#include "platform/sim/desktop.hpp"
#include "platform/windows/web_engine.hpp"

namespace pv::test {

class SimEngine final : public windows::WebEngine {
 public:
  SimEngine();
  ~SimEngine() override;

  sim::Desktop& desktop() { return *desktop_; }
  // The page window inside the widget window `parent`; null when there is none.
  static std::uintptr_t page_window(std::uintptr_t parent);

  void attach(fw::PlatformEvents& events, fw::EventLoop& loop) override;
  fw::Result<std::unique_ptr<windows::WebView>> create(fw::WindowId id, std::uintptr_t parent,
                                                       const fw::NativeWindowSpec& desc) override;

 private:
  class Forward;
  std::shared_ptr<sim::Desktop> desktop_;
  std::unique_ptr<Forward> forward_;
};

}  // namespace pv::test
