/*
 * Checks the widget's start-up against the WidgetTest fixture: `start()` runs set-up on the
 * fixture's desktop, and the tests then inspect the settings file, the `AppState` and what the
 * desktop holds (window, tray, menu items, start-up entry, sleepers). Fault switches on the
 * desktop make single set-up steps fail, to show where set-up stops. Outside Windows, two more
 * tests launch the real `PV_WIDGET_EXE` with `posix_spawn`. They check that a later launch hands
 * over to a running instance and ends with code 0, and that the first run writes an XDG autostart
 * file.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <chrono>
#include <thread>

#include "app-config/app_context.hpp"
#include "platform/framework/event_loop.hpp"
#include "support/fixture.hpp"

#ifndef _WIN32
// Declared by hand for `posix_spawn`, so children inherit this process's environment, including
// every `ScopedEnv` override in force at the time.
extern char** environ;
#endif

namespace pv::test {
namespace {

using StartupTest = WidgetTest;

// No settings file exists before `start()`, so every value here is a default.
TEST_F(StartupTest, FreshInstallRunsOnDefaultsAndWritesNothing) {
  ASSERT_TRUE(start().has_value());

  EXPECT_FALSE(read_config().has_value()) << "set-up never writes the settings file";
  Config config = state().config.copy();
  EXPECT_TRUE(config.moved) << "a fresh install never moves storage";
  EXPECT_TRUE(config.autostart);
  EXPECT_TRUE(desktop->startup_entry_enabled()) << "the default autostart is applied";
  EXPECT_EQ(state().config_path, config_file());
}

TEST_F(StartupTest, StoredAutostartOffSwitchesStartWithWindowsOff) {
  desktop->set_startup_entry_enabled(true);
  // The file is compared byte for byte afterwards: set-up reads the stored settings but leaves the
  // file as written.
  write_config(R"({"autostart": false})");
  ASSERT_TRUE(start().has_value());
  EXPECT_FALSE(desktop->startup_entry_enabled());
  EXPECT_EQ(read_config(), std::optional<std::string>(R"({"autostart": false})"));
}

// Truncated JSON gives defaults with `moved` false, while a missing file (test above) gives
// `moved` true.
TEST_F(StartupTest, UnreadableAndUnparsableSettingsGiveDefaultsThatDifferInMoved) {
  write_config("{\"moved\": tru");
  ASSERT_TRUE(start().has_value());
  Config config = state().config.copy();
  EXPECT_FALSE(config.moved) << "an unparsable file offers the storage move again";
  EXPECT_EQ(config.bar, "auto");
}

// One row: `config` is written as the settings file unless it is empty, `ui_language` is the
// system UI language handed to the desktop, and `expected` is the tray language that must result.
struct LangCase {
  const char* config;
  std::uint16_t ui_language;
  Lang expected;
};

class StartupLangTest : public WidgetTest, public ::testing::WithParamInterface<LangCase> {};

TEST_P(StartupLangTest, TrayLanguageFromSettingsElseWindows) {
  const LangCase& c = GetParam();
  if (*c.config) write_config(c.config);
  desktop->set_ui_language(c.ui_language);
  ASSERT_TRUE(start().has_value());
  EXPECT_EQ(state().tray_lang.copy(), c.expected);
  auto peek = desktop->find_menu_item("peek");
  ASSERT_NE(peek, nullptr);
  EXPECT_EQ(peek->text, tr("peek", c.expected));
}

// The rows show a stored known language winning over the system one, while an unrecognised value
// ("fr-FR") or null falls back to the system language, and some system languages map to En.
INSTANTIATE_TEST_SUITE_P(
    Languages, StartupLangTest,
    ::testing::Values(LangCase{R"({"lang": "vi"})", 0x0412, Lang::Vi},
                      LangCase{"", 0x0412, Lang::Ko}, LangCase{"", 0x042A, Lang::Vi},
                      LangCase{"", 0x0411, Lang::En}, LangCase{"", 0x0409, Lang::En},
                      LangCase{R"({"lang": "fr-FR"})", 0x0412, Lang::Ko},
                      LangCase{R"({"lang": null})", 0x042A, Lang::Vi}));

TEST_F(StartupTest, StateWhenTheCursorLoopStarts) {
  // `build()` alone creates no main window; only `start()` does.
  EXPECT_FALSE(main_window(build()).has_value()) << "no window before set-up";
  ASSERT_TRUE(start().has_value());

  auto window = main_window(app());
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->label(), "main");
  AppState& s = state();
  EXPECT_NE(s.hwnd.load(), 0u);
  EXPECT_TRUE(s.tray_menu.lock()->has_value());
  EXPECT_FALSE(s.carried.lock()->has_value());
  EXPECT_FALSE(s.edit.load() || s.brought_front.load() || s.desktop_raised.load() || s.hit.load());
  EXPECT_TRUE(CLICK_THROUGH.load());
  EXPECT_FALSE(TOPMOST.load());
  // Waiting first keeps the sleeper count from racing the cursor loop's own thread.
  desktop->wait_for_sleepers(1);
  EXPECT_EQ(desktop->sleepers(), 1u) << "the cursor loop runs and waits for its first tick";
}

// Without a roaming folder, set-up fails before any window or tray exists and no `AppState` is
// registered with the app.
TEST_F(StartupTest, NoRoamingFolderStopsSetUpWithoutWindowOrTray) {
  desktop->set_roaming_dir(std::nullopt);
  EXPECT_FALSE(start().has_value());
  EXPECT_FALSE(desktop->web_view("main").has_value());
  EXPECT_FALSE(desktop->tray().has_value());
  EXPECT_EQ(fw::lookup_state<AppState>(app()), nullptr);
}

// `window_expected` is false only when window creation itself fails; every later step has already
// made the "main" web view when it fails.
TEST_F(StartupTest, SetUpFailuresStopAtTheirStep) {
  struct Case {
    const char* what;
    sim::FaultSwitch sim::Faults::*fault;
    bool window_expected;
  };
  for (const Case& c : {Case{"window creation", &sim::Faults::create_window, false},
                        Case{"window handle", &sim::Faults::window_handle, true},
                        Case{"show", &sim::Faults::show_window, true},
                        Case{"tray icon", &sim::Faults::create_tray, true},
                        Case{"menu item", &sim::Faults::create_menu_item, true}}) {
    SCOPED_TRACE(c.what);
    // Each case restarts the fixture so that the fault switched on in the previous case does not
    // carry over.
    TearDown();
    SetUp();
    (desktop->faults().*c.fault).fail_always();
    build();
    EXPECT_FALSE(start().has_value());
    EXPECT_EQ(desktop->web_view("main").has_value(), c.window_expected);
    EXPECT_FALSE(desktop->tray().has_value());
    EXPECT_EQ(desktop->sleepers(), 0u) << "no cursor loop after a failed set-up";
  }
}

TEST_F(StartupTest, MissingDefaultIconFailsSetUpInsteadOfAnEmptyTray) {
  desktop->set_icon_group(std::nullopt);
  EXPECT_FALSE(start().has_value());
  EXPECT_FALSE(desktop->tray().has_value());
}

// The Linux program launched as a process: POSIX spawning, the Unix socket, XDG folders.
#ifndef _WIN32
// A later launch is a real second process: it hands over "--edit" and ends with code 0.
TEST_F(StartupTest, SecondProcessWithEditEntersMoveAndResizeMode) {
  // The XDG folders point at "child" subfolders that the in-process app does not use, so their
  // absence afterwards shows the spawned process set nothing up.
  TempDir runtime;
  ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.path().string());
  ScopedEnv config_env("XDG_CONFIG_HOME", (roaming() / "child").string());
  ScopedEnv data_env("XDG_DATA_HOME", (local() / "child").string());

  // The test process itself becomes the running instance that the spawned binary hands over to.
  fw::Builder builder = widget_builder(desktop);
  auto context = build_app_context();
  ASSERT_TRUE(context.has_value());
  auto built = fw::build_application(std::move(builder), std::move(*context));
  ASSERT_TRUE(built.has_value());
  fw::App running = *built;
  ASSERT_TRUE(fw::start_application(running).has_value());
  desktop->settle();
  auto state_ptr = fw::lookup_state<AppState>(running);
  ASSERT_FALSE(state_ptr->edit.load());

  const char* argv[] = {PV_WIDGET_EXE, "--edit", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, PV_WIDGET_EXE, nullptr, nullptr, const_cast<char**>(argv), environ),
            0);
  int status = 0;
  pid_t ended = 0;
  // Polls for at most 2000 × 5 ms, about 10 s, running `settle()` on each pass so the in-process
  // app can act on the hand-over while the child waits for it.
  for (int i = 0; i < 2000 && ended == 0; ++i) {
    desktop->settle();
    ended = waitpid(pid, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // On timeout the child is killed and reaped, so no process outlives the test.
  if (ended == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the second process did not end";
  }
  desktop->settle();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(state_ptr->edit.load()) << "the running widget entered move-and-resize mode";
  EXPECT_FALSE(state_ptr->brought_front.load());
  EXPECT_FALSE(std::filesystem::exists(roaming() / "child")) << "the second process set nothing up";
  // Stops the in-process app's loop so it does not outlive the test.
  running.loop().shutdown();
}


// The program itself on this machine: its start-up entry is a real XDG autostart file, and a
// later launch of the binary hands over to the running one.
TEST(ProgramTest, RunsAsOneInstanceWithARealAutostartEntry) {
  // HOME and all XDG folders live in a temporary directory, and the runtime folder is made
  // owner-only, as an XDG runtime directory is expected to be.
  TempDir home;
  std::filesystem::create_directories(home.path() / "run");
  std::filesystem::permissions(home.path() / "run", std::filesystem::perms::owner_all);
  ScopedEnv home_env("HOME", home.path().string());
  ScopedEnv runtime_env("XDG_RUNTIME_DIR", (home.path() / "run").string());
  ScopedEnv config_env("XDG_CONFIG_HOME", (home.path() / "config").string());
  ScopedEnv data_env("XDG_DATA_HOME", (home.path() / "data").string());
  // The autostart file is named after the application identifier plus ".desktop".
  const auto entry = home.path() / "config" / "autostart" / "com.corrow.pinvale.desktop.desktop";

  auto launch = [](std::vector<const char*> args) {
    args.insert(args.begin(), PV_WIDGET_EXE);
    args.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, PV_WIDGET_EXE, nullptr, nullptr, const_cast<char**>(args.data()),
                          environ),
              0);
    return pid;
  };
  // Returns the exit code, or nullopt if the process ended by a signal or was still running after
  // about 10 s; a process left running is not reaped here.
  auto wait_exit = [](pid_t pid) -> std::optional<int> {
    for (int i = 0; i < 2000; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  };

  pid_t first = launch({});
  // The autostart entry appearing is the sign that the first instance has finished set-up and can
  // take hand-overs.
  for (int i = 0; i < 2000 && !std::filesystem::exists(entry); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(std::filesystem::exists(entry)) << "start with Windows is on by default";
  EXPECT_EQ(wait_exit(launch({"--edit"})), std::optional<int>(0));
  EXPECT_EQ(wait_exit(launch({})), std::optional<int>(0));
  // `WNOHANG` returning 0 means the first process has not ended.
  EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0) << "the first instance runs on";
  kill(first, SIGTERM);
  waitpid(first, nullptr, 0);
  // Only a changed setting writes the settings file, so its absence shows that neither launch
  // changed anything.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "config" / "com.corrow.pinvale.desktop"))
      << "nothing changed a setting, so no settings file";
}
#endif

}  // namespace
}  // namespace pv::test
