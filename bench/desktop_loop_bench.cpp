// One tick of the cursor loop without its sleep, on the simulated desktop: the idle tick with the
// cursor resting over the widget (the common case, every 30 ms), the 8th tick's z-order walk past
// 200 windows, and the monitor check with four monitors.
#include <benchmark/benchmark.h>

#include <string>

#include "widget_on_sim.hpp"

namespace {

using namespace pv;
using bench::FourMonitorWidget;

// A tick whose number is `number`, whatever ran before.
void tick_as(const fw::App& app, LoopState& loop, std::uint64_t number) {
  loop.tick = number - 1;
  desktop_tick(app, loop);
}

void BM_IdleTickCursorResting(benchmark::State& state) {
  FourMonitorWidget widget;
  const auto rect = *widget.desktop->window_rect(widget.hwnd());
  widget.desktop->set_cursor({rect.left + 120, rect.top + 48});
  LoopState loop;
  tick_as(*widget.app, loop, 2);  // the first `at` for this point
  auto view = *widget.desktop->web_view("main");
  const std::size_t scripts = view.evaluated_scripts().size();
  widget.desktop->reset_calls();

  for (auto _ : state) tick_as(*widget.app, loop, 2);

  if (view.evaluated_scripts().size() != scripts) state.SkipWithError("the page was called");
  if (widget.desktop->calls(sim::Api::SetWindowLongPtrW) != 0) {
    state.SkipWithError("the style was written");
  }
}
BENCHMARK(BM_IdleTickCursorResting);

void BM_EighthTickZOrderWalk200(benchmark::State& state) {
  FourMonitorWidget widget;
  // 200 windows above the widget: the walk up from it passes all of them and never meets the
  // desktop, which lies below.
  for (int i = 0; i < 200; ++i) {
    sim::WindowSpec desc;
    desc.class_name = u"Window" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26));
    desc.rect = {i, i, 400 + i, 300 + i};
    widget.desktop->add_window(desc);
  }
  LoopState loop;
  tick_as(*widget.app, loop, 8);
  widget.desktop->reset_calls();

  for (auto _ : state) tick_as(*widget.app, loop, 8);

  const auto walked = widget.desktop->calls(sim::Api::GetWindow);
  state.counters["windows_walked"] =
      benchmark::Counter(static_cast<double>(walked), benchmark::Counter::kAvgIterations);
  if (TOPMOST.load()) state.SkipWithError("the widget was lifted");
}
BENCHMARK(BM_EighthTickZOrderWalk200);

void BM_MonitorTickFourMonitors(benchmark::State& state) {
  FourMonitorWidget widget;
  LoopState loop;
  tick_as(*widget.app, loop, 1);  // records the layout
  auto view = *widget.desktop->web_view("main");
  const std::size_t scripts = view.evaluated_scripts().size();

  for (auto _ : state) tick_as(*widget.app, loop, 67);

  if (view.evaluated_scripts().size() != scripts) state.SkipWithError("the window was placed");
}
BENCHMARK(BM_MonitorTickFourMonitors);

}  // namespace
