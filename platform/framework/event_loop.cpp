#include "platform/framework/event_loop.hpp"

namespace pv::fw {

EventLoop::EventLoop() : owner_(std::this_thread::get_id()) {}

void EventLoop::bind_to_current_thread() {
  std::lock_guard lock(mutex_);
  owner_ = std::this_thread::get_id();
}

bool EventLoop::is_main_thread() const {
  std::lock_guard lock(mutex_);
  return owner_ == std::this_thread::get_id();
}

void EventLoop::set_wake_hook(std::function<void()> hook) {
  auto shared = hook ? std::make_shared<const std::function<void()>>(std::move(hook)) : nullptr;
  std::lock_guard lock(mutex_);
  wake_hook_ = std::move(shared);
}

void EventLoop::wake_up() {
  std::shared_ptr<const std::function<void()>> hook;
  {
    std::lock_guard lock(mutex_);
    hook = wake_hook_;
  }
  if (hook) (*hook)();
}

void EventLoop::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) return;
    queue_.push_back(std::move(task));
    wake_.notify_all();
  }
  wake_up();
}

bool EventLoop::run_pending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) return false;
    batch.swap(queue_);
  }
  for (auto& task : batch) task();
  return !batch.empty();
}

int EventLoop::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return exit_code_.has_value() || !queue_.empty(); });
      if (exit_code_) return *exit_code_;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

void EventLoop::request_exit(int code) {
  {
    std::lock_guard lock(mutex_);
    if (!exit_code_) exit_code_ = code;
    wake_.notify_all();
  }
  wake_up();
}

std::optional<int> EventLoop::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

void EventLoop::shutdown() {
  std::lock_guard lock(mutex_);
  shut_down_ = true;
  queue_.clear();
  wake_.notify_all();
}

bool EventLoop::is_shut_down() const {
  std::lock_guard lock(mutex_);
  return shut_down_;
}

void EventLoop::park(std::unique_lock<std::mutex>& lock) {
  // Nothing will ever answer: wait on a condition that is never notified. The caller's frame and
  // the loop (kept alive by the caller's handle) stay valid.
  std::condition_variable never;
  for (;;) never.wait(lock);
}

}  // namespace pv::fw
