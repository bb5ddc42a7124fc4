#pragma once
// A switch that makes an operation of the simulated platform fail: the next n calls, or every
// call until it is cleared. Atomic, so a test may flip it while other threads run.

#include <atomic>

namespace pv::sim {

class FaultSwitch {
 public:
  void fail_next(int count = 1) { remaining_.store(count > 0 ? count : 0); }
  void fail_always() { remaining_.store(ALWAYS); }
  void clear() { remaining_.store(0); }

  // Whether this call fails; a "next n" switch uses up one of its failures.
  bool trip() {
    int current = remaining_.load();
    for (;;) {
      if (current == ALWAYS) return true;
      if (current <= 0) return false;
      if (remaining_.compare_exchange_weak(current, current - 1)) return true;
    }
  }

 private:
  static constexpr int ALWAYS = -1;
  std::atomic<int> remaining_{0};
};

}  // namespace pv::sim
