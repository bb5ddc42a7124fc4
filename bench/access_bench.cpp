// The bridge's access check on the program's real grants, beside a plain ordered-map lookup of
// the command name (the floor for a test that costs one lookup), and the parse of a page
// address (done once per page by the bridge, not per call).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "app-config/grants.hpp"
#include "platform/framework/access.hpp"
#include "platform/framework/url.hpp"

namespace {

const pv::fw::CommandGrants& grants() {
  static const pv::fw::CommandGrants g = [] {
    auto built = pv::build_command_grants();
    if (!built) std::abort();
    return std::move(*built);
  }();
  return g;
}

pv::fw::Url page(std::string_view address) {
  auto url = pv::fw::parse_url(address);
  if (!url) std::abort();
  return *url;
}

void run_check(benchmark::State& state, std::string_view command, std::string_view address,
               pv::fw::AccessDecision expected) {
  const auto& g = grants();
  const pv::fw::Url url = page(address);
  const pv::fw::CallOrigin call{command, "main", "main", &url};
  if (pv::fw::check_command_access(g, call) != expected) {
    state.SkipWithError("unexpected decision");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(pv::fw::check_command_access(g, call));
  }
}

// Allowed by grant 2 (the web app's origin): lookup, a failed Local grant, a pattern test.
void BM_CheckAllowedAppOrigin(benchmark::State& state) {
  run_check(state, "pv_take", "https://app.pinvale.example/notes/123?tab=all#top",
            pv::fw::AccessDecision::Allowed);
}
BENCHMARK(BM_CheckAllowedAppOrigin);

// Allowed by grant 1 (the local origin).
void BM_CheckAllowedLocal(benchmark::State& state) {
  run_check(state, "pv_start", "http://pinvale.localhost/index.html",
            pv::fw::AccessDecision::Allowed);
}
BENCHMARK(BM_CheckAllowedLocal);

// Allowed by grant 3 (the old origin), a framework command: every grant is tried.
void BM_CheckAllowedOldOrigin(benchmark::State& state) {
  run_check(state, "fw.window.read_client_size", "https://pinvale.example/settings",
            pv::fw::AccessDecision::Allowed);
}
BENCHMARK(BM_CheckAllowedOldOrigin);

// Refused: a granted command from another origin (all three grants tried and failed).
void BM_CheckRefusedOrigin(benchmark::State& state) {
  run_check(state, "pv_take", "https://evil.example/notes/123",
            pv::fw::AccessDecision::NoGrantMatches);
}
BENCHMARK(BM_CheckRefusedOrigin);

// Refused: a name that is not granted (the lookup alone).
void BM_CheckRefusedName(benchmark::State& state) {
  run_check(state, "pv_unknown", "https://app.pinvale.example/",
            pv::fw::AccessDecision::NotGranted);
}
BENCHMARK(BM_CheckRefusedName);

// Refused: a granted command from another window.
void BM_CheckRefusedWindow(benchmark::State& state) {
  const auto& g = grants();
  const pv::fw::Url url = page("https://app.pinvale.example/");
  const pv::fw::CallOrigin call{"pv_take", "main2", "main2", &url};
  for (auto _ : state) benchmark::DoNotOptimize(pv::fw::check_command_access(g, call));
}
BENCHMARK(BM_CheckRefusedWindow);

// The floor: one lookup of the same name in an ordered map with the same 101 keys.
void BM_PlainMapLookup(benchmark::State& state) {
  std::map<std::string, int, std::less<>> names;
  for (const auto& [name, list] : grants().allowed) names.emplace(name, 0);
  const std::string_view command = "pv_take";
  for (auto _ : state) {
    benchmark::DoNotOptimize(names.find(command));
  }
}
BENCHMARK(BM_PlainMapLookup);

void BM_ParsePageAddress(benchmark::State& state) {
  const std::string_view address = "https://app.pinvale.example/notes/123?tab=all#top";
  for (auto _ : state) benchmark::DoNotOptimize(pv::fw::parse_url(address));
}
BENCHMARK(BM_ParsePageAddress);

}  // namespace
