// Start with Windows: the package's start-up task, the per-user start-up entry, and the choice
// between them by package identity.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/fixture.hpp"
#include "support/fresh_process.hpp"

namespace pv::test {
namespace {

using Task = sim::StartupTaskModel;

// ---- The start-up task routines -----------------------------------------------------------------
// They talk to the Windows API only, whatever the package identity.

class StartupTaskTest : public WidgetTest {
 protected:
  Task& task() { return desktop->startup_task(); }
};

TEST_F(StartupTaskTest, StateIsReadFromTheDeclaredTask) {
  for (const std::int32_t state : {Task::Disabled, Task::DisabledByUser, Task::Enabled,
                                   Task::DisabledByPolicy, Task::EnabledByPolicy}) {
    task().set_state(state);
    const StartupTaskResult result = startup_task_state();
    EXPECT_TRUE(result.ok) << state;
    EXPECT_EQ(result.state, state);
  }
}

TEST_F(StartupTaskTest, EnablingAndDisablingReportTheStateWindowsLeaves) {
  const struct {
    std::int32_t before;
    bool on;
    std::int32_t after;
  } cases[] = {
      {Task::Disabled, true, Task::Enabled},
      {Task::DisabledByUser, true, Task::DisabledByUser},
      {Task::DisabledByPolicy, true, Task::DisabledByPolicy},
      {Task::EnabledByPolicy, true, Task::EnabledByPolicy},
      {Task::Enabled, false, Task::Disabled},
      {Task::EnabledByPolicy, false, Task::EnabledByPolicy},
      {Task::DisabledByUser, false, Task::DisabledByUser},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << (c.on ? " enable" : " disable"));
    task().set_state(c.before);
    const StartupTaskResult result = startup_task_set(c.on);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.state, c.after);
    EXPECT_EQ(task().state(), c.after);
  }
}

TEST_F(StartupTaskTest, EnableRequestsThatCompleteLaterAreWaitedFor) {
  task().set_state(Task::Disabled);
  task().set_enable_completion(Task::Completion::Background);
  EXPECT_EQ(startup_task_set(true).state, Task::Enabled);

  task().set_state(Task::Disabled);
  task().set_enable_completion(Task::Completion::OnRequest);
  std::thread windows([&] {
    while (task().pending_enable_requests() == 0) std::this_thread::yield();
    task().complete_enable_requests();
  });
  const StartupTaskResult result = startup_task_set(true);
  windows.join();
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.state, Task::Enabled);
}

TEST_F(StartupTaskTest, EveryFailureOnTheWayIsNotOk) {
  struct Case {
    const char* what;
    void (*arrange)(Task&);
  };
  const Case cases[] = {
      {"class not available", [](Task& t) { t.set_available(false); }},
      {"no task declared", [](Task& t) { t.set_declared(false); }},
      {"another task id declared", [](Task& t) { t.set_declared_id(u"PinvaleWidget2"); }},
      {"GetAsync fails", [](Task& t) { t.faults().get_async.fail_always(); }},
      {"status unreadable", [](Task& t) { t.faults().get_status.fail_always(); }},
      {"results unreadable", [](Task& t) { t.faults().get_results.fail_always(); }},
      {"State unreadable", [](Task& t) { t.faults().get_state.fail_always(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    task().set_state(Task::Enabled);
    c.arrange(task());
    EXPECT_FALSE(startup_task_state().ok);
    EXPECT_FALSE(startup_task_set(false).ok);
  }
}

TEST_F(StartupTaskTest, FailedChangesAreNotOk) {
  task().set_state(Task::Disabled);
  task().faults().request_enable.fail_next();
  EXPECT_FALSE(startup_task_set(true).ok);

  task().set_state(Task::Enabled);
  task().faults().disable.fail_next();
  EXPECT_FALSE(startup_task_set(false).ok);
  EXPECT_EQ(task().state(), Task::Enabled);
}

// Nothing would ever wake a wait whose completion handler was refused: give up instead.
TEST_F(StartupTaskTest, AWaitThatCannotBeSetUpFailsInsteadOfBlocking) {
  task().set_state(Task::Disabled);
  task().set_enable_completion(Task::Completion::OnRequest);
  task().faults().put_completed.fail_next();
  EXPECT_FALSE(startup_task_set(true).ok);
}

// ---- Unpackaged: the per-user start-up entry ----------------------------------------------------

class EntryTest : public WidgetTest {
 protected:
  void SetUp() override {
    WidgetTest::SetUp();
    build();
    ASSERT_FALSE(is_packaged()) << "these cases need a process without package identity";
  }
  sim::StartupEntryFaults& faults() { return desktop->startup_entry_faults(); }
};

TEST_F(EntryTest, EnabledIsWhatTheEntrySaysAndOffWhenItCannotBeRead) {
  desktop->set_startup_entry_enabled(true);
  EXPECT_TRUE(autostart_enabled(app()));
  desktop->set_startup_entry_enabled(false);
  EXPECT_FALSE(autostart_enabled(app()));
  desktop->set_startup_entry_enabled(true);
  faults().query.fail_next();
  EXPECT_FALSE(autostart_enabled(app()));
}

struct EntryCase {
  const char* what;
  bool before;
  bool on;
  bool change_fails;
  bool read_back_fails;
  bool want;        // the answer
  bool want_entry;  // the entry afterwards
};
void PrintTo(const EntryCase& c, std::ostream* out) {
  *out << c.what;
}

class SetEntryTest : public EntryTest, public testing::WithParamInterface<EntryCase> {};

TEST_P(SetEntryTest, AnswersWhatTheEntryReadsBackElseWhatWasAsked) {
  const EntryCase& c = GetParam();
  desktop->set_startup_entry_enabled(c.before);
  if (c.change_fails) (c.on ? faults().enable : faults().disable).fail_next();
  if (c.read_back_fails) faults().read_back.fail_next();
  EXPECT_EQ(set_autostart(app(), c.on, AskedBy::program), c.want);
  EXPECT_EQ(desktop->startup_entry_enabled(), c.want_entry);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetEntryTest,
    testing::Values(
        EntryCase{"enable", false, true, false, false, true, true},
        EntryCase{"disable", true, false, false, false, false, false},
        EntryCase{"enabling fails", false, true, true, false, false, false},
        EntryCase{"disabling fails", true, false, true, false, true, true},
        EntryCase{"read-back fails after enabling", false, true, false, true, true, true},
        EntryCase{"read-back fails after disabling", true, false, false, true, false, false},
        EntryCase{"both fail", false, true, true, true, true, false}),
    [](const testing::TestParamInfo<EntryCase>& param) {
      std::string name = param.param.what;
      for (char& ch : name) {
        if (ch == ' ' || ch == '-') ch = '_';
      }
      return name;
    });

// The user switched the entry off in the Windows settings: the program's own wish, at every start,
// leaves it off; the user asking for it through the program turns it on.
TEST_F(EntryTest, OnlyTheUsersOwnChoiceUndoesTheirSwitchingOff) {
  const struct {
    AskedBy asked_by;
    bool on;
    bool want;               // the answer
    bool want_switched_off;  // the user's switch afterwards
  } cases[] = {
      {AskedBy::program, true, false, true},
      {AskedBy::user, true, true, false},
      {AskedBy::program, false, false, true},
      {AskedBy::user, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.asked_by == AskedBy::user ? "user" : "program") << (c.on ? " on" : " off"));
    desktop->set_startup_entry_enabled(true);
    desktop->set_startup_entry_switched_off(true);
    EXPECT_EQ(set_autostart(app(), c.on, c.asked_by), c.want);
    EXPECT_EQ(autostart_enabled(app()), c.want);
    EXPECT_EQ(desktop->startup_entry_enabled(), c.on) << "the entry follows the request";
    EXPECT_EQ(desktop->startup_entry_switched_off(), c.want_switched_off);
  }
}

// ---- Packaged: the start-up task on a worker thread ---------------------------------------------

// Package identity is read once per process, so each packaged case runs in a fresh process.
constexpr const char16_t* kPackage = u"Corrow.Pinvale_0.1.5.0_x64__8wekyb3d8bbwe";

class PackagedTest : public WidgetTest {
 protected:
  // Opens the tray menu with a right click and picks the item.
  bool choose(std::string_view id) {
    desktop->tray_click(fw::MouseButton::Right, fw::MouseButtonState::Down);
    desktop->tray_click(fw::MouseButton::Right, fw::MouseButtonState::Up);
    return desktop->choose_menu_item(id);
  }
  bool autostart_ticked() { return desktop->find_menu_item("autostart")->checked; }
  // Opens the tray menu with a right click: the "autostart" tick as the open menu shows it.
  std::optional<bool> tick_shown_on_opening() {
    desktop->tray_click(fw::MouseButton::Right, fw::MouseButtonState::Down);
    desktop->tray_click(fw::MouseButton::Right, fw::MouseButtonState::Up);
    const auto shown = desktop->shown_menu_item("autostart");
    if (!shown) return std::nullopt;
    return shown->checked;
  }
};

TEST_F(PackagedTest, PackageIdentityIsReadOnceAndAnyAnswerButNoPackageCounts) {
  const struct {
    std::optional<std::u16string> package;
    std::optional<long> answer;
    bool want;
  } cases[] = {
      {std::nullopt, std::nullopt, false},
      {kPackage, std::nullopt, true},
      {std::nullopt, win::ERROR_INSUFFICIENT_BUFFER, true},
      {std::nullopt, win::ERROR_SUCCESS, true},
      {std::nullopt, 87, true},
  };
  for (const auto& c : cases) {
    in_fresh_process([&] {
      desktop->set_package(c.package);
      desktop->set_package_answer(c.answer);
      EXPECT_EQ(is_packaged(), c.want);
      // Later changes of identity are not seen.
      desktop->set_package(c.want ? std::nullopt
                                  : std::optional<std::u16string>(u"Corrow.Pinvale_1"));
      desktop->set_package_answer(std::nullopt);
      EXPECT_EQ(is_packaged(), c.want);
    });
  }
}

TEST_F(PackagedTest, OnOnlyWhenTheTaskIsEnabledOrEnabledByPolicy) {
  const struct {
    std::int32_t state;
    bool want;
  } cases[] = {
      {Task::Disabled, false},         {Task::DisabledByUser, false}, {Task::Enabled, true},
      {Task::DisabledByPolicy, false}, {Task::EnabledByPolicy, true},
  };
  in_fresh_process([&] {
    desktop->set_package(kPackage);
    // The per-user entry says the opposite each time, so an answer from it would show.
    build();
    for (const auto& c : cases) {
      desktop->startup_task().set_state(c.state);
      desktop->set_startup_entry_enabled(!c.want);
      EXPECT_EQ(autostart_enabled(app()), c.want) << c.state;
    }
  });
}

TEST_F(PackagedTest, SetAnswersTheStateTheRequestLeaves) {
  in_fresh_process([&] {
    desktop->set_package(kPackage);
    build();
    Task& task = desktop->startup_task();
    // Windows keeps these whoever asks.
    for (const std::int32_t held : {Task::DisabledByUser, Task::DisabledByPolicy}) {
      for (const AskedBy asked_by : {AskedBy::program, AskedBy::user}) {
        task.set_state(held);
        EXPECT_FALSE(set_autostart(app(), true, asked_by)) << held;
        EXPECT_EQ(task.state(), held);
      }
    }
    task.set_state(Task::EnabledByPolicy);
    EXPECT_TRUE(set_autostart(app(), false, AskedBy::user)) << "policy keeps it on";

    task.set_state(Task::Disabled);
    task.set_enable_completion(Task::Completion::OnRequest);
    std::thread windows([&] {
      while (task.pending_enable_requests() == 0) std::this_thread::yield();
      task.complete_enable_requests();
    });
    EXPECT_TRUE(set_autostart(app(), true, AskedBy::program)) << "a request that completes later";
    windows.join();

    task.faults().put_completed.fail_next();
    task.set_state(Task::Disabled);
    EXPECT_FALSE(set_autostart(app(), true, AskedBy::program)) << "a wait that cannot be set up";
  });
}

TEST_F(PackagedTest, WithoutTheDeclaredTaskEverythingIsOff) {
  in_fresh_process([&] {
    desktop->set_package(kPackage);
    desktop->startup_task().set_declared(false);
    desktop->set_startup_entry_enabled(true);
    build();
    EXPECT_FALSE(autostart_enabled(app()));
    EXPECT_FALSE(set_autostart(app(), true, AskedBy::user));
    EXPECT_FALSE(set_autostart(app(), false, AskedBy::user));
  });
}

// The user switched the task off in the Windows settings: only they can switch it on again there.
TEST_F(PackagedTest, ATrayChoiceThatWindowsKeepsOffOpensTheStartupAppsPage) {
  in_fresh_process([&] {
    desktop->set_package(kPackage);
    desktop->startup_task().set_state(Task::DisabledByUser);
    ASSERT_TRUE(start().has_value());
    ASSERT_FALSE(autostart_ticked());

    ASSERT_TRUE(choose("autostart"));
    EXPECT_FALSE(autostart_ticked());
    EXPECT_EQ(desktop->shell_runs(),
              (std::vector<sim::ShellRun>{{"explorer", "ms-settings:startupapps"}}));
    const auto stored = read_config();
    ASSERT_TRUE(stored.has_value());
    EXPECT_FALSE(load_config(config_file()).autostart);
  });
}

TEST_F(PackagedTest, ATrayChoiceThatWindowsFollowsOpensNothing) {
  in_fresh_process([&] {
    desktop->set_package(kPackage);
    write_config(R"({"autostart": false})");
    ASSERT_TRUE(start().has_value());
    ASSERT_EQ(desktop->startup_task().state(), Task::Disabled);
    ASSERT_FALSE(autostart_ticked());

    ASSERT_TRUE(choose("autostart"));
    EXPECT_TRUE(autostart_ticked());
    EXPECT_EQ(desktop->startup_task().state(), Task::Enabled);
    EXPECT_TRUE(load_config(config_file()).autostart);

    // Turning it off while policy keeps it on: the tick stays, and nothing is opened either.
    desktop->startup_task().set_state(Task::EnabledByPolicy);
    ASSERT_TRUE(choose("autostart"));
    EXPECT_TRUE(autostart_ticked());
    EXPECT_TRUE(load_config(config_file()).autostart);
    EXPECT_TRUE(desktop->shell_runs().empty());
  });
}

// The user switches the task in the Windows settings while the widget runs: the menu, asked on
// the task's worker as it opens, shows what Windows will do.
TEST_F(PackagedTest, TheMenuOpensWithTheTasksStateOfThatMoment) {
  in_fresh_process([&] {
    desktop->set_package(kPackage);
    ASSERT_TRUE(start().has_value());
    Task& task = desktop->startup_task();
    ASSERT_TRUE(autostart_ticked());

    task.set_state(Task::DisabledByUser);
    EXPECT_EQ(tick_shown_on_opening(), std::optional<bool>(false));
    ASSERT_TRUE(desktop->choose_menu_item("autostart"));
    EXPECT_EQ(task.state(), Task::DisabledByUser);
    EXPECT_FALSE(autostart_ticked());
    EXPECT_EQ(desktop->shell_runs(),
              (std::vector<sim::ShellRun>{{"explorer", "ms-settings:startupapps"}}));

    task.set_state(Task::Enabled);  // the user switched it on there
    EXPECT_EQ(tick_shown_on_opening(), std::optional<bool>(true));
    ASSERT_TRUE(desktop->choose_menu_item("autostart"));
    EXPECT_EQ(task.state(), Task::Disabled);
    EXPECT_FALSE(autostart_ticked());
    EXPECT_FALSE(load_config(config_file()).autostart);
    EXPECT_EQ(desktop->shell_runs().size(), 1u) << "turning it off opens nothing";
  });
}

}  // namespace
}  // namespace pv::test
