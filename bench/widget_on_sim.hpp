#pragma once
// The widget set up on a simulated desktop of four monitors, for the benchmarks of the window
// and the cursor loop. The test thread is the main thread.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "app-config/app_context.hpp"
#include "host.hpp"
#include "platform/framework/event_loop.hpp"
#include "platform/sim/desktop.hpp"

namespace pv::bench {

// Four 2560 x 1440 monitors side by side, the second one primary, every other one at scale 1.5;
// the widget's place is stored on the last of them.
struct FourMonitorWidget {
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("pv-bench-widget-" + std::to_string(::getpid()));
  std::shared_ptr<sim::Desktop> desktop = std::make_shared<sim::Desktop>();
  std::optional<fw::App> app;

  FourMonitorWidget() {
    win::install_api(desktop.get());
    desktop->set_roaming_dir(folder / "roaming");
    desktop->set_local_dir(folder / "local");
    desktop->clear_monitors();
    for (int i = 0; i < 4; ++i) {
      sim::MonitorSpec desc;
      desc.name = "\\\\.\\DISPLAY" + std::to_string(i + 1);
      desc.size = {2560, 1440};
      desc.position = {(i - 1) * 2560, 0};
      desc.work_area = fw::WorkArea{desc.position, {2560, 1400}};
      desc.dpi = i % 2 == 0 ? 96 : 144;
      desktop->add_monitor(desc);
    }
    const auto settings = folder / "roaming" / "com.corrow.pinvale.desktop";
    std::filesystem::create_directories(settings);
    std::ofstream(settings / "config.json")
        << R"({"placement":{"monitor":"\\\\.\\DISPLAY4","mon_w":2560,"mon_h":1440,)"
        << R"("x":100,"y":50,"w":400,"h":500}})";

    fw::Builder builder = fw::application_builder(desktop);
    fw::set_command_handler(builder, handle_command);
    fw::set_setup_hook(builder, setup_app);
    auto built = fw::build_application(std::move(builder), std::move(*build_app_context()));
    app.emplace(std::move(*built));
    (void)fw::start_application(*app);
    desktop->settle();
  }

  ~FourMonitorWidget() {
    // The cursor loop parks in its sleep for good; the desktop and the application stay with it.
    desktop->shutdown();
    app->loop().shutdown();
    std::filesystem::remove_all(folder);
  }

  FourMonitorWidget(const FourMonitorWidget&) = delete;
  FourMonitorWidget& operator=(const FourMonitorWidget&) = delete;

  win::HWND hwnd() const { return fw::lookup_state<AppState>(*app)->hwnd.load(); }
  // Where the stored place puts the window: 100 logical pixels into the fourth monitor at 1.5.
  static constexpr win::LONG PLACED_LEFT = 2 * 2560 + 150;
};

}  // namespace pv::bench
