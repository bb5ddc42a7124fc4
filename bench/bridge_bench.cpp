// The page bridge: one pv_hit from the web app's page through the access check and the host's
// handler on the simulated desktop, next to a plain map lookup of the command name (the floor
// under any dispatch). Reports figures; gates nothing.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app-config/app_context.hpp"
#include "host.hpp"
#include "platform/framework/event_loop.hpp"
#include "platform/sim/desktop.hpp"
#include "pv/hosts.hpp"

namespace {

namespace fs = std::filesystem;

// The widget set up on a simulated desktop whose folders live in a temporary folder.
struct Widget {
  fs::path dir;
  std::shared_ptr<pv::sim::Desktop> desktop;
  std::optional<pv::fw::App> app;

  Widget() {
    dir = fs::temp_directory_path() / ("pv_bridge_bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    desktop = std::make_shared<pv::sim::Desktop>();
    pv::win::install_api(desktop.get());
    desktop->set_roaming_dir(dir / "roaming");
    desktop->set_local_dir(dir / "local");
    pv::fw::Builder builder = pv::fw::application_builder(desktop);
    pv::fw::set_command_handler(builder, pv::handle_command);
    pv::fw::set_setup_hook(builder, pv::setup_app);
    auto context = pv::build_app_context();
    if (!context) std::abort();
    auto built = pv::fw::build_application(std::move(builder), std::move(*context));
    if (!built) std::abort();
    app.emplace(std::move(*built));
    if (!pv::fw::start_application(*app)) std::abort();
    desktop->settle();
  }
  ~Widget() {
    desktop->shutdown();
    app->loop().shutdown();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

void BM_HitThroughBridge(benchmark::State& state) {
  Widget widget;
  auto view = widget.desktop->web_view("main");
  if (!view) std::abort();
  const std::string page = std::string(pv::APP_ORIGIN) + "/notes";
  bool on = false;
  for (auto _ : state) {
    on = !on;
    auto reply = view->invoke_as_page(page, "pv_hit", {{"on", on}});
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_HitThroughBridge);

void BM_CommandNameMapLookup(benchmark::State& state) {
  const std::map<std::string, std::function<void()>, std::less<>> commands = {
      {"pv_carry", [] {}},  {"pv_drag", [] {}},  {"pv_edit", [] {}},
      {"pv_hit", [] {}},    {"pv_lang", [] {}},  {"pv_moved", [] {}},
      {"pv_resize", [] {}}, {"pv_start", [] {}}, {"pv_take", [] {}},
  };
  const std::string name = "pv_hit";
  for (auto _ : state) {
    auto found = commands.find(name);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_CommandNameMapLookup);

}  // namespace
