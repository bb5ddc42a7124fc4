// Process entry: picks the platform and hands over to the host.
//
// On Linux this build runs on the simulated desktop: there is no Windows and no web engine there.
// The parts with a real Linux home use it: the per-user folders, the start-up entry and (inside
// the framework) the single-instance socket.

#ifdef _WIN32

#include "platform/framework/app.hpp"

int main() {
  pv::fw::print_error("the Windows backend is not built yet");
  return 1;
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
