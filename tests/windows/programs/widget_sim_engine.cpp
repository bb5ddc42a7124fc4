// The widget program for the wine scenarios that need a real process of it: the same entry as the
// program's (single-instance guard, start-up facility, set-up, message loop), with the
// simulated web-view model standing in for the web engine.

#include <memory>

#include "host.hpp"
#include "platform/winapi/real_winapi.hpp"
#include "platform/windows/backend.hpp"
#include "support/sim_engine.hpp"

int main() {
  static std::unique_ptr<pv::win::WinApi> real = pv::win::make_real_api();
  pv::win::install_api(real.get());
  pv::main(pv::windows::make_backend(std::make_shared<pv::test::SimEngine>()));
}
