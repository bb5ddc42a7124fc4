#include "platform/sim/clock.hpp"

namespace pv::sim {

VirtualClock::VirtualClock() : state_(std::make_shared<State>()) {}

void VirtualClock::sleep(std::chrono::nanoseconds duration) {
  std::shared_ptr<State> state = state_;  // kept alive by a parked thread
  std::unique_lock lock(state->mutex);
  if (state->shut_down) park(lock, *state);
  if (duration <= std::chrono::nanoseconds::zero()) return;
  Sleeper me{state->now + duration};
  state->sleeping.push_back(&me);
  state->wake.notify_all();
  state->wake.wait(lock, [&] { return me.released || state->shut_down; });
  if (!me.released) {
    state->sleeping.remove(&me);
    park(lock, *state);
  }
}

void VirtualClock::advance(std::chrono::nanoseconds duration) {
  std::lock_guard lock(state_->mutex);
  if (state_->shut_down) return;
  state_->now += duration;
  state_->sleeping.remove_if([&](Sleeper* sleeper) {
    if (sleeper->deadline > state_->now) return false;
    sleeper->released = true;
    return true;
  });
  state_->wake.notify_all();
}

std::chrono::nanoseconds VirtualClock::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->now;
}

std::size_t VirtualClock::sleepers() const {
  std::lock_guard lock(state_->mutex);
  return state_->sleeping.size();
}

void VirtualClock::wait_for_sleepers(std::size_t count, const std::function<bool()>& pump) {
  for (;;) {
    {
      std::unique_lock lock(state_->mutex);
      const auto enough = [&] { return state_->sleeping.size() >= count; };
      if (pump) {
        // The pumped queue has no way to wake this wait; look again shortly.
        state_->wake.wait_for(lock, std::chrono::milliseconds(1), enough);
      } else {
        state_->wake.wait(lock, enough);
      }
      if (!enough()) {
        lock.unlock();
        if (pump) pump();
        continue;
      }
    }
    // The sleepers are counted first: whatever they handed over before they slept is queued by
    // now, so a pump that finds nothing left means their work is done too.
    if (!pump || !pump()) return;
  }
}

void VirtualClock::shutdown() {
  std::lock_guard lock(state_->mutex);
  state_->shut_down = true;
  state_->wake.notify_all();
}

void VirtualClock::park(std::unique_lock<std::mutex>& lock, State& state) {
  for (;;) state.wake.wait(lock);
}

}  // namespace pv::sim
