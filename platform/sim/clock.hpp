#pragma once
// The virtual clock behind the simulated platform's `sleep`. A sleeping thread blocks until a
// test advances the clock past its deadline, so a test steps a periodic thread tick by tick: wait
// until it sleeps (its tick is done), advance, wait until it sleeps again.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace pv::sim {

class VirtualClock {
 public:
  VirtualClock();

  // Blocks the calling thread until the clock has been advanced by `duration`; a duration of zero
  // or less returns at once. After shutdown it blocks for good.
  void sleep(std::chrono::nanoseconds duration);

  // Moves the clock on and wakes every sleeper whose deadline has come. A woken sleeper no longer
  // counts as sleeping from the moment this returns.
  void advance(std::chrono::nanoseconds duration);

  std::chrono::nanoseconds now() const;
  std::size_t sleepers() const;

  // Waits until at least `count` threads sleep. `pump`, when given, is called between checks and
  // returns whether it did any work; the wait ends only after a call that did none, so work that
  // the sleepers handed over before sleeping is done too.
  void wait_for_sleepers(std::size_t count, const std::function<bool()>& pump = {});

  // Sleepers stay asleep for good, and so does every later sleep: a detached thread parks here
  // instead of touching a finished test. The state outlives the clock for such threads.
  void shutdown();

 private:
  struct Sleeper {
    std::chrono::nanoseconds deadline;
    bool released = false;
  };
  struct State {
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::chrono::nanoseconds now{0};
    std::list<Sleeper*> sleeping;
    bool shut_down = false;
  };
  [[noreturn]] static void park(std::unique_lock<std::mutex>& lock, State& state);

  std::shared_ptr<State> state_;
};

}  // namespace pv::sim
