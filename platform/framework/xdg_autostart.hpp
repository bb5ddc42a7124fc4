#pragma once
// The conventional Linux homes of the per-user folders and the start-up entry.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/framework/platform.hpp"

namespace pv::fw {

std::optional<std::filesystem::path> xdg_config_home();
std::optional<std::filesystem::path> xdg_data_home();
// The desktop entry that starts the executable with its arguments at sign-in.
std::string xdg_autostart_entry(const StartupEntrySpec& entry);
// "<config home>/autostart/<identifier>.desktop"; null when no config home can be found.
std::unique_ptr<StartupEntryStore> make_xdg_autostart(const StartupEntrySpec& entry);

}  // namespace pv::fw
