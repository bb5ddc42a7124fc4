// Start with Windows: the package's start-up task when the process has package identity, the
// framework's per-user start-up entry otherwise.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "host.hpp"

namespace pv {
namespace {

constexpr std::u16string_view kTaskId = u"PinvaleWidget";
constexpr std::int32_t kEnabled = 2;
constexpr std::int32_t kEnabledByPolicy = 4;

std::once_flag IS_PACKAGED_ONCE;
bool IS_PACKAGED = false;

// Waits until `operation` has completed. False when its status cannot be read or when no
// completion handler can be registered: then nothing would ever wake us, so the caller must
// give up rather than block for good.
template <class T>
bool wait_for(win::IAsyncOperation<T>& operation) {
  win::AsyncStatus status{};
  if (win::FAILED(operation.get_Status(&status))) return false;
  if (status != win::AsyncStatus::Started) return true;

  // Shared with the handler, which may still be unwinding on its own thread after we return.
  struct Completion {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
  };
  auto completion = std::make_shared<Completion>();
  const win::HRESULT registered = operation.put_Completed([completion](win::AsyncStatus) {
    {
      std::lock_guard lock(completion->mutex);
      completion->done = true;
    }
    completion->done_changed.notify_all();
  });
  if (win::FAILED(registered)) return false;
  std::unique_lock lock(completion->mutex);
  completion->done_changed.wait(lock, [&] { return completion->done; });
  return true;
}

std::shared_ptr<win::IStartupTask> get_startup_task() {
  const auto statics = win::api().StartupTaskStatics();
  if (!statics) return nullptr;
  std::shared_ptr<win::IAsyncOperation<std::shared_ptr<win::IStartupTask>>> operation;
  if (win::FAILED(statics->GetAsync(kTaskId, &operation)) || !operation) return nullptr;
  if (!wait_for(*operation)) return nullptr;
  std::shared_ptr<win::IStartupTask> task;
  if (win::FAILED(operation->GetResults(&task))) return nullptr;
  return task;
}

// Runs one start-up task routine on a thread of its own and waits for it; on only for the two
// enabled states. A thread that cannot start or ends abnormally counts as off.
template <class Routine>
bool task_is_on_after(const fw::App& app, Routine routine) {
  std::optional<StartupTaskResult> result;
  auto thread =
      fw::spawn_thread(app, [&result, routine = std::move(routine)] { result = routine(); });
  if (!thread) return false;
  if (!fw::join_thread(*thread) || !result) return false;
  return result->ok && (result->state == kEnabled || result->state == kEnabledByPolicy);
}

}  // namespace

bool is_packaged() {
  std::call_once(IS_PACKAGED_ONCE, [] {
    std::uint32_t length = 0;
    IS_PACKAGED =
        win::api().GetCurrentPackageFullName(&length, nullptr) != win::APPMODEL_ERROR_NO_PACKAGE;
  });
  return IS_PACKAGED;
}

StartupTaskResult startup_task_state() {
  const auto task = get_startup_task();
  if (!task) return {};
  std::int32_t state = 0;
  if (win::FAILED(task->get_State(&state))) return {};
  return {.ok = true, .state = state};
}

StartupTaskResult startup_task_set(bool on) {
  const auto task = get_startup_task();
  if (!task) return {};
  std::int32_t state = 0;
  if (on) {
    std::shared_ptr<win::IAsyncOperation<std::int32_t>> operation;
    if (win::FAILED(task->RequestEnableAsync(&operation)) || !operation) return {};
    if (!wait_for(*operation)) return {};
    if (win::FAILED(operation->GetResults(&state))) return {};
  } else {
    if (win::FAILED(task->Disable())) return {};
    if (win::FAILED(task->get_State(&state))) return {};
  }
  return {.ok = true, .state = state};
}

bool autostart_enabled(const fw::App& app) {
  if (is_packaged()) return task_is_on_after(app, [] { return startup_task_state(); });
  return fw::startup_entry_is_enabled(app).value_or(false);
}

bool set_autostart(const fw::App& app, bool on, AskedBy asked_by) {
  // Windows itself keeps a task that the user disabled off, whoever asks.
  if (is_packaged()) return task_is_on_after(app, [on] { return startup_task_set(on); });
  const auto users_switch =
      asked_by == AskedBy::user ? fw::UsersSwitch::turn_on : fw::UsersSwitch::keep;
  // A failed change is not reported: what the entry says afterwards is the answer.
  (void)(on ? fw::enable_startup_entry(app, users_switch) : fw::disable_startup_entry(app));
  return fw::startup_entry_is_enabled(app).value_or(on);
}

}  // namespace pv
