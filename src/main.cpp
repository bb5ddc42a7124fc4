// Process entry: picks the platform and hands over to the host.
//
// On Linux this build runs on the simulated desktop: there is no Windows and no web engine there.
// The parts with a real Linux home use it: the per-user folders, the start-up entry and (inside
// the framework) the single-instance socket. On Windows it runs on the real Windows API and the
// framework's Windows backend, with WebView2 as the web engine.

#ifdef _WIN32

#include <memory>

#include "host.hpp"
#include "platform/winapi/real_winapi.hpp"
#include "platform/windows/backend.hpp"
#include "platform/windows/web_engine.hpp"

int main() {
  static const std::unique_ptr<pv::win::WinApi> api = pv::win::make_real_api();
  pv::win::install_api(api.get());
  pv::main(pv::windows::make_backend(pv::windows::make_webview2_engine()));
}

#else

#include <filesystem>
#include <memory>

#include "host.hpp"
#include "platform/framework/xdg_autostart.hpp"
#include "platform/sim/desktop.hpp"

int main() {
  pv::sim::DesktopOptions options;
  options.real_time = true;
  auto desktop = std::make_shared<pv::sim::Desktop>(options);
  pv::win::install_api(desktop.get());
  desktop->set_roaming_dir(pv::fw::xdg_config_home());
  desktop->set_local_dir(pv::fw::xdg_data_home());
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) desktop->set_executable_path(exe);
  desktop->set_startup_entry_factory(pv::fw::make_xdg_autostart);
  pv::main(desktop);
}

#endif
