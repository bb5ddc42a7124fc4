// The cursor loop: the monitor-layout signature by table, then ticks on the simulated desktop.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "host.hpp"

namespace pv {
namespace {

fw::MonitorInfo screen(std::optional<std::string> name, fw::PhysicalPosition position,
                       fw::WorkArea work, double scale) {
  fw::MonitorInfo m;
  m.name = std::move(name);
  m.size = {work.size.width + 7, work.size.height + 40};  // never what the signature shows
  m.position = position;
  m.work_area = work;
  m.scale_factor = scale;
  return m;
}

struct SignatureCase {
  const char* what;
  std::vector<fw::MonitorInfo> monitors;
  std::string expected;
};

TEST(LayoutSignature, Table) {
  const SignatureCase cases[] = {
      {"no monitor", {}, ""},
      {"work-area size with the monitor's own position",
       {screen("\\\\.\\DISPLAY1", {0, 0}, {{5, 30}, {1920, 1040}}, 1.0)},
       "\\\\.\\DISPLAY1:1920x1040@0,0:1"},
      {"no name gives an empty key",
       {screen(std::nullopt, {-1920, -200}, {{0, 0}, {1920, 1080}}, 2.0)},
       ":1920x1080@-1920,-200:2"},
      {"fractional scales in their shortest form",
       {screen("A", {0, 0}, {{0, 0}, {1, 1}}, 1.25), screen("B", {0, 0}, {{0, 0}, {1, 1}}, 1.5),
        screen("C", {0, 0}, {{0, 0}, {1, 1}}, 1.75), screen("D", {0, 0}, {{0, 0}, {1, 1}}, 0.1),
        screen("E", {0, 0}, {{0, 0}, {1, 1}}, 3.3333333333333335)},
       "A:1x1@0,0:1.25|B:1x1@0,0:1.5|C:1x1@0,0:1.75|D:1x1@0,0:0.1|E:1x1@0,0:3.3333333333333335"},
      {"large scales without an exponent",
       {screen("A", {0, 0}, {{0, 0}, {1, 1}}, 1e21)},
       "A:1x1@0,0:1000000000000000000000"},
      {"byte order: capitals before lower case, ASCII before UTF-8",
       {screen("\xC3\xA9", {0, 0}, {{0, 0}, {1, 1}}, 1.0),
        screen("a", {0, 0}, {{0, 0}, {1, 1}}, 1.0), screen("B", {0, 0}, {{0, 0}, {1, 1}}, 1.0)},
       "B:1x1@0,0:1|a:1x1@0,0:1|\xC3\xA9:1x1@0,0:1"},
      {"sizes and positions at their limits",
       {screen("X", {-2147483647 - 1, 2147483647}, {{0, 0}, {4294967295u, 0}}, 1.0)},
       "X:4294967295x0@-2147483648,2147483647:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(layout_signature(c.monitors), c.expected);
  }
}

TEST(LayoutSignature, ListOrderDoesNotMatter) {
  std::vector<fw::MonitorInfo> monitors = {
      screen("\\\\.\\DISPLAY2", {1920, 0}, {{1920, 0}, {2560, 1400}}, 1.25),
      screen("\\\\.\\DISPLAY1", {0, 0}, {{0, 0}, {1920, 1040}}, 1.0),
      screen(std::nullopt, {-1280, 0}, {{-1280, 0}, {1280, 984}}, 1.0),
  };
  const std::string first = layout_signature(monitors);
  std::sort(monitors.begin(), monitors.end(),
            [](const auto& a, const auto& b) { return a.position.x < b.position.x; });
  do {
    EXPECT_EQ(layout_signature(monitors), first);
  } while (std::next_permutation(
      monitors.begin(), monitors.end(),
      [](const auto& a, const auto& b) { return a.position.x < b.position.x; }));
}

}  // namespace
}  // namespace pv
