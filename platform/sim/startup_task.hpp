#pragma once
// A model of the Windows start-up task that an application package declares: its state, the
// rules by which enabling and disabling change it, and asynchronous operations that complete at
// once, on another thread once somebody waits for them, or when a test says so.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/sim/fault.hpp"
#include "platform/winapi/winapi.hpp"

namespace pv::sim {

class StartupTaskModel {
 public:
  // The task's states, as Windows numbers them.
  static constexpr std::int32_t Disabled = 0;
  static constexpr std::int32_t DisabledByUser = 1;
  static constexpr std::int32_t Enabled = 2;
  static constexpr std::int32_t DisabledByPolicy = 3;
  static constexpr std::int32_t EnabledByPolicy = 4;

  // When a request to enable completes.
  enum class Completion {
    AtOnce,      // the operation is complete when it is returned
    Background,  // it completes on a thread of the model once a completion handler is set
    OnRequest,   // it stays started until complete_enable_requests
  };

  struct Faults {
    FaultSwitch get_async;      // GetAsync fails
    FaultSwitch get_status;     // an operation's get_Status fails
    FaultSwitch get_results;    // an operation's GetResults fails
    FaultSwitch put_completed;  // an operation refuses its completion handler
    FaultSwitch request_enable;
    FaultSwitch disable;
    FaultSwitch get_state;
  };

  StartupTaskModel();
  ~StartupTaskModel();  // waits for its background threads
  StartupTaskModel(const StartupTaskModel&) = delete;
  StartupTaskModel& operator=(const StartupTaskModel&) = delete;

  // The task id that the package declares.
  void set_declared_id(std::u16string id);
  // Whether the package declares a start-up task at all.
  void set_declared(bool declared);
  // Whether the Windows Runtime class can be activated at all.
  void set_available(bool available);
  bool available() const;

  void set_state(std::int32_t state);
  std::int32_t state() const;

  void set_enable_completion(Completion completion);
  std::size_t pending_enable_requests() const;
  // Completes every pending request to enable, on another thread, and waits for their handlers.
  void complete_enable_requests();

  int enable_requests() const;
  int disable_calls() const;
  Faults& faults();

  // A fresh activation of the class's statics; null when it is not available.
  std::shared_ptr<win::IStartupTaskStatics> statics();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace pv::sim
