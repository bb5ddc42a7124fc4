#pragma once
// Windows system services for the Windows backend: the per-user known folders and a sleep that
// keeps the cursor loop's period.

#include <chrono>
#include <filesystem>
#include <optional>

namespace pv::windows {

// The user's roaming and local application-data folders; none when the system has no such
// folder for this user.
std::optional<std::filesystem::path> roaming_folder();
std::optional<std::filesystem::path> local_folder();

// Sleeps on a high-resolution waitable timer, or a plain one (or Sleep) where the system has
// none. Any thread.
void precise_sleep(std::chrono::nanoseconds duration);

}  // namespace pv::windows
