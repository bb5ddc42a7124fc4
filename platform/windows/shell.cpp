// Addresses go to explorer.exe as one argument of a process we start ourselves: no command
// interpreter sees them, so nothing in an address can become a second command.

#include "platform/windows/shell.hpp"

#include <windows.h>

#include <array>

#include "platform/windows/utf16.hpp"

namespace pv::windows {
namespace {

// Exact, whole-argument matches only; the settings page is the one the tray opens.
constexpr std::array<std::string_view, 3> kSchemes{"http", "https", "mailto"};
constexpr std::string_view kStartupAppsPage = "ms-settings:startupapps";

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool allowed_address(std::string_view argument) {
  if (argument == kStartupAppsPage) return true;
  const auto colon = argument.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme;
  for (char c : argument.substr(0, colon)) scheme.push_back(lower(c));
  for (auto allowed : kSchemes) {
    if (scheme == allowed) return true;
  }
  return false;
}

bool has_control_character(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

std::wstring quote_argument(std::wstring_view argument) {
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only before a quote; there they are doubled.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  // Before the closing quote, too.
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

fw::Result<std::wstring> shell_command_line(const std::string& program,
                                            const std::string& argument) {
  if (program != "explorer")
    return fw::fail("only explorer may be started, not \"" + program + "\"");
  if (!allowed_address(argument)) return fw::fail("not an address the shell may open");
  if (has_control_character(argument)) return fw::fail("the address holds a control character");
  auto wide = to_utf16(argument);
  if (!wide) return fw::fail("the address is not UTF-8");
  return L"explorer.exe " + quote_argument(*wide);
}

std::optional<std::wstring> explorer_path() {
  // The system's Windows folder: on a terminal server, GetWindowsDirectoryW may name a private
  // per-user folder that holds no explorer.exe.
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemWindowsDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::nullopt;
  return std::wstring(folder, length) + L"\\explorer.exe";
}

fw::Status open_with_shell(const std::string& program, const std::string& argument) {
  auto command = shell_command_line(program, argument);
  if (!command) return std::unexpected(command.error());

  auto application = explorer_path();
  if (!application) return fw::fail("the Windows folder cannot be found");

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application->c_str(), command->data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return fw::fail("explorer cannot be started (error " + std::to_string(GetLastError()) + ")");
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

}  // namespace pv::windows
