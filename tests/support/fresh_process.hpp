#pragma once
// A scenario in a fresh copy of the test program, for state that a process computes only once
// (package identity). The copy is re-executed from the start of the current test with its
// fixture; its failures reach the parent through its standard error.

#include <functional>

namespace pv::test {

void in_fresh_process(const std::function<void()>& scenario);

}  // namespace pv::test
