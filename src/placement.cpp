// Window placement across monitors, the toolbar side and move-and-resize mode.

#include "placement.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "host.hpp"

namespace pv {

namespace placement {
namespace {

constexpr double DEFAULT_MAX_WIDTH = 620;
constexpr double DEFAULT_MIN_WIDTH = 320;
constexpr double DEFAULT_MIN_HEIGHT = 400;
constexpr double DEFAULT_INSET = 48;
constexpr double DEFAULT_MARGIN = 24;
constexpr double MIN_WIDTH = 280;
constexpr double MIN_HEIGHT = 240;

std::int64_t round_i32(double v) {
  return saturate_i32(std::round(v));
}

// Never below lo, so a range that closed up still lands on its lower edge.
std::int64_t clamp_low(std::int64_t v, std::int64_t lo, std::int64_t hi) {
  return std::max(lo, std::min(v, hi));
}

std::int32_t to_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

bool same_size(const fw::MonitorInfo& monitor, const Placement& stored) {
  return monitor.size.width == stored.mon_w && monitor.size.height == stored.mon_h;
}

}  // namespace

std::int32_t saturate_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(v);
}

const fw::MonitorInfo* match_stored_monitor(const Placement& stored,
                                            const std::vector<fw::MonitorInfo>& monitors) {
  const auto named = [&](const fw::MonitorInfo& m) { return monitor_key(m) == stored.monitor; };
  for (const auto& m : monitors) {
    if (named(m) && same_size(m, stored)) return &m;
  }
  for (const auto& m : monitors) {
    if (named(m)) return &m;
  }
  // A lone monitor that only shares the size is no evidence; the primary monitor decides then.
  if (monitors.size() > 1) {
    for (const auto& m : monitors) {
      if (same_size(m, stored)) return &m;
    }
  }
  return nullptr;
}

LogicalRect default_rect(const fw::MonitorInfo& monitor) {
  const double s = monitor.scale_factor;
  const double ww = static_cast<double>(monitor.work_area.size.width) / s;
  const double wh = static_cast<double>(monitor.work_area.size.height) / s;
  LogicalRect r;
  r.w = std::fmax(std::fmin(ww - DEFAULT_INSET, DEFAULT_MAX_WIDTH), DEFAULT_MIN_WIDTH);
  r.h = std::fmax(wh - DEFAULT_INSET, DEFAULT_MIN_HEIGHT);
  r.x = ww - r.w - DEFAULT_MARGIN;
  r.y = DEFAULT_MARGIN;
  return r;
}

PhysicalRect physical_rect(const LogicalRect& logical, const fw::MonitorInfo& monitor) {
  const double s = monitor.scale_factor;
  const std::int64_t wx = monitor.work_area.position.x;
  const std::int64_t wy = monitor.work_area.position.y;
  const std::int64_t ww = monitor.work_area.size.width;
  const std::int64_t wh = monitor.work_area.size.height;

  const std::int64_t min_w = saturate_i32(MIN_WIDTH * s);
  const std::int64_t min_h = saturate_i32(MIN_HEIGHT * s);
  const std::int64_t max_w = std::max<std::int64_t>(ww, 1);
  const std::int64_t max_h = std::max<std::int64_t>(wh, 1);
  if (min_w > max_w || min_h > max_h) {
    return {to_i32(wx), to_i32(wy), static_cast<std::uint32_t>(ww), static_cast<std::uint32_t>(wh)};
  }

  // A bogus scale (zero, negative, NaN) can push the lower bound to zero or below; a size is
  // never negative.
  const std::int64_t width =
      std::max<std::int64_t>(clamp_low(round_i32(logical.w * s), min_w, max_w), 0);
  const std::int64_t height =
      std::max<std::int64_t>(clamp_low(round_i32(logical.h * s), min_h, max_h), 0);
  // 64-bit sums: a stored offset near the 32-bit limits cannot wrap the window off its work area.
  const std::int64_t x = clamp_low(wx + round_i32(logical.x * s), wx, wx + ww - width);
  const std::int64_t y = clamp_low(wy + round_i32(logical.y * s), wy, wy + wh - height);
  return {to_i32(x), to_i32(y), static_cast<std::uint32_t>(width),
          static_cast<std::uint32_t>(height)};
}

std::optional<Placement> placement_of(const fw::MonitorInfo& monitor, fw::PhysicalPosition position,
                                      fw::PhysicalSize size) {
  const double s = monitor.scale_factor;
  Placement p;
  p.monitor = monitor_key(monitor);
  p.mon_w = monitor.size.width;
  p.mon_h = monitor.size.height;
  p.x = static_cast<double>(std::int64_t{position.x} - monitor.work_area.position.x) / s;
  p.y = static_cast<double>(std::int64_t{position.y} - monitor.work_area.position.y) / s;
  p.w = static_cast<double>(size.width) / s;
  p.h = static_cast<double>(size.height) / s;
  // The settings file has no form for these numbers; storing them would lose every setting at
  // the next start.
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.w) || !std::isfinite(p.h)) {
    return std::nullopt;
  }
  return p;
}

std::string_view toolbar_side(std::string_view stored,
                              const std::optional<WindowGeometry>& geometry) {
  if (stored == "top" || stored == "left" || stored == "right") return stored;
  if (!geometry) return "right";
  const std::int64_t centre =
      std::int64_t{geometry->position.x} + std::int64_t{geometry->size.width / 2};
  const std::int64_t work_centre =
      std::int64_t{geometry->work.position.x} + std::int64_t{geometry->work.size.width / 2};
  return centre < work_centre ? "left" : "right";
}

}  // namespace placement

std::string monitor_key(const fw::MonitorInfo& monitor) {
  return monitor.name.value_or("");
}

void place_window(const fw::App& app) {
  const auto window = main_window(app);
  if (!window) return;
  const auto state = fw::lookup_state<AppState>(app);
  if (!state) return;
  const std::optional<Placement> stored = state->config.lock()->placement;

  auto listed = fw::list_monitors(*window);
  const std::vector<fw::MonitorInfo> monitors =
      listed ? std::move(*listed) : std::vector<fw::MonitorInfo>{};

  std::optional<fw::MonitorInfo> chosen;
  if (stored) {
    if (const fw::MonitorInfo* m = placement::match_stored_monitor(*stored, monitors)) chosen = *m;
  }
  if (!chosen) {
    if (auto primary = fw::get_primary_monitor(*window); primary && *primary) chosen = **primary;
  }
  if (!chosen && !monitors.empty()) chosen = monitors.front();

  if (chosen) {
    const placement::LogicalRect logical =
        stored ? placement::LogicalRect{stored->x, stored->y, stored->w, stored->h}
               : placement::default_rect(*chosen);
    const placement::PhysicalRect r = placement::physical_rect(logical, *chosen);
    // Position, size, position again: a resize may nudge the window before the final place.
    (void)fw::set_window_position(*window, {r.x, r.y});
    (void)fw::set_window_size(*window, {r.width, r.height});
    (void)fw::set_window_position(*window, {r.x, r.y});
  }
  apply_bar(app);
}

void apply_bar(const fw::App& app) {
  const auto window = main_window(app);
  if (!window) return;
  const auto state = fw::lookup_state<AppState>(app);
  if (!state) return;
  const std::string bar = state->config.lock()->bar;

  std::optional<placement::WindowGeometry> geometry;
  if (bar != "top" && bar != "left" && bar != "right") {
    // All three are asked before any answer is looked at.
    auto monitor = fw::get_current_monitor(*window);
    auto position = fw::get_outer_position(*window);
    auto size = fw::get_outer_size(*window);
    if (monitor && *monitor && position && size) {
      geometry = placement::WindowGeometry{*position, *size, (*monitor)->work_area};
    }
  }
  const std::string_view side = placement::toolbar_side(bar, geometry);
  std::string script = "window.__pv&&__pv.setBar('";
  script.append(side);
  script.append("')");
  (void)fw::eval_in_page(*window, std::move(script));
}

void set_edit(const fw::App& app, bool on) {
  const auto state = fw::lookup_state<AppState>(app);
  if (!state) return;
  const auto window = main_window(app);
  if (!window) return;
  state->edit.exchange(on);

  if (on) {
    raise_window(app);
    (void)fw::eval_in_page(*window, "window.__pv&&__pv.setEdit(true)");
    return;
  }

  // A failed query skips only the saving; the old placement stays.
  if (auto monitor = fw::get_current_monitor(*window); monitor && *monitor) {
    if (auto position = fw::get_outer_position(*window)) {
      if (auto size = fw::get_outer_size(*window)) {
        if (auto placed = placement::placement_of(**monitor, *position, *size)) {
          state->config.lock()->placement = std::move(*placed);
          save_config(*state);
        }
      }
    }
  }
  apply_bar(app);
  (void)fw::eval_in_page(*window, "window.__pv&&__pv.setEdit(false)");
  state->brought_front.exchange(false);
  lower_window(app);
}

}  // namespace pv
