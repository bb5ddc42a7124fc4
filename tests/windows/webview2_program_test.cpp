// The program itself on wine, where the WebView2 runtime is missing: it starts, gets as far as
// the web view, and then set-up fails with the framework's error naming the engine on standard
// error and exit code 1; no window shows, no tray icon is made, the settings file is not written.

#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/windows/webview2/runtime.hpp"

namespace pv::test {
namespace {

using namespace std::chrono_literals;

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::filesystem::path settings_file() {
  PWSTR roaming = nullptr;
  std::filesystem::path path;
  if (SUCCEEDED(
          SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &roaming))) {
    path = std::filesystem::path(roaming) / L"com.corrow.pinvale.desktop" / L"config.json";
  }
  CoTaskMemFree(roaming);
  return path;
}

// Whether the process owns a window of `class_name`: a visible one, or any at all (top-level or
// message-only).
bool owns_window(DWORD process, const wchar_t* class_name, bool visible_only) {
  for (HWND parent : {static_cast<HWND>(nullptr), HWND_MESSAGE}) {
    for (HWND at = FindWindowExW(parent, nullptr, class_name, nullptr); at != nullptr;
         at = FindWindowExW(parent, at, class_name, nullptr)) {
      DWORD owner = 0;
      GetWindowThreadProcessId(at, &owner);
      if (owner == process && (!visible_only || IsWindowVisible(at))) return true;
    }
  }
  return false;
}

struct ProgramRun {
  DWORD exit_code = STILL_ACTIVE;
  std::string standard_error;
  bool window_shown = false;
  bool tray_made = false;
};

// Runs the program to its end (or the limit), watching its windows and reading its standard
// error as it goes.
ProgramRun run_program(std::chrono::milliseconds limit) {
  ProgramRun run;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return run;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  std::wstring command = L"\"" + std::filesystem::path(PV_WIDGET_EXE).wstring() + L"\"";
  PROCESS_INFORMATION process{};
  const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process) != FALSE;
  CloseHandle(write_end);
  if (!started) {
    CloseHandle(read_end);
    return run;
  }

  auto drain = [&] {
    DWORD waiting = 0;
    while (PeekNamedPipe(read_end, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
      char buffer[4096];
      DWORD got = 0;
      if (!ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
      run.standard_error.append(buffer, got);
    }
  };
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (WaitForSingleObject(process.hProcess, 5) == WAIT_TIMEOUT) {
    run.window_shown |= owns_window(process.dwProcessId, L"PvWebWindow", true);
    // The tray's hidden host window exists only once set-up builds the tray.
    run.tray_made |= owns_window(process.dwProcessId, L"PinvaleTrayHost", false);
    drain();
    if (std::chrono::steady_clock::now() > deadline) {
      TerminateProcess(process.hProcess, 255);
      WaitForSingleObject(process.hProcess, 10000);
      break;
    }
  }
  drain();
  GetExitCodeProcess(process.hProcess, &run.exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(read_end);
  return run;
}

TEST(WebView2Program, WithoutTheRuntimeSetUpFailsCleanly) {
  windows::webview2::MachineInstallView machine;
  if (windows::webview2::find_runtime(machine)) {
    GTEST_SKIP() << "a WebView2 runtime is installed on this machine";
  }
  const auto settings = settings_file();
  ASSERT_FALSE(settings.empty());
  const auto settings_before = read_file(settings);

  const ProgramRun run = run_program(60s);
  EXPECT_EQ(run.exit_code, 1u);
  EXPECT_NE(run.standard_error.find("error while running the set-up hook: " +
                                    std::string(windows::webview2::ENGINE_MISSING)),
            std::string::npos)
      << run.standard_error;
  EXPECT_FALSE(run.window_shown);
  EXPECT_FALSE(run.tray_made);
  EXPECT_EQ(read_file(settings), settings_before);
}

}  // namespace
}  // namespace pv::test
