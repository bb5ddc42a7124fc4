#pragma once
// The Windows Runtime class "Windows.ApplicationModel.StartupTask" behind the Windows API
// layer's start-up task interface. The runtime is found at run time (combase.dll); each call
// works on the calling thread, which it joins to the multithreaded apartment, and completion
// handlers run on the runtime's threads. Include it before <windows.h>, whose macros share names
// with the Windows API layer's constants.

#include <memory>

#include "platform/winapi/winapi.hpp"

namespace pv::winrt {

// A fresh activation of the class's statics; null when the class cannot be activated (no
// runtime, or the class is not registered).
std::shared_ptr<win::IStartupTaskStatics> winrt_startup_task_statics();

}  // namespace pv::winrt
