#pragma once
// The program itself as a child process: launched with the test's environment, waited for with
// a limit, and stopped when a test ends early.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace pv::test {

// Starts the widget's executable with `args`; its standard error goes to `errors` when given,
// else (like its standard output) to /dev/null. -1 when it could not be started.
pid_t launch_widget(const std::vector<std::string>& args = {},
                    const std::optional<std::filesystem::path>& errors = std::nullopt);

// The exit code once the process has ended (128 + the signal for one killed by a signal), or
// nothing when it still runs after `limit`.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit);

// Kills the process and reaps it.
void stop_process(pid_t pid);

// Fresh per-user folders for a run of the real program: home, runtime, config and data.
class FreshHome {
 public:
  FreshHome();
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path runtime() const { return dir_.path() / "run"; }

 private:
  TempDir dir_;
  ScopedEnv home_, runtime_, config_, data_;
};

}  // namespace pv::test
