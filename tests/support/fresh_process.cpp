#include "support/fresh_process.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace pv::test {
namespace {

// The child has no reporter of its own: it writes its failures to its standard error, which the
// parent shows when the child does not end with code 0.
[[noreturn]] void run_and_report(const std::function<void()>& scenario) {
  scenario();
  const testing::TestResult& result =
      *testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int i = 0; i < result.total_part_count(); ++i) {
    const testing::TestPartResult& part = result.GetTestPartResult(i);
    if (part.failed()) {
      std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?",
                   part.line_number(), part.message());
    }
  }
  std::fflush(nullptr);
  // No destructors: the application's threads may still be parked in the sim.
  std::_Exit(result.Failed() ? 1 : 0);
}

}  // namespace

void in_fresh_process(const std::function<void()>& scenario) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_and_report(scenario), testing::ExitedWithCode(0), "");
}

}  // namespace pv::test
