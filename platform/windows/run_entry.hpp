#pragma once
// The per-user start-up entry on Windows: a value named after the product under the current
// user's "Software\Microsoft\Windows\CurrentVersion\Run", whose data is the command that starts
// the executable. The user's own switch in Task Manager or Settings (the value's record under
// Explorer's "StartupApproved\Run") counts too: an entry switched off there is not enabled, and
// enabling clears that record. Any thread; each call reads or writes the registry afresh.

#include <memory>
#include <string>

#include "platform/framework/platform.hpp"

namespace pv::windows {

// The value's data: the quoted executable path, then each argument quoted.
std::wstring run_entry_command(const fw::StartupEntrySpec& entry);
std::unique_ptr<fw::StartupEntryStore> make_run_entry(const fw::StartupEntrySpec& entry);

}  // namespace pv::windows
