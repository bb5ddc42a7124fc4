// The Windows web engine's rules that need no engine: its events raised on the real widget's
// hooks and answered in the engine's terms, and finding an installed runtime on a stated machine.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/framework/app_core.hpp"
#include "platform/framework/url.hpp"
#include "platform/windows/webview2/runtime_search.hpp"
#include "platform/windows/webview2/terms.hpp"
#include "pv/hosts.hpp"
#include "support/fixture.hpp"

namespace pv {
namespace {

namespace wv = windows::webview2;

// ---- Events and answers -----------------------------------------------------------------------

TEST(EngineTerms, PermissionKinds) {
  const std::vector<std::pair<std::int32_t, fw::PermissionKind>> table = {
      {0, fw::PermissionKind::Unknown},
      {1, fw::PermissionKind::Microphone},
      {2, fw::PermissionKind::Camera},
      {3, fw::PermissionKind::Geolocation},
      {4, fw::PermissionKind::Notifications},
      {5, fw::PermissionKind::OtherSensors},
      {6, fw::PermissionKind::ClipboardRead},
      {7, fw::PermissionKind::MultipleDownloads},
      {8, fw::PermissionKind::Unknown},
      {9, fw::PermissionKind::Unknown},
      {10, fw::PermissionKind::LocalFonts},
      {11, fw::PermissionKind::Unknown},
      {12, fw::PermissionKind::WindowManagement},
      {13, fw::PermissionKind::Unknown},
      {-1, fw::PermissionKind::Unknown},
  };
  for (const auto& [engine, kind] : table) {
    EXPECT_EQ(wv::permission_kind(engine), kind) << "engine kind " << engine;
  }
}

TEST(EngineTerms, PermissionStates) {
  EXPECT_EQ(wv::permission_state(fw::PermissionResponse::Allow), wv::EnginePermissionState::Allow);
  EXPECT_EQ(wv::permission_state(fw::PermissionResponse::Deny), wv::EnginePermissionState::Deny);
  EXPECT_EQ(wv::permission_state(fw::PermissionResponse::Default),
            wv::EnginePermissionState::Default);
  // The engine's published values.
  EXPECT_EQ(static_cast<int>(wv::EnginePermissionState::Default), 0);
  EXPECT_EQ(static_cast<int>(wv::EnginePermissionState::Allow), 1);
  EXPECT_EQ(static_cast<int>(wv::EnginePermissionState::Deny), 2);
}

class EngineEvents : public test::WidgetTest {
 protected:
  void SetUp() override {
    WidgetTest::SetUp();
    ASSERT_TRUE(start());
  }
  fw::PlatformEvents& events() { return app().core(); }
};

TEST_F(EngineEvents, NavigationStartingIsCancelledWhereTheHookRefuses) {
  const std::string app_page = std::string(APP_ORIGIN) + "/notes?x=1";
  EXPECT_FALSE(wv::cancel_navigation(events(), view().id(), std::string(fw::LOCAL_ORIGIN) + "/"));
  EXPECT_FALSE(wv::cancel_navigation(events(), view().id(), app_page));
  EXPECT_FALSE(wv::cancel_navigation(events(), view().id(), "about:blank"));
  EXPECT_TRUE(desktop->shell_runs().empty());

  EXPECT_TRUE(wv::cancel_navigation(events(), view().id(), "https://elsewhere.example/a"));
  desktop->settle();
  const std::vector<sim::ShellRun> runs = {{"explorer", "https://elsewhere.example/a"}};
  EXPECT_EQ(desktop->shell_runs(), runs);
}

TEST_F(EngineEvents, PageLoadsReachTheHookOnlyWhenFinished) {
  const std::string page = std::string(fw::LOCAL_ORIGIN) + "/";
  view().clear_evaluated();
  wv::content_loading(events(), view().id(), page);
  desktop->settle();
  EXPECT_TRUE(view().evaluated_scripts().empty());

  wv::navigation_completed(events(), view().id(), page);
  desktop->settle();
  auto scripts = view().evaluated_scripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("setBar"), std::string::npos) << scripts[0];
}

TEST(EngineTerms, ARefusedNavigationsCompletionIsNoPageLoad) {
  wv::RefusedNavigations refused;
  refused.refused(7);
  refused.refused(9);
  EXPECT_TRUE(refused.finishes_load(8));
  EXPECT_FALSE(refused.finishes_load(9));
  EXPECT_FALSE(refused.finishes_load(7));
  EXPECT_TRUE(refused.finishes_load(7));  // forgotten once completed: a later load is a load

  // Completions that never come are forgotten, oldest first.
  for (std::uint64_t id = 100; id < 100 + 1000; ++id) refused.refused(id);
  EXPECT_TRUE(refused.finishes_load(100));
  EXPECT_FALSE(refused.finishes_load(1099));
}

TEST_F(EngineEvents, PermissionRequestsGetTheHooksAnswerInTheEnginesTerms) {
  EXPECT_EQ(wv::permission_requested(events(), view().id(), 4), wv::EnginePermissionState::Allow);
  for (std::int32_t kind : {0, 1, 2, 3, 5, 6, 9, 12, 40}) {
    EXPECT_EQ(wv::permission_requested(events(), view().id(), kind),
              wv::EnginePermissionState::Default)
        << "engine kind " << kind;
  }
}

// ---- Finding the runtime ----------------------------------------------------------------------

// A machine as a test states it: registry values and the files on disk.
class StatedMachine final : public wv::InstallView {
 public:
  using Key = std::tuple<wv::RegistryRoot, std::wstring, std::wstring>;

  void clients(wv::RegistryRoot root, std::wstring version, std::wstring location) {
    values[{root, clients_key(), L"pv"}] = std::move(version);
    values[{root, clients_key(), L"location"}] = std::move(location);
  }
  void client_state(wv::RegistryRoot root, std::wstring folder) {
    values[{root, state_key(), L"EBWebView"}] = std::move(folder);
  }
  void install(const std::wstring& version_folder) {
    files.insert(version_folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
  }

  std::optional<std::wstring> registry_string(wv::RegistryRoot root, const std::wstring& key,
                                              const std::wstring& value) override {
    auto it = values.find({root, key, value});
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  bool file_exists(const std::wstring& path) override { return files.contains(path); }

  std::map<Key, std::wstring> values;
  std::set<std::wstring> files;

 private:
  static std::wstring clients_key() {
    return L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  }
  static std::wstring state_key() {
    return L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  }
};

const std::wstring MACHINE_FOLDER = L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application";
const std::wstring USER_FOLDER =
    L"C:\\Users\\u\\AppData\\Local\\Microsoft\\EdgeWebView\\Application";

TEST(RuntimeSearch, NothingInstalled) {
  StatedMachine machine;
  EXPECT_FALSE(wv::find_runtime(machine).has_value());
}

TEST(RuntimeSearch, PartialInstallationsAreNotUsable) {
  struct Case {
    const char* what;
    StatedMachine machine;
  };
  std::vector<Case> cases;
  {
    Case c{"registered, library missing", {}};
    c.machine.clients(wv::RegistryRoot::Machine32, L"120.0.2210.91", MACHINE_FOLDER);
    c.machine.install(MACHINE_FOLDER + L"\\119.0.2151.97");  // an older folder left behind
    cases.push_back(std::move(c));
  }
  {
    Case c{"removed (version 0.0.0.0)", {}};
    c.machine.clients(wv::RegistryRoot::Machine32, L"0.0.0.0", MACHINE_FOLDER);
    c.machine.install(MACHINE_FOLDER + L"\\0.0.0.0");
    cases.push_back(std::move(c));
  }
  {
    Case c{"version without location", {}};
    c.machine.values[{wv::RegistryRoot::User,
                      L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\"
                      L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
                      L"pv"}] = L"120.0.2210.91";
    c.machine.install(USER_FOLDER + L"\\120.0.2210.91");
    cases.push_back(std::move(c));
  }
  {
    Case c{"relative location", {}};
    c.machine.clients(wv::RegistryRoot::User, L"120.0.2210.91", L"EdgeWebView\\Application");
    c.machine.install(L"EdgeWebView\\Application\\120.0.2210.91");
    cases.push_back(std::move(c));
  }
  for (const char* bad :
       {"120.0.2210", "120.0.2210.91.1", "120.0.x.91", "", "120..2210.91", "99999999999.0.0.1"}) {
    Case c{bad, {}};
    const std::wstring version(bad, bad + std::char_traits<char>::length(bad));
    c.machine.clients(wv::RegistryRoot::Machine32, version, MACHINE_FOLDER);
    c.machine.install(MACHINE_FOLDER + L"\\" + version);
    cases.push_back(std::move(c));
  }
  {
    Case c{"client state folder without the library", {}};
    c.machine.client_state(wv::RegistryRoot::Machine32, MACHINE_FOLDER + L"\\120.0.2210.91");
    cases.push_back(std::move(c));
  }
  for (auto& c : cases) EXPECT_FALSE(wv::find_runtime(c.machine).has_value()) << c.what;
}

TEST(RuntimeSearch, FindsEachKindOfInstallation) {
  struct Case {
    const char* what;
    StatedMachine machine;
    std::wstring folder;
  };
  std::vector<Case> cases;
  const std::wstring machine_version = MACHINE_FOLDER + L"\\120.0.2210.91";
  const std::wstring user_version = USER_FOLDER + L"\\121.0.2277.83";
  for (auto root : {wv::RegistryRoot::Machine32, wv::RegistryRoot::Machine64}) {
    Case c{"per machine", {}, machine_version};
    c.machine.clients(root, L"120.0.2210.91", MACHINE_FOLDER + L"\\");  // trailing separator
    c.machine.install(machine_version);
    cases.push_back(std::move(c));
  }
  {
    Case c{"per user", {}, user_version};
    c.machine.clients(wv::RegistryRoot::User, L"121.0.2277.83", USER_FOLDER);
    c.machine.install(user_version);
    cases.push_back(std::move(c));
  }
  {
    Case c{"client state only", {}, machine_version};
    c.machine.client_state(wv::RegistryRoot::Machine32, machine_version);
    c.machine.install(machine_version);
    cases.push_back(std::move(c));
  }
  for (auto& c : cases) {
    auto found = wv::find_runtime(c.machine);
    ASSERT_TRUE(found.has_value()) << c.what;
    EXPECT_EQ(found->version_folder, c.folder) << c.what;
    EXPECT_EQ(found->client_library, c.folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll")
        << c.what;
  }
}

TEST(RuntimeSearch, TheNewestUsableInstallationWins) {
  StatedMachine machine;
  // Per machine 120 (usable), per user 122 registered but gone, client state 121 (usable), and
  // a per-user 120.0.2210.100 that outranks 120.0.2210.91 but not 121.
  machine.clients(wv::RegistryRoot::Machine32, L"120.0.2210.91", MACHINE_FOLDER);
  machine.install(MACHINE_FOLDER + L"\\120.0.2210.91");
  machine.clients(wv::RegistryRoot::User, L"122.0.2365.52", USER_FOLDER);
  machine.client_state(wv::RegistryRoot::Machine64, MACHINE_FOLDER + L"\\121.0.2277.83");
  machine.install(MACHINE_FOLDER + L"\\121.0.2277.83");
  machine.client_state(wv::RegistryRoot::User, USER_FOLDER + L"\\120.0.2210.100");
  machine.install(USER_FOLDER + L"\\120.0.2210.100");

  EXPECT_EQ(wv::list_runtimes(machine).size(), 3u);
  auto found = wv::find_runtime(machine);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->version, L"121.0.2277.83");
  EXPECT_EQ(found->version_folder, MACHINE_FOLDER + L"\\121.0.2277.83");

  // Numbers compare as numbers, not as text.
  machine.clients(wv::RegistryRoot::Machine32, L"121.0.2277.100", MACHINE_FOLDER);
  machine.install(MACHINE_FOLDER + L"\\121.0.2277.100");
  EXPECT_EQ(wv::find_runtime(machine)->version, L"121.0.2277.100");
}

}  // namespace
}  // namespace pv
