// Serving the start page at the local origin's root: path rules, lookup and decompression.

#include <benchmark/benchmark.h>

#include "app-config/app_context.hpp"
#include "platform/framework/assets.hpp"

namespace {

void BM_ServeRoot(benchmark::State& state) {
  const pv::fw::AssetTable& table = pv::embedded_assets();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto asset = pv::fw::serve_asset(table, "/");
    bytes += asset ? asset->body.size() : 0;
    benchmark::DoNotOptimize(asset);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ServeRoot);

}  // namespace
