#pragma once
// A widget on the simulated desktop: the sim installed as the Windows API, the application built
// on it with the real host (command handler, set-up hook, start-up facility), per-test folders.
// The test thread is the main thread.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host.hpp"
#include "platform/sim/desktop.hpp"
#include "support/temp_dir.hpp"

namespace pv::test {

class WidgetTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds the application on the sim; set-up has not run yet. The desktop can still be
  // arranged before this (monitors, language, package, icon group, folders).
  fw::App& build();
  // Builds (if not yet) and runs set-up, then serves the work it queued.
  fw::Status start();

  fw::App& app() { return *app_; }
  AppState& state();
  sim::SimWebView view();  // the web view of the window "main"
  win::HWND hwnd();

  std::filesystem::path roaming() const { return dirs_.path() / "roaming"; }
  std::filesystem::path local() const { return dirs_.path() / "local"; }
  std::filesystem::path config_file() const;
  void write_config(std::string_view text);
  std::optional<std::string> read_config() const;

  std::shared_ptr<sim::Desktop> desktop;

 private:
  TempDir dirs_;
  std::optional<fw::App> app_;
};

}  // namespace pv::test
