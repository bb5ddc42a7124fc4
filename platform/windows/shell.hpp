#pragma once
// Handing an address to the Windows shell. Any thread.

#include <optional>
#include <string>
#include <string_view>

#include "platform/framework/types.hpp"

namespace pv::windows {

// One argument quoted so that CommandLineToArgvW (and the C runtime) reads it back unchanged.
std::wstring quote_argument(std::wstring_view argument);

// The command line that starts `program` with `argument`, or why it is refused: only
// "explorer", with an "http", "https" or "mailto" address or the start-up apps settings page.
fw::Result<std::wstring> shell_command_line(const std::string& program,
                                            const std::string& argument);

// The full path of explorer.exe in the system's Windows folder, so that no program of that name
// elsewhere (the working folder) is started instead; none when the folder cannot be read.
std::optional<std::wstring> explorer_path();

// Starts the system's explorer.exe with that command line through CreateProcessW (no
// command interpreter), not awaited.
fw::Status open_with_shell(const std::string& program, const std::string& argument);

}  // namespace pv::windows
