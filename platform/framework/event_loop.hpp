#pragma once
// The main thread's event loop: one owner thread, work handed to it from other threads.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace pv::fw {

class EventLoop {
 public:
  // The thread that constructs the loop owns it until bind_to_current_thread says otherwise.
  EventLoop();

  void bind_to_current_thread();
  bool is_main_thread() const;

  // Called on any thread after work is queued or exit is requested, outside the loop's lock, so
  // that a message loop of the operating system can wake and serve the queue. Set it before other
  // threads use the loop.
  void set_wake_hook(std::function<void()> hook);

  // Hands work to the main thread without waiting for it.
  void post(std::function<void()> task);

  // Runs `task` on the main thread and waits for its result; on the main thread it runs in
  // place, never through the queue (so a handler may query windows without deadlocking).
  template <class F>
  auto call(F&& task) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (is_main_thread()) return task();
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    post([this, promise, &task] {
      if constexpr (std::is_void_v<R>) {
        task();
        promise->set_value();
      } else {
        promise->set_value(task());
      }
      std::lock_guard lock(mutex_);
      wake_.notify_all();
    });
    wait_or_park(future);
    return future.get();
  }

  // Runs the work queued so far (not what it queues in turn). Returns whether anything ran.
  // A message loop of the operating system serves the queue with this when woken.
  bool run_pending();
  // Serves the queue until exit is requested; returns the exit code.
  int run();
  void request_exit(int code);
  std::optional<int> exit_code() const;

  // After shutdown no queued work runs again; a thread that waits for the main thread then
  // waits for good (the process is ending, or a test has finished with this loop).
  void shutdown();
  bool is_shut_down() const;

 private:
  template <class R>
  void wait_or_park(std::future<R>& future) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] {
      return shut_down_ || future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) park(lock);
  }
  [[noreturn]] void park(std::unique_lock<std::mutex>& lock);
  void wake_up();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::shared_ptr<const std::function<void()>> wake_hook_;
  std::thread::id owner_;
  std::optional<int> exit_code_;
  bool shut_down_ = false;
};

}  // namespace pv::fw
