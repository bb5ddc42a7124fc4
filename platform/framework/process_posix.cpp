// Threads and the process on POSIX systems.

#include "platform/framework/app.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace pv::fw {

struct Thread::Native {
  pthread_t handle{};
  bool joined = false;
  std::shared_ptr<std::atomic<bool>> failed;
};

Thread::~Thread() {
  if (native_ && !native_->joined) pthread_detach(native_->handle);
}

namespace {
struct ThreadStart {
  std::function<void()> body;
  std::optional<std::string> name;
  std::shared_ptr<std::atomic<bool>> failed;
};

void* thread_main(void* raw) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  if (start->name) {
    // The kernel keeps at most 15 bytes of a thread's name.
    pthread_setname_np(pthread_self(), start->name->substr(0, 15).c_str());
  }
  try {
    start->body();
  } catch (...) {
    start->failed->store(true);
  }
  return nullptr;
}
}  // namespace

Result<Thread> spawn_thread(std::function<void()> body, ThreadOptions options) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return fail("cannot prepare a thread");
  if (options.stack_size) {
    if (int rc = pthread_attr_setstacksize(&attr, *options.stack_size); rc != 0) {
      pthread_attr_destroy(&attr);
      return fail(std::strerror(rc));
    }
  }
  auto failed = std::make_shared<std::atomic<bool>>(false);
  auto* start = new ThreadStart{std::move(body), std::move(options.name), failed};
  Thread thread;
  thread.native_ = std::make_unique<Thread::Native>();
  thread.native_->failed = failed;
  int rc = pthread_create(&thread.native_->handle, &attr, thread_main, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    thread.native_.reset();
    return fail(std::strerror(rc));
  }
  return thread;
}

Status join_thread(Thread& thread) {
  if (!thread.native_ || thread.native_->joined) return fail("no thread to join");
  if (int rc = pthread_join(thread.native_->handle, nullptr); rc != 0) {
    return fail(std::strerror(rc));
  }
  thread.native_->joined = true;
  if (thread.native_->failed->load()) return fail("the thread ended abnormally");
  return {};
}

void print_error(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void exit_process(int code) {
  std::fflush(nullptr);
  // Other threads (the cursor loop) run on: end without running static destructors under them.
  _exit(code);
}

}  // namespace pv::fw
