// Start-up on the simulated desktop: the context built on its own thread, the application built
// and set up (window, placement, tray, cursor loop), as the process entry does it.
#include <benchmark/benchmark.h>

#include "app-config/app_context.hpp"
#include "host.hpp"
#include "platform/framework/event_loop.hpp"
#include "platform/sim/desktop.hpp"

namespace {

void BM_StartupToEndOfSetup(benchmark::State& state) {
  auto folder = std::filesystem::temp_directory_path() / "pv-bench-startup";
  for (auto _ : state) {
    auto desktop = std::make_shared<pv::sim::Desktop>();
    pv::win::install_api(desktop.get());
    desktop->set_roaming_dir(folder / "roaming");
    desktop->set_local_dir(folder / "local");

    pv::fw::Builder builder = pv::fw::application_builder(desktop);
    pv::fw::register_autostart_facility(builder, {});
    pv::fw::set_command_handler(builder, pv::handle_command);
    pv::fw::set_setup_hook(builder, pv::setup_app);
    std::optional<std::expected<pv::AppContext, std::string>> context;
    auto thread = pv::fw::spawn_thread([&] { context = pv::build_app_context(); },
                                       {std::size_t{8} << 20, std::string("context-builder")});
    (void)pv::fw::join_thread(*thread);
    auto app = pv::fw::build_application(std::move(builder), std::move(**context));
    auto status = pv::fw::start_application(*app);
    benchmark::DoNotOptimize(status);

    state.PauseTiming();
    desktop->wait_for_sleepers(1);  // the cursor loop is up and parks at its first sleep
    desktop->shutdown();
    app->loop().shutdown();
    state.ResumeTiming();
  }
  std::filesystem::remove_all(folder);
}
// Each start leaves one parked cursor-loop thread behind: keep the count of runs small.
BENCHMARK(BM_StartupToEndOfSetup)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
