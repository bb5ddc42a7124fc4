#pragma once
// The arithmetic of window placement, apart from the window it moves: which monitor a stored
// placement belongs to, where the window goes on it, what a window's place is worth storing,
// and which side the page's toolbar takes.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "config.hpp"
#include "platform/framework/types.hpp"

namespace pv::placement {

// A float as a signed 32-bit integer, cut toward zero: saturating at the type's limits, NaN
// giving 0.
std::int32_t saturate_i32(double v);

// Logical pixels relative to a monitor's work area.
struct LogicalRect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  bool operator==(const LogicalRect&) const = default;
};

// Physical pixels on the virtual screen.
struct PhysicalRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalRect&) const = default;
};

// The monitor a stored placement names: the same key and size, else the same key, else (with
// more than one monitor) the same size. Null when none matches.
const fw::MonitorInfo* match_stored_monitor(const Placement& stored,
                                            const std::vector<fw::MonitorInfo>& monitors);

// The default place: the work area's top-right corner, 24 in from its right and top edges.
LogicalRect default_rect(const fw::MonitorInfo& monitor);

// The logical rectangle on the monitor in physical pixels, never smaller than the minimum window
// size and wholly inside the work area. A work area smaller than the minimum is used whole.
PhysicalRect physical_rect(const LogicalRect& logical, const fw::MonitorInfo& monitor);

// The placement of a window at `position` with `size` on `monitor`; none when the monitor's
// scale makes the numbers non-finite, since such a placement cannot be stored.
std::optional<Placement> placement_of(const fw::MonitorInfo& monitor, fw::PhysicalPosition position,
                                      fw::PhysicalSize size);

struct WindowGeometry {
  fw::PhysicalPosition position;
  fw::PhysicalSize size;
  fw::WorkArea work;
};

// "top", "left" and "right" as stored; anything else by the window's centre against the work
// area's, and "right" when the window's geometry is unknown.
std::string_view toolbar_side(std::string_view stored,
                              const std::optional<WindowGeometry>& geometry);

}  // namespace pv::placement
