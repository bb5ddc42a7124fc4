// Window placement: the arithmetic by table, then placement and move-and-resize mode on the
// simulated desktop.

#include "placement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "host.hpp"

namespace pv {
namespace {

using placement::LogicalRect;
using placement::PhysicalRect;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr std::int32_t I32_MAX = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t I32_MIN = std::numeric_limits<std::int32_t>::min();

fw::MonitorInfo monitor(std::optional<std::string> name, std::uint32_t w, std::uint32_t h,
                        std::int32_t x, std::int32_t y, fw::WorkArea work, double scale) {
  fw::MonitorInfo m;
  m.name = std::move(name);
  m.size = {w, h};
  m.position = {x, y};
  m.work_area = work;
  m.scale_factor = scale;
  return m;
}

// A monitor whose work area is all there is to it.
fw::MonitorInfo area(std::int32_t wx, std::int32_t wy, std::uint32_t ww, std::uint32_t wh,
                     double scale) {
  return monitor("\\\\.\\DISPLAY1", ww, wh, wx, wy, {{wx, wy}, {ww, wh}}, scale);
}

// ---- Default place ------------------------------------------------------------------------------

struct DefaultCase {
  const char* what;
  fw::MonitorInfo monitor;
  LogicalRect logical;
  PhysicalRect physical;
};

TEST(PlacementMath, DefaultPlaceIsTopRightOfWorkArea) {
  const DefaultCase cases[] = {
      {"1920x1080 at scale 1",
       monitor("A", 1920, 1080, 0, 0, {{0, 0}, {1920, 1040}}, 1.0),
       {1276, 24, 620, 992},
       {1276, 24, 620, 992}},
      {"the same at scale 1.5",
       monitor("A", 2880, 1620, 0, 0, {{0, 0}, {2880, 1560}}, 1.5),
       {1276, 24, 620, 992},
       {1914, 36, 930, 1488}},
      {"work area 600 logical pixels wide",
       area(0, 0, 600, 900, 1.0),
       {24, 24, 552, 852},
       {24, 24, 552, 852}},
      {"a second monitor with its task bar on top",
       area(1920, 40, 1280, 984, 1.0),
       {636, 24, 620, 936},
       {2556, 64, 620, 936}},
      {"a narrow work area: the 320 default is cut to the work area",
       area(100, 0, 300, 700, 1.0),
       {-44, 24, 320, 652},
       {100, 24, 300, 652}},
      {"a short work area: the 400 default is cut to the work area",
       area(0, 0, 1000, 300, 1.0),
       {356, 24, 620, 400},
       {356, 0, 620, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const LogicalRect logical = placement::default_rect(c.monitor);
    EXPECT_EQ(logical, c.logical);
    EXPECT_EQ(placement::physical_rect(logical, c.monitor), c.physical);
  }
}

// ---- Stored places ------------------------------------------------------------------------------

struct StoredCase {
  const char* what;
  LogicalRect stored;
  fw::MonitorInfo monitor;
  PhysicalRect expected;
};

TEST(PlacementMath, StoredPlaceIsScaledAndKeptInsideWorkArea) {
  const StoredCase cases[] = {
      {"inside, scale 1", {100, 50, 400, 500}, area(0, 0, 1920, 1040, 1.0), {100, 50, 400, 500}},
      {"inside, scale 1.25 rounds halves away from zero",
       {10.2, 2, 401, 301},
       area(0, 0, 1920, 1040, 1.25),
       {13, 3, 501, 376}},
      {"offset work area",
       {10, 20, 300, 300},
       area(-1280, 30, 1280, 994, 1.0),
       {-1270, 50, 300, 300}},
      {"width below the minimum becomes trunc(280 s)",
       {0, 0, 100, 100},
       area(0, 0, 1920, 1040, 1.5),
       {0, 0, 420, 360}},
      {"larger than the work area becomes the work area",
       {0, 0, 5000, 5000},
       area(0, 0, 1920, 1040, 1.0),
       {0, 0, 1920, 1040}},
      {"left of and above the work area is pulled in",
       {-500, -500, 400, 300},
       area(100, 200, 1920, 1040, 1.0),
       {100, 200, 400, 300}},
      {"right of and below the work area is pulled in",
       {3000, 2000, 400, 300},
       area(100, 200, 1920, 1040, 1.0),
       {1620, 940, 400, 300}},
      {"work area smaller than the minimum is used whole",
       {50, 50, 600, 600},
       area(10, 20, 200, 100, 1.0),
       {10, 20, 200, 100}},
      {"empty work area", {50, 50, 600, 600}, area(10, 20, 0, 0, 1.0), {10, 20, 0, 0}},
      {"huge numbers",
       {1e300, 1e300, 1e300, 1e300},
       area(0, 0, 1920, 1040, 1.0),
       {0, 0, 1920, 1040}},
      {"huge negative numbers",
       {-1e300, -1e300, -1e300, -1e300},
       area(0, 0, 1920, 1040, 1.0),
       {0, 0, 280, 240}},
      {"NaN counts as 0", {NaN, NaN, NaN, NaN}, area(5, 5, 1920, 1040, 1.0), {5, 5, 280, 240}},
      {"infinities saturate",
       {Inf, -Inf, Inf, Inf},
       area(0, 0, 1920, 1040, 1.0),
       {0, 0, 1920, 1040}},
      // In 32 bits wx + round(x s) would wrap to a negative number and land the window on the
      // work area's left edge.
      {"an offset past the 32-bit range near the top of the virtual screen",
       {2e8, 0, 400, 300},
       area(I32_MAX - 3000, 0, 2000, 1000, 1.0),
       {I32_MAX - 1400, 0, 400, 300}},
      {"an offset past the 32-bit range near the bottom of the virtual screen",
       {-2e8, -2e8, 400, 300},
       area(I32_MIN + 10, I32_MIN + 20, 2000, 1000, 1.0),
       {I32_MIN + 10, I32_MIN + 20, 400, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(placement::physical_rect(c.stored, c.monitor), c.expected);
  }
}

// Whatever a broken monitor reports, the window keeps a size and stays on the work area.
TEST(PlacementMath, BogusScaleNeverLeavesWorkArea) {
  const double scales[] = {0.0, -1.0, -0.5, NaN, Inf, -Inf, 1e-9, 1e12};
  const LogicalRect places[] = {{100, 50, 400, 500}, {-1e9, 1e9, 1e9, -1e9}, {NaN, Inf, 0, 0}};
  for (const double s : scales) {
    for (const auto& place : places) {
      SCOPED_TRACE(testing::Message() << "scale " << s << " place " << place.x << "," << place.y
                                      << " " << place.w << "x" << place.h);
      const fw::MonitorInfo m = area(-300, 40, 1920, 1040, s);
      for (const LogicalRect& logical : {place, placement::default_rect(m)}) {
        const PhysicalRect r = placement::physical_rect(logical, m);
        EXPECT_LE(r.width, 1920u);
        EXPECT_LE(r.height, 1040u);
        EXPECT_GE(r.x, -300);
        EXPECT_GE(r.y, 40);
        EXPECT_LE(std::int64_t{r.x} + r.width, -300 + 1920);
        EXPECT_LE(std::int64_t{r.y} + r.height, 40 + 1040);
      }
    }
  }
}

// ---- Choosing the monitor -----------------------------------------------------------------------

struct MatchCase {
  const char* what;
  Placement stored;
  std::vector<fw::MonitorInfo> monitors;
  int expected;  // index into monitors, -1 for none
};

Placement stored_on(std::string name, std::uint32_t w, std::uint32_t h) {
  Placement p;
  p.monitor = std::move(name);
  p.mon_w = w;
  p.mon_h = h;
  p.x = 10;
  p.y = 10;
  p.w = 400;
  p.h = 400;
  return p;
}

TEST(PlacementMath, StoredPlacementFindsItsMonitor) {
  const fw::WorkArea wa{{0, 0}, {1000, 1000}};
  const auto a_small = monitor("A", 1920, 1080, 0, 0, wa, 1.0);
  const auto a_big = monitor("A", 2560, 1440, 0, 0, wa, 1.0);
  const auto b_small = monitor("B", 1920, 1080, 1920, 0, wa, 1.0);
  const auto b_big = monitor("B", 2560, 1440, 1920, 0, wa, 1.0);
  const auto c_big = monitor("C", 2560, 1440, 4480, 0, wa, 1.0);
  const auto unnamed = monitor(std::nullopt, 1920, 1080, 0, 0, wa, 1.0);

  const MatchCase cases[] = {
      {"name and size beat an earlier name-only match",
       stored_on("A", 2560, 1440),
       {a_small, a_big},
       1},
      {"a renamed monitor with the same size among others",
       stored_on("Z", 2560, 1440),
       {b_small, c_big},
       1},
      {"a name match beats an earlier size match", stored_on("B", 2560, 1440), {c_big, b_small}, 1},
      {"resolution changed: the name alone decides",
       stored_on("B", 1280, 720),
       {a_small, b_big},
       1},
      {"vanished monitor: nothing matches", stored_on("Z", 800, 600), {a_small, b_big}, -1},
      {"one monitor sharing only the size is not taken", stored_on("Z", 1920, 1080), {a_small}, -1},
      {"one monitor sharing the name is taken", stored_on("A", 800, 600), {a_small}, 0},
      {"an empty stored name matches a monitor without a name",
       stored_on("", 800, 600),
       {a_small, unnamed},
       1},
      {"no monitors", stored_on("A", 1920, 1080), {}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fw::MonitorInfo* found = placement::match_stored_monitor(c.stored, c.monitors);
    const int index = found == nullptr ? -1 : static_cast<int>(found - c.monitors.data());
    EXPECT_EQ(index, c.expected);
  }
}

// ---- What the window's place is worth storing ---------------------------------------------------

TEST(PlacementMath, PlacementOfWindowIsLogicalRelativeToWorkArea) {
  const auto m = monitor("\\\\.\\DISPLAY2", 2880, 1620, 1920, 0, {{1920, 60}, {2880, 1560}}, 1.5);
  const auto p = placement::placement_of(m, {1920 + 300, 60 + 150}, {930, 1488});
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*p, (Placement{"\\\\.\\DISPLAY2", 2880, 1620, 200, 100, 620, 992}));

  // Differences beyond the 32-bit range come out exact instead of wrapped.
  const auto far = monitor("", 100, 100, 0, 0, {{I32_MAX, I32_MAX}, {100, 100}}, 1.0);
  const auto q = placement::placement_of(far, {I32_MIN, I32_MIN}, {300, 300});
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->x, -4294967295.0);
  EXPECT_EQ(q->monitor, "");
}

TEST(PlacementMath, NonFinitePlacementIsNotStored) {
  for (const double s : {0.0, NaN, -0.0}) {
    SCOPED_TRACE(s);
    EXPECT_FALSE(placement::placement_of(area(0, 0, 1920, 1040, s), {10, 10}, {400, 400}));
  }
  // Zero offsets at scale 0 are NaN, not just infinite.
  EXPECT_FALSE(placement::placement_of(area(0, 0, 1920, 1040, 0.0), {0, 0}, {0, 0}));
}

// ---- Toolbar side -------------------------------------------------------------------------------

struct SideCase {
  const char* what;
  std::string stored;
  std::optional<placement::WindowGeometry> geometry;
  std::string expected;
};

placement::WindowGeometry geometry(std::int32_t x, std::uint32_t width, std::int32_t wx,
                                   std::uint32_t ww) {
  return {{x, 0}, {width, 500}, {{wx, 0}, {ww, 1000}}};
}

TEST(PlacementMath, ToolbarSide) {
  const SideCase cases[] = {
      {"top as stored", "top", geometry(0, 100, 0, 1000), "top"},
      {"left as stored although right of centre", "left", geometry(900, 100, 0, 1000), "left"},
      {"right as stored although left of centre", "right", geometry(0, 100, 0, 1000), "right"},
      {"auto left of centre", "auto", geometry(100, 200, 0, 1000), "left"},
      {"auto exactly on the centre", "auto", geometry(400, 200, 0, 1000), "right"},
      {"auto right of centre", "auto", geometry(401, 200, 0, 1000), "right"},
      {"halves are floored on both sides", "auto", geometry(0, 998, 0, 999), "right"},
      {"on a monitor left of the primary", "auto", geometry(-1800, 400, -1920, 1920), "left"},
      {"a capitalised side resolves by position", "Left", geometry(900, 100, 0, 1000), "right"},
      {"any other text resolves by position", "bottom", geometry(0, 100, 0, 1000), "left"},
      {"no geometry", "auto", std::nullopt, "right"},
      {"sums beyond 32 bits", "auto", geometry(I32_MAX - 10, 100, 0, 1000), "right"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(placement::toolbar_side(c.stored, c.geometry), c.expected);
  }
}

}  // namespace
}  // namespace pv
