// The widget window on the simulated desktop: placing it across four monitors, and the style rule
// when the style is already right (the cursor loop applies it every 8th tick).
#include <benchmark/benchmark.h>

#include "widget_on_sim.hpp"

namespace {

using namespace pv;
using bench::FourMonitorWidget;

void BM_PlaceWindowFourMonitors(benchmark::State& state) {
  FourMonitorWidget widget;
  auto view = *widget.desktop->web_view("main");
  std::size_t n = 0;
  for (auto _ : state) {
    place_window(*widget.app);
    // Each placement tells the page its toolbar side; keep the record from growing.
    if (++n % 4096 == 0) view.clear_evaluated();
  }
  const auto rect = *widget.desktop->window_rect(widget.hwnd());
  if (rect.left != FourMonitorWidget::PLACED_LEFT)
    state.SkipWithError("the window is not on its stored monitor");
}
BENCHMARK(BM_PlaceWindowFourMonitors);

void BM_ApplyExStyleUnchanged(benchmark::State& state) {
  FourMonitorWidget widget;
  const win::HWND hwnd = widget.hwnd();
  widget.desktop->reset_calls();
  for (auto _ : state) apply_ex_style(hwnd);
  if (widget.desktop->calls(sim::Api::SetWindowLongPtrW) != 0) {
    state.SkipWithError("the style was written");
  }
}
BENCHMARK(BM_ApplyExStyleUnchanged);

}  // namespace
