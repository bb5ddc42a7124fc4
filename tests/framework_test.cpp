#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/framework/app.hpp"
#include "platform/framework/event_loop.hpp"
#include "platform/framework/xdg_autostart.hpp"
#include "support/temp_dir.hpp"

namespace pv::fw {
namespace {

TEST(EventLoopTest, CallOnTheMainThreadRunsInPlaceWithoutTheQueue) {
  EventLoop loop;
  int answered = loop.call([] { return 7; });
  EXPECT_EQ(answered, 7);
  EXPECT_FALSE(loop.run_pending()) << "an in-place call must not leave work in the queue";
}

TEST(EventLoopTest, CallFromAnotherThreadWaitsForTheMainThreadsAnswer) {
  EventLoop loop;
  std::thread::id ran_on;
  std::atomic<bool> done{false};
  std::thread other([&] {
    ran_on = loop.call([] { return std::this_thread::get_id(); });
    done = true;
  });
  while (!done) loop.run_pending();
  other.join();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(EventLoopTest, PostedWorkRunsInOrderAndExitEndsRun) {
  EventLoop loop;
  std::vector<int> order;
  loop.post([&] { order.push_back(1); });
  loop.post([&] { order.push_back(2); });
  loop.post([&] { loop.request_exit(5); });
  EXPECT_EQ(loop.run(), 5);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(ThreadTest, SpawnWithLargeStackAndJoin) {
  // A frame larger than a default 8 MiB-less thread could hold shows the stack size took effect.
  std::size_t used = 0;
  auto thread = spawn_thread(
      [&] {
        volatile char big[6 * 1024 * 1024];
        big[0] = 1;
        big[sizeof big - 1] = 2;
        used = sizeof big;
      },
      {std::size_t{8} * 1024 * 1024, std::string("a-very-long-thread-name")});
  ASSERT_TRUE(thread.has_value());
  EXPECT_TRUE(join_thread(*thread).has_value());
  EXPECT_EQ(used, 6u * 1024 * 1024);
  EXPECT_FALSE(join_thread(*thread).has_value()) << "a thread is joined once";
}

TEST(ThreadTest, AbnormalEndIsAFailedJoin) {
  auto thread = spawn_thread([] { throw std::runtime_error("boom"); });
  ASSERT_TRUE(thread.has_value());
  EXPECT_FALSE(join_thread(*thread).has_value());
}

// The XDG autostart entry exists on Linux only.
#ifndef _WIN32
TEST(XdgAutostartTest, EnableWritesTheEntryAndDisableRemovesIt) {
  test::TempDir home;
  test::ScopedEnv config("XDG_CONFIG_HOME", home.path().string());
  StartupEntrySpec entry{"com.example.widget", "Widget", "/opt/my apps/Wid\"get", {}};
  auto store = make_xdg_autostart(entry);
  ASSERT_NE(store, nullptr);
  const auto file = home.path() / "autostart" / "com.example.widget.desktop";

  EXPECT_EQ(store->is_enabled(), Result<bool>(false));
  ASSERT_TRUE(store->enable(UsersSwitch::keep).has_value());
  EXPECT_EQ(store->is_enabled(), Result<bool>(true));
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Exec=\"/opt/my apps/Wid\\\"get\"\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("Type=Application\n"), std::string::npos);

  ASSERT_TRUE(store->disable().has_value());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(store->is_enabled(), Result<bool>(false));
  EXPECT_TRUE(store->disable().has_value()) << "disabling an absent entry is no error";
}

// The desktop's start-up settings switch the entry off inside it; only the user's own "on"
// through the program rewrites it. Keys are read as desktop entries are: spaces around "=" do
// not count, and only the main group's keys do.
TEST(XdgAutostartTest, AnEntrySwitchedOffByTheDesktopStaysOffUntilTheUserTurnsItOn) {
  const struct {
    const char* appended;
    bool off;
  } cases[] = {
      {"Hidden=true\n", true},
      {"X-GNOME-Autostart-enabled=false\n", true},
      {"Hidden = true\n", true},
      {"Hidden\t=true\r\n", true},
      {"X-GNOME-Autostart-enabled= false\n", true},
      {"Hidden = false\n", false},
      {"# Hidden=true\n", false},
      {"NotHidden=true\n", false},
      {"[Desktop Action quit]\nHidden=true\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.appended);
    test::TempDir home;
    test::ScopedEnv config("XDG_CONFIG_HOME", home.path().string());
    auto store = make_xdg_autostart({"com.example.widget", "Widget", "/bin/widget", {}});
    const auto file = home.path() / "autostart" / "com.example.widget.desktop";
    ASSERT_TRUE(store->enable(UsersSwitch::keep).has_value());
    std::ofstream(file, std::ios::app | std::ios::binary) << c.appended;
    EXPECT_EQ(store->is_enabled(), Result<bool>(!c.off));

    ASSERT_TRUE(store->enable(UsersSwitch::keep).has_value());
    EXPECT_EQ(store->is_enabled(), Result<bool>(!c.off)) << "the program's wish keeps it so";

    ASSERT_TRUE(store->enable(UsersSwitch::turn_on).has_value());
    EXPECT_EQ(store->is_enabled(), Result<bool>(true));
  }
}
#endif

}  // namespace
}  // namespace pv::fw
