// Window placement: the arithmetic by table, then placement and move-and-resize mode on the
// simulated desktop.

#include "placement.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host.hpp"
#include "support/fixture.hpp"

namespace pv {
namespace {

using placement::LogicalRect;
using placement::PhysicalRect;

// Not-a-number and infinity are fed in as stored places and as scales, to check that the
// arithmetic never leaves the work area.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();
// The ends of the 32-bit range, used for work areas whose sum with an offset would wrap in 32
// bits.
constexpr std::int32_t I32_MAX = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t I32_MIN = std::numeric_limits<std::int32_t>::min();

// Builds a monitor from its name, physical size, position, work area and scale factor. A null name
// stands for a monitor that reports none.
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
  // Monitor size and position equal the work area, so only the work area and the scale matter to
  // the math.
  return monitor("\\\\.\\DISPLAY1", ww, wh, wx, wy, {{wx, wy}, {ww, wh}}, scale);
}

// ---- Default place ------------------------------------------------------------------------------

struct DefaultCase {
  const char* what;
  fw::MonitorInfo monitor;
  LogicalRect logical;
  PhysicalRect physical;
};

// Worked out from the cases, in logical pixels: the width is 620, or the work width less 48 if
// that is smaller, but at least 320. The height is the work height less 48, at least 400. The
// window sits 24 in from the top and the right. For 1920 x 1040 this gives x = 1920 - 620 - 24 =
// 1276 and height = 1040 - 48 = 992.
TEST(PlacementMath, DefaultPlaceIsTopRightOfWorkArea) {
  // At scale 1.5, the 2880 x 1560 work area is 1920 x 1040 logical, so the logical rectangle
  // equals the scale-1 one and the physical one is 1.5 times it: 1276 becomes 1914 and 992 becomes
  // 1488. For the narrow area, 300 - 48 = 252 is below 320, so x = 300 - 320 - 24 = -44, and
  // physical_rect clips this to x 100 and width 300.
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
    // default_rect works relative to the work area, and physical_rect adds the work area's origin.
    // The second-monitor case shows this: 1920 + 636 = 2556 and 40 + 24 = 64.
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

// At scale 1.25, 10.2 gives 12.75, rounded to 13, and 2 gives 2.5, rounded up to 3. 401 gives
// 501.25, which becomes 501, and 301 gives 376.25, which becomes 376. The minimum size is 280 x
// 240 logical, which is 420 x 360 at scale 1.5.
TEST(PlacementMath, StoredPlaceIsScaledAndKeptInsideWorkArea) {
  // A place to the right is pulled back until its right edge meets the area's: 100 + 1920 - 400 =
  // 1620, and below it 200 + 1040 - 300 = 940. Negative sizes and NaN fall to the minimum of 280 x
  // 240.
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
  // Each case checks only the physical result.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(placement::physical_rect(c.stored, c.monitor), c.expected);
  }
}

// Whatever a broken monitor reports, the window keeps a size and stays on the work area.
TEST(PlacementMath, BogusScaleNeverLeavesWorkArea) {
  // Zero, negative, non-finite, tiny and huge scales, as a broken monitor could report them.
  const double scales[] = {0.0, -1.0, -0.5, NaN, Inf, -Inf, 1e-9, 1e12};
  // The second and third places mix huge positive and negative values with non-finite ones.
  const LogicalRect places[] = {{100, 50, 400, 500}, {-1e9, 1e9, 1e9, -1e9}, {NaN, Inf, 0, 0}};
  for (const double s : scales) {
    for (const auto& place : places) {
      SCOPED_TRACE(testing::Message() << "scale " << s << " place " << place.x << "," << place.y
                                      << " " << place.w << "x" << place.h);
      const fw::MonitorInfo m = area(-300, 40, 1920, 1040, s);
      // Both the stored place and the default place for the same bogus monitor must fit.
      for (const LogicalRect& logical : {place, placement::default_rect(m)}) {
        const PhysicalRect r = placement::physical_rect(logical, m);
        EXPECT_LE(r.width, 1920u);
        EXPECT_LE(r.height, 1040u);
        EXPECT_GE(r.x, -300);
        EXPECT_GE(r.y, 40);
        // The sums are taken in 64 bits, so a wrong huge x or width cannot wrap around and pass.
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

// Builds a stored placement for a monitor of the given name and physical size; the place itself is
// the same in every case.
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

// From the cases: a match on name and size beats a match on name only, and a name match beats a
// size-only match, whichever comes first. A size-only match is taken among several monitors but
// not from a lone one.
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
    // The match is a pointer into the vector, so its offset from data() is the index.
    const int index = found == nullptr ? -1 : static_cast<int>(found - c.monitors.data());
    EXPECT_EQ(index, c.expected);
  }
}

// ---- What the window's place is worth storing ---------------------------------------------------

TEST(PlacementMath, PlacementOfWindowIsLogicalRelativeToWorkArea) {
  const auto m = monitor("\\\\.\\DISPLAY2", 2880, 1620, 1920, 0, {{1920, 60}, {2880, 1560}}, 1.5);
  // The window sits 300 x 150 physical pixels from the work area's corner at (1920, 60). Dividing
  // by 1.5 gives the stored 200, 100, and turns 930 x 1488 into 620 x 992. The monitor's name and
  // physical size are stored with the place.
  const auto p = placement::placement_of(m, {1920 + 300, 60 + 150}, {930, 1488});
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*p, (Placement{"\\\\.\\DISPLAY2", 2880, 1620, 200, 100, 620, 992}));

  // Differences beyond the 32-bit range come out exact instead of wrapped.
  const auto far = monitor("", 100, 100, 0, 0, {{I32_MAX, I32_MAX}, {100, 100}}, 1.0);
  // I32_MIN - I32_MAX is -4294967295, which a double holds exactly but a 32-bit subtraction would
  // wrap.
  const auto q = placement::placement_of(far, {I32_MIN, I32_MIN}, {300, 300});
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->x, -4294967295.0);
  EXPECT_EQ(q->monitor, "");
}

TEST(PlacementMath, NonFinitePlacementIsNotStored) {
  // Dividing by 0 or -0.0 gives infinities and dividing by NaN gives NaN, so placement_of returns
  // nothing.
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

// Describes a window at x with the given width, on a work area that starts at wx and is ww wide.
// The y values and the heights do not affect the side.
placement::WindowGeometry geometry(std::int32_t x, std::uint32_t width, std::int32_t wx,
                                   std::uint32_t ww) {
  return {{x, 0}, {width, 500}, {{wx, 0}, {ww, 1000}}};
}

// From the cases: "top", "left" and "right" are kept as stored. Any other text, including "auto"
// and "Left", compares the window's centre, x + floor(width / 2), with wx + floor(ww / 2); the
// side is left when the centre is smaller and right otherwise. For 400 + 100 = 500 against 500 the
// side is right, and without geometry the answer is right.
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
  // In the last case, I32_MAX - 10 + 50 must not wrap to a negative number, which would give left.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(placement::toolbar_side(c.stored, c.geometry), c.expected);
  }
}

}  // namespace
}  // namespace pv

// ---- On the simulated desktop -------------------------------------------------------------------

namespace pv::test {
namespace {

using json = nlohmann::json;

// Builds a simulated monitor whose work area starts at its own corner, as wide as the monitor and
// work_h tall. dpi 96 means scale 1 and 144 means scale 1.5.
sim::MonitorSpec display(std::string name, std::uint32_t w, std::uint32_t h, std::int32_t x,
                         std::int32_t y, std::uint32_t work_h, win::UINT dpi = 96) {
  sim::MonitorSpec desc;
  desc.name = std::move(name);
  desc.size = {w, h};
  desc.position = {x, y};
  desc.work_area = fw::WorkArea{{x, y}, {w, work_h}};
  desc.dpi = dpi;
  return desc;
}

// D1 lies at the origin; the cases below treat it as the primary.
const sim::MonitorSpec D1 = display("\\\\.\\DISPLAY1", 1920, 1080, 0, 0, 1040);
// The same monitor at 144 dpi: a 2880 x 1560 work area, which is 1920 x 1040 logical.
const sim::MonitorSpec D1_AT_150 = display("\\\\.\\DISPLAY1", 2880, 1620, 0, 0, 1560, 144);
const sim::MonitorSpec D1_NARROW = display("\\\\.\\DISPLAY1", 600, 900, 0, 0, 900);
const sim::MonitorSpec D2_RIGHT = display("\\\\.\\DISPLAY2", 2560, 1440, 1920, 0, 1400);
// D2_LEFT lies left of the origin, so even when listed first it is not the primary.
const sim::MonitorSpec D2_LEFT = display("\\\\.\\DISPLAY2", 2560, 1440, -2560, 0, 1400);

// Builds the placement object as the settings file holds it, under the same keys as Placement's
// fields.
json placement_json(std::string monitor, std::uint32_t mon_w, std::uint32_t mon_h, double x,
                    double y, double w, double h) {
  return {{"monitor", std::move(monitor)},
          {"mon_w", mon_w},
          {"mon_h", mon_h},
          {"x", x},
          {"y", y},
          {"w", w},
          {"h", h}};
}

class PlacementTest : public WidgetTest {
 protected:
  // Replaces the sim's monitors. It must be called before start() so that the window is placed on
  // them.
  void use_monitors(const std::vector<sim::MonitorSpec>& monitors) {
    desktop->clear_monitors();
    for (const auto& m : monitors) desktop->add_monitor(m);
  }

  std::optional<win::RECT> rect() { return desktop->window_rect(hwnd()); }

  // The toolbar side last sent to the page.
  std::string last_bar() {
    const auto scripts = view().evaluated_scripts();
    for (auto it = scripts.rbegin(); it != scripts.rend(); ++it) {
      const std::string prefix = "window.__pv&&__pv.setBar('";
      // Strips the prefix and the two trailing characters, the closing quote and parenthesis, to
      // leave the side. An empty string means no setBar was evaluated.
      if (it->starts_with(prefix)) return it->substr(prefix.size(), it->size() - prefix.size() - 2);
    }
    return "";
  }

  // Returns every script evaluated since the last clear_evaluated.
  std::vector<std::string> scripts_since_clear() { return view().evaluated_scripts(); }
};

struct PlaceCase {
  const char* what;
  json placement;  // null: none stored
  std::vector<sim::MonitorSpec> monitors;
  win::RECT expected;
  std::string bar;
};

void expect_rect(const std::optional<win::RECT>& actual, const win::RECT& expected) {
  ASSERT_TRUE(actual.has_value());
  EXPECT_EQ(actual->left, expected.left);
  EXPECT_EQ(actual->top, expected.top);
  EXPECT_EQ(actual->right, expected.right);
  EXPECT_EQ(actual->bottom, expected.bottom);
}

TEST_F(PlacementTest, SetUpPutsTheWindowInItsPlace) {
  // For the stored DISPLAY2 place, x is 1920 + 100 = 2020 and y is 50, with size 400 x 500. The
  // side is left because 2020 + 200 is below 1920 + 1280. The lone-monitor case is pulled in to
  // 1920 - 400 = 1520, right of the centre at 960. The negative case gets the minimum 280 x 240 at
  // the corner, so its side is left.
  const PlaceCase cases[] = {
      {"default, scale 1", nullptr, {D1}, {1276, 24, 1896, 1016}, "right"},
      {"default, scale 1.5", nullptr, {D1_AT_150}, {1914, 36, 2844, 1524}, "right"},
      {"default on a work area 600 wide: centred, so right",
       nullptr,
       {D1_NARROW},
       {24, 24, 576, 876},
       "right"},
      {"stored monitor still there",
       placement_json("\\\\.\\DISPLAY2", 2560, 1440, 100, 50, 400, 500),
       {D1, D2_RIGHT},
       {2020, 50, 2420, 550},
       "left"},
      {"renamed monitor of the same size",
       placement_json("\\\\.\\DISPLAY7", 2560, 1440, 100, 50, 400, 500),
       {D1, D2_RIGHT},
       {2020, 50, 2420, 550},
       "left"},
      {"same monitor, new resolution",
       placement_json("\\\\.\\DISPLAY2", 1920, 1080, 100, 50, 400, 500),
       {D1, D2_RIGHT},
       {2020, 50, 2420, 550},
       "left"},
      {"vanished monitor: the primary, not the first listed, takes the place",
       placement_json("\\\\.\\DISPLAY9", 1280, 1024, 100, 50, 400, 500),
       {D2_LEFT, D1},
       {100, 50, 500, 550},
       "left"},
      {"a lone monitor sharing only the size: the primary, place pulled in",
       placement_json("\\\\.\\DISPLAY7", 1920, 1080, 3000, 50, 400, 500),
       {D1},
       {1520, 50, 1920, 550},
       "right"},
      {"huge numbers",
       placement_json("\\\\.\\DISPLAY1", 1920, 1080, 1e300, -1e300, 1e300, 1e300),
       {D1},
       {0, 0, 1920, 1040},
       "right"},
      {"negative numbers",
       placement_json("\\\\.\\DISPLAY1", 1920, 1080, -50, -60, -400, -500),
       {D1},
       {0, 0, 280, 240},
       "left"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Restarts the fixture so each case begins with a fresh desktop, no running widget and no
    // settings file.
    TearDown();
    SetUp();
    use_monitors(c.monitors);
    // The config is written before start() so that startup reads it.
    if (!c.placement.is_null()) write_config(json{{"placement", c.placement}}.dump());
    ASSERT_TRUE(start().has_value());
    expect_rect(rect(), c.expected);
    EXPECT_EQ(last_bar(), c.bar);
  }
}

TEST_F(PlacementTest, WithoutMonitorsTheWindowStaysWhereItOpened) {
  struct Case {
    const char* what;
    std::vector<sim::MonitorSpec> monitors;
    int failing_queries;  // -1: every one
    win::RECT expected;
  };
  // The sim opens windows at the primary work area's corner at 620 x 800.
  const Case cases[] = {
      {"no monitor at all", {}, 0, {0, 0, 620, 800}},
      {"every monitor query fails", {D1}, -1, {0, 0, 620, 800}},
      {"the list fails, the primary answers", {D1}, 1, {1276, 24, 1896, 1016}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    use_monitors(c.monitors);
    if (c.failing_queries < 0) desktop->faults().monitor_query.fail_always();
    // fail_next(1) makes only the first query fail, which is the monitor list. The primary query
    // that follows answers, and the window gets the default place.
    if (c.failing_queries > 0) desktop->faults().monitor_query.fail_next(c.failing_queries);
    ASSERT_TRUE(start().has_value());
    expect_rect(rect(), c.expected);
    // Even without a place, the side is sent, falling back to right.
    EXPECT_EQ(last_bar(), "right") << "the toolbar side is still sent";
  }
}

TEST_F(PlacementTest, LeavingMoveAndResizeModeSavesThePlaceAndDropsTheWindow) {
  // This monitor runs at 144 dpi, scale 1.5, with its work area at (1920, 0).
  const sim::MonitorSpec d2 = display("\\\\.\\DISPLAY2", 3840, 2160, 1920, 0, 2100, 144);
  use_monitors({D1, d2});
  ASSERT_TRUE(start().has_value());
  const fw::WebWindow window = *main_window(app());
  sim::WindowSpec other_spec;
  other_spec.class_name = u"Notepad";
  other_spec.rect = {0, 0, 400, 400};
  const win::HWND other = desktop->add_window(other_spec);

  // Entering the mode raises the window topmost and gives it the foreground.
  set_edit(app(), true);
  desktop->settle();
  EXPECT_TRUE(desktop->is_topmost(hwnd()));
  EXPECT_EQ(desktop->foreground(), hwnd());
  EXPECT_EQ(view().evaluated_scripts().back(), "window.__pv&&__pv.setEdit(true)");

  // The user drags the window onto the second monitor and makes it smaller.
  ASSERT_TRUE(fw::set_window_position(window, {1920 + 300, 150}).has_value());
  // At scale 1.5, the offset of 300, 150 and the size of 900 x 600 are stored as 200, 100 and 600
  // x 400 logical, as checked below.
  ASSERT_TRUE(fw::set_window_size(window, {900, 600}).has_value());
  desktop->settle();
  // Set here so the test can show that leaving the mode clears it.
  state().brought_front.exchange(true);
  // Drops the earlier scripts so that only those sent on leaving are compared.
  view().clear_evaluated();

  set_edit(app(), false);
  desktop->settle();
  const json saved = json::parse(read_config().value_or("null"));
  ASSERT_TRUE(saved.is_object());
  EXPECT_EQ(saved["placement"], placement_json("\\\\.\\DISPLAY2", 3840, 2160, 200, 100, 600, 400));
  // setBar comes before setEdit(false). The side is left because 2220 + 450 is below 1920 + 1920.
  EXPECT_EQ(scripts_since_clear(), (std::vector<std::string>{"window.__pv&&__pv.setBar('left')",
                                                             "window.__pv&&__pv.setEdit(false)"}));
  EXPECT_FALSE(state().edit.load());
  EXPECT_FALSE(state().brought_front.load());
  EXPECT_FALSE(TOPMOST.load());
  EXPECT_FALSE(desktop->is_topmost(hwnd()));
  const auto z = desktop->z_order();
  // A later position in the z-order means lower, so the widget ends below the Notepad window.
  EXPECT_GT(std::find(z.begin(), z.end(), hwnd()), std::find(z.begin(), z.end(), other));

  // The saved place brings the window back to the same pixels.
  ASSERT_TRUE(fw::set_window_position(window, {0, 0}).has_value());
  // place_window reads the saved placement back: 1920 + 200 x 1.5 = 2220 and 600 x 1.5 = 900,
  // giving a right edge of 3120 and a bottom of 750.
  place_window(app());
  expect_rect(rect(), {2220, 150, 3120, 750});
}

TEST_F(PlacementTest, LeavingTheModeWithoutAUsablePlaceKeepsTheStoredOne) {
  const std::string stored =
      json{{"placement", placement_json("\\\\.\\DISPLAY1", 1920, 1080, 10, 20, 400, 300)}}.dump();
  struct Case {
    const char* what;
    // A pointer to the fault switch to turn on, or nullptr for none.
    sim::FaultSwitch sim::Faults::*fault;
    win::UINT dpi;
    std::string bar;
  };
  // When the geometry or the monitor cannot be read, the side falls back to right. At scale 0 the
  // window at x 10 still lies left of the centre, so its side is left.
  const Case cases[] = {
      {"window geometry cannot be read", &sim::Faults::window_geometry, 96, "right"},
      {"the current monitor cannot be read", &sim::Faults::monitor_query, 96, "right"},
      // Scale 0 turns every number into infinity or NaN, which the settings file cannot hold.
      {"the monitor reports scale 0", nullptr, 0, "left"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    write_config(stored);
    ASSERT_TRUE(start().has_value());
    // Copied before the mode is entered, to show that leaving the mode changes nothing in memory.
    const Config before = state().config.copy();
    set_edit(app(), true);
    desktop->settle();

    sim::MonitorSpec broken = D1;
    broken.dpi = c.dpi;
    use_monitors({broken});
    // fail_always makes every later call of that kind fail, including the calls made while leaving
    // the mode.
    if (c.fault != nullptr) (desktop->faults().*c.fault).fail_always();
    view().clear_evaluated();
    set_edit(app(), false);
    desktop->settle();

    // The file keeps the stored text byte for byte.
    EXPECT_EQ(read_config(), stored) << "the file is not rewritten";
    EXPECT_EQ(state().config.copy(), before);
    EXPECT_EQ(scripts_since_clear(),
              (std::vector<std::string>{"window.__pv&&__pv.setBar('" + c.bar + "')",
                                        "window.__pv&&__pv.setEdit(false)"}));
    EXPECT_FALSE(desktop->is_topmost(hwnd()));
  }
}

TEST_F(PlacementTest, EnteringTheModeAgainRepeatsItsEffects) {
  ASSERT_TRUE(start().has_value());
  sim::WindowSpec desc;
  desc.class_name = u"Notepad";
  desc.rect = {0, 0, 400, 400};
  const win::HWND other = desktop->add_window(desc);
  // This is the first entry; the second one below shows that a repeated call is not skipped.
  set_edit(app(), true);
  // Takes the foreground away so that the repeated entry has to take it back.
  desktop->set_foreground(other);
  view().clear_evaluated();

  set_edit(app(), true);
  desktop->settle();
  EXPECT_EQ(desktop->foreground(), hwnd());
  EXPECT_EQ(desktop->z_order().front(), hwnd());
  // Only setEdit(true) is sent again; no setBar follows it.
  EXPECT_EQ(scripts_since_clear(), std::vector<std::string>{"window.__pv&&__pv.setEdit(true)"});
}

TEST_F(PlacementTest, WithoutTheWindowNothingHappens) {
  // build() runs without start(), so no window exists. The state is registered by hand with an
  // empty Config and English.
  build();
  ASSERT_TRUE(
      fw::register_state(app(), std::make_shared<AppState>(config_file(), Config{}, Lang::En)));
  // Each of these calls must do nothing when there is no window.
  set_edit(app(), true);
  place_window(app());
  apply_bar(app());
  EXPECT_FALSE(state().edit.load()) << "the mode is not entered without a window";
  EXPECT_FALSE(TOPMOST.load());
  // No settings file was written.
  EXPECT_FALSE(read_config().has_value());
}

}  // namespace
}  // namespace pv::test
