#include "platform/sim/startup_task.hpp"

#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace pv::sim {
namespace {

using win::AsyncStatus;
using win::HRESULT;

constexpr HRESULT E_POINTER_ = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_ILLEGAL_METHOD_CALL_ = static_cast<HRESULT>(0x8000000Eu);
constexpr HRESULT E_ILLEGAL_DELEGATE_ASSIGNMENT_ = static_cast<HRESULT>(0x80000018u);
constexpr HRESULT HRESULT_NOT_FOUND_ = static_cast<HRESULT>(0x80070490u);  // ERROR_NOT_FOUND

}  // namespace

struct StartupTaskModel::State {
  mutable std::mutex mutex;
  std::u16string declared_id = u"PinvaleWidget";
  bool declared = true;
  bool available = true;
  std::int32_t task_state = Disabled;
  Completion completion = Completion::AtOnce;
  std::vector<std::function<void()>> pending;  // completions of requests to enable
  std::vector<std::thread> threads;
  int enable_requests = 0;
  int disable_calls = 0;
  Faults faults;

  // Enabling changes only a task that the user and policy leave to the program.
  std::int32_t enable() {
    if (task_state == Disabled) task_state = Enabled;
    return task_state;
  }
  // Disabling cannot undo what policy decided.
  void disable() {
    if (task_state == Enabled) task_state = Disabled;
  }
};

namespace {

using State = StartupTaskModel::State;
using Completion = StartupTaskModel::Completion;

template <class T>
class Operation final : public win::IAsyncOperation<T> {
 public:
  Operation(std::shared_ptr<State> owner, bool complete_in_background)
      : owner_(std::move(owner)), background_(complete_in_background) {}

  // Set the work that completes a background operation.
  void set_completion(std::function<void()> completion) { completion_ = std::move(completion); }

  HRESULT get_Status(AsyncStatus* status) override {
    if (status == nullptr) return E_POINTER_;
    if (owner_->faults.get_status.trip()) return win::E_FAIL;
    std::lock_guard lock(mutex_);
    *status = status_;
    return win::S_OK;
  }

  HRESULT put_Completed(std::function<void(AsyncStatus)> handler) override {
    if (owner_->faults.put_completed.trip()) return win::E_FAIL;
    AsyncStatus done;
    {
      std::lock_guard lock(mutex_);
      if (handler_set_) return E_ILLEGAL_DELEGATE_ASSIGNMENT_;
      handler_set_ = true;
      if (status_ == AsyncStatus::Started) {
        handler_ = std::move(handler);
        if (background_ && completion_) {
          std::lock_guard owner_lock(owner_->mutex);
          owner_->threads.emplace_back(std::move(completion_));
        }
        return win::S_OK;
      }
      done = status_;
    }
    // Already complete: the handler runs at once, on the caller's thread.
    if (handler) handler(done);
    return win::S_OK;
  }

  HRESULT GetResults(T* result) override {
    if (result == nullptr) return E_POINTER_;
    if (owner_->faults.get_results.trip()) return win::E_FAIL;
    std::lock_guard lock(mutex_);
    switch (status_) {
      case AsyncStatus::Completed:
        *result = result_;
        return win::S_OK;
      case AsyncStatus::Error:
        return error_;
      default:
        return E_ILLEGAL_METHOD_CALL_;
    }
  }

  void complete(T value) { finish(AsyncStatus::Completed, std::move(value), win::S_OK); }
  void fail(HRESULT error) { finish(AsyncStatus::Error, T{}, error); }

 private:
  void finish(AsyncStatus status, T value, HRESULT error) {
    std::function<void(AsyncStatus)> handler;
    {
      std::lock_guard lock(mutex_);
      if (status_ != AsyncStatus::Started) return;
      status_ = status;
      result_ = std::move(value);
      error_ = error;
      handler = std::move(handler_);
    }
    if (handler) handler(status);
  }

  std::shared_ptr<State> owner_;
  bool background_;
  std::function<void()> completion_;
  std::mutex mutex_;
  AsyncStatus status_ = AsyncStatus::Started;
  T result_{};
  HRESULT error_ = win::S_OK;
  std::function<void(AsyncStatus)> handler_;
  bool handler_set_ = false;
};

class Task final : public win::IStartupTask {
 public:
  explicit Task(std::shared_ptr<State> state) : state_(std::move(state)) {}

  HRESULT RequestEnableAsync(
      std::shared_ptr<win::IAsyncOperation<std::int32_t>>* operation) override {
    if (operation == nullptr) return E_POINTER_;
    if (state_->faults.request_enable.trip()) return win::E_FAIL;
    std::unique_lock lock(state_->mutex);
    ++state_->enable_requests;
    const Completion completion = state_->completion;
    auto op =
        std::make_shared<Operation<std::int32_t>>(state_, completion == Completion::Background);
    *operation = op;
    if (completion == Completion::AtOnce) {
      const std::int32_t now = state_->enable();
      lock.unlock();
      op->complete(now);
      return win::S_OK;
    }
    // The request is decided when it completes, not when it is made.
    // Weak, so that a request nobody completes keeps neither the task nor the operation alive.
    auto finish = [weak_state = std::weak_ptr<State>(state_),
                   weak_op = std::weak_ptr<Operation<std::int32_t>>(op)] {
      auto state = weak_state.lock();
      auto pending_op = weak_op.lock();
      if (!state || !pending_op) return;
      std::int32_t now;
      {
        std::lock_guard finish_lock(state->mutex);
        now = state->enable();
      }
      pending_op->complete(now);
    };
    if (completion == Completion::Background) {
      op->set_completion(finish);
    } else {
      state_->pending.push_back(finish);
    }
    return win::S_OK;
  }

  HRESULT Disable() override {
    if (state_->faults.disable.trip()) return win::E_FAIL;
    std::lock_guard lock(state_->mutex);
    ++state_->disable_calls;
    state_->disable();
    return win::S_OK;
  }

  HRESULT get_State(std::int32_t* state) override {
    if (state == nullptr) return E_POINTER_;
    if (state_->faults.get_state.trip()) return win::E_FAIL;
    std::lock_guard lock(state_->mutex);
    *state = state_->task_state;
    return win::S_OK;
  }

 private:
  std::shared_ptr<State> state_;
};

class Statics final : public win::IStartupTaskStatics {
 public:
  explicit Statics(std::shared_ptr<State> state) : state_(std::move(state)) {}

  HRESULT GetAsync(
      std::u16string_view task_id,
      std::shared_ptr<win::IAsyncOperation<std::shared_ptr<win::IStartupTask>>>* op) override {
    if (op == nullptr) return E_POINTER_;
    if (state_->faults.get_async.trip()) return win::E_FAIL;
    bool found;
    {
      std::lock_guard lock(state_->mutex);
      found = state_->declared && task_id == state_->declared_id;
    }
    auto operation = std::make_shared<Operation<std::shared_ptr<win::IStartupTask>>>(state_, false);
    if (found) {
      operation->complete(std::make_shared<Task>(state_));
    } else {
      operation->fail(HRESULT_NOT_FOUND_);
    }
    *op = operation;
    return win::S_OK;
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace

StartupTaskModel::StartupTaskModel() : state_(std::make_shared<State>()) {}

StartupTaskModel::~StartupTaskModel() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(state_->mutex);
    threads.swap(state_->threads);
  }
  for (auto& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

void StartupTaskModel::set_declared_id(std::u16string id) {
  std::lock_guard lock(state_->mutex);
  state_->declared_id = std::move(id);
}

void StartupTaskModel::set_declared(bool declared) {
  std::lock_guard lock(state_->mutex);
  state_->declared = declared;
}

void StartupTaskModel::set_available(bool available) {
  std::lock_guard lock(state_->mutex);
  state_->available = available;
}

bool StartupTaskModel::available() const {
  std::lock_guard lock(state_->mutex);
  return state_->available;
}

void StartupTaskModel::set_state(std::int32_t state) {
  std::lock_guard lock(state_->mutex);
  state_->task_state = state;
}

std::int32_t StartupTaskModel::state() const {
  std::lock_guard lock(state_->mutex);
  return state_->task_state;
}

void StartupTaskModel::set_enable_completion(Completion completion) {
  std::lock_guard lock(state_->mutex);
  state_->completion = completion;
}

std::size_t StartupTaskModel::pending_enable_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->pending.size();
}

void StartupTaskModel::complete_enable_requests() {
  std::vector<std::function<void()>> pending;
  {
    std::lock_guard lock(state_->mutex);
    pending.swap(state_->pending);
  }
  std::thread worker([pending = std::move(pending)] {
    for (const auto& finish : pending) finish();
  });
  worker.join();
}

int StartupTaskModel::enable_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->enable_requests;
}

int StartupTaskModel::disable_calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->disable_calls;
}

StartupTaskModel::Faults& StartupTaskModel::faults() {
  return state_->faults;
}

std::shared_ptr<win::IStartupTaskStatics> StartupTaskModel::statics() {
  if (!available()) return nullptr;
  return std::make_shared<Statics>(state_);
}

}  // namespace pv::sim
