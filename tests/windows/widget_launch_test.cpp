// Later launches of the real program on wine's desktop: "--edit" reaches the running widget, and
// fifty launches at once leave one widget.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pv::test {
namespace {

using namespace std::chrono_literals;

// The program on the simulated web-view model, built beside this test program.
std::filesystem::path program() {
  wchar_t exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  return std::filesystem::path(exe).parent_path() / "widget_sim_engine.exe";
}

// Started by this test; ended by it if still running when it is done with it.
struct Launch {
  PROCESS_INFORMATION info{};
  bool started = false;

  explicit Launch(const std::wstring& arguments = {}) {
    std::wstring command = L"\"" + program().wstring() + L"\"";
    if (!arguments.empty()) command += L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &info) != FALSE;
  }
  ~Launch() {
    if (!started) return;
    if (running()) TerminateProcess(info.hProcess, 1);
    WaitForSingleObject(info.hProcess, 10000);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
  Launch(const Launch&) = delete;
  Launch& operator=(const Launch&) = delete;

  bool running() const { return WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT; }
  std::optional<DWORD> exit_code(std::chrono::milliseconds wait) const {
    if (WaitForSingleObject(info.hProcess, static_cast<DWORD>(wait.count())) != WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    return code;
  }
};

// The visible widget windows of these processes.
std::vector<HWND> widget_windows(const std::vector<DWORD>& processes) {
  struct Search {
    const std::vector<DWORD>* processes;
    std::vector<HWND> found;
  } search{&processes, {}};
  EnumWindows(
      [](HWND hwnd, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        wchar_t name[32] = {};
        GetClassNameW(hwnd, name, 32);
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        if (std::wstring_view(name) == L"PvWebWindow" && IsWindowVisible(hwnd) &&
            std::ranges::find(*s->processes, pid) != s->processes->end()) {
          s->found.push_back(hwnd);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

template <class F>
bool wait_until(F done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(WidgetLaunch, ASecondProcessWithEditPutsTheRunningWidgetIntoMoveAndResizeModeAndEnds) {
  Launch first;
  ASSERT_TRUE(first.started);
  std::vector<HWND> found;
  ASSERT_TRUE(wait_until(
      [&] { return (found = widget_windows({first.info.dwProcessId})).size() == 1; }, 30s))
      << "the first widget did not come up";
  const HWND widget = found.front();
  ASSERT_FALSE(GetWindowLongPtrW(widget, GWL_EXSTYLE) & WS_EX_TOPMOST);

  Launch second(L"--edit");
  ASSERT_TRUE(second.started);
  EXPECT_EQ(second.exit_code(30s), std::optional<DWORD>(0));
  // Move-and-resize mode holds the widget above other windows and takes the mouse.
  EXPECT_TRUE(wait_until(
      [&] {
        const LONG_PTR ex = GetWindowLongPtrW(widget, GWL_EXSTYLE);
        return (ex & WS_EX_TOPMOST) && !(ex & WS_EX_TRANSPARENT);
      },
      5s));
  EXPECT_TRUE(first.running());
  EXPECT_TRUE(widget_windows({second.info.dwProcessId}).empty());
}

TEST(WidgetLaunch, FiftyLaunchesAtOnceLeaveExactlyOneWidget) {
  std::vector<std::unique_ptr<Launch>> launches;
  for (int i = 0; i < 50; ++i) launches.push_back(std::make_unique<Launch>());
  std::vector<DWORD> pids;
  for (const auto& launch : launches) {
    ASSERT_TRUE(launch->started);
    pids.push_back(launch->info.dwProcessId);
  }
  const auto alive = [&] {
    return std::ranges::count_if(launches, [](const auto& l) { return l->running(); });
  };
  EXPECT_TRUE(wait_until([&] { return alive() == 1 && widget_windows(pids).size() == 1; }, 120s))
      << alive() << " processes still run, " << widget_windows(pids).size() << " widgets";
  for (const auto& launch : launches) {
    if (!launch->running()) {
      EXPECT_EQ(launch->exit_code(0ms), std::optional<DWORD>(0));
    }
  }
  std::this_thread::sleep_for(1s);  // no late second widget
  EXPECT_EQ(widget_windows(pids).size(), 1u);
  EXPECT_EQ(alive(), 1);
}

}  // namespace
}  // namespace pv::test
