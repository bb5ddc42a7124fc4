// A loop served the way an operating system's message loop serves it: only when woken.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/framework/event_loop.hpp"

namespace pv::fw {
namespace {

// Counts wake-ups like a message queue holding wake messages; the main thread blocks on it.
struct WakeQueue {
  std::mutex mutex;
  std::condition_variable ready;
  int pending = 0;

  void wake() {
    std::lock_guard lock(mutex);
    ++pending;
    ready.notify_all();
  }
  // Serves the loop on each wake-up until exit is requested; nothing is polled.
  int serve(EventLoop& loop) {
    for (;;) {
      {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return pending > 0; });
        --pending;
      }
      loop.run_pending();
      if (auto code = loop.exit_code()) return *code;
    }
  }
};

TEST(EventLoopWakeTest, OtherThreadsQueriesAndExitReachAMainThreadThatWaitsOnlyForWakeUps) {
  EventLoop loop;
  WakeQueue queue;
  loop.set_wake_hook([&] { queue.wake(); });
  std::thread::id ran_on;
  int answer = 0;
  std::thread other([&] {
    ran_on = loop.call([] { return std::this_thread::get_id(); });
    answer = loop.call([] { return 42; });
    loop.request_exit(3);
  });
  EXPECT_EQ(queue.serve(loop), 3);
  other.join();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_EQ(answer, 42);
}

TEST(EventLoopWakeTest, CallOnTheMainThreadNeitherQueuesNorWakes) {
  EventLoop loop;
  WakeQueue queue;
  loop.set_wake_hook([&] { queue.wake(); });
  EXPECT_EQ(loop.call([] { return 1; }), 1);
  EXPECT_EQ(queue.pending, 0);
  loop.post([] {});
  EXPECT_EQ(queue.pending, 1);
}

}  // namespace
}  // namespace pv::fw
