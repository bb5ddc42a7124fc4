// The web view's questions to the host: where it may go, what follows a page load, and which
// permissions it grants, asked by the simulated web view of the widget window.

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host.hpp"
#include "pv/hosts.hpp"
#include "support/fixture.hpp"

namespace pv {
namespace {

const std::string APP = std::string(APP_HOST);
const std::string OLD = std::string(OLD_HOST);

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}
const std::string SET_EDIT_ON = "window.__pv&&__pv.setEdit(true)";
const std::string SET_BAR = "window.__pv&&__pv.setBar('";

struct NavCase {
  std::string url;
  bool allowed;
  std::optional<std::string> shell;  // the address handed to "explorer", if any
  friend void PrintTo(const NavCase& c, std::ostream* out) { *out << c.url; }
};

class NavigationTest : public test::WidgetTest, public ::testing::WithParamInterface<NavCase> {};

TEST_P(NavigationTest, StaysOnItsOwnHostsAndHandsOnlyWebAndMailToTheShell) {
  const NavCase& c = GetParam();
  ASSERT_TRUE(start());
  const auto runs_before = desktop->shell_runs();

  EXPECT_EQ(view().navigate(c.url), c.allowed);

  auto runs = desktop->shell_runs();
  ASSERT_GE(runs.size(), runs_before.size());
  runs.erase(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(runs_before.size()));
  if (c.shell) {
    EXPECT_EQ(runs, (std::vector<sim::ShellRun>{{"explorer", *c.shell}}));
  } else {
    EXPECT_TRUE(runs.empty()) << runs.front().argument;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, NavigationTest,
    ::testing::Values(
        // The window's own places.
        NavCase{"https://" + APP + "/notes/today?id=3&view=list#n2", true, std::nullopt},
        NavCase{"https://" + APP + ":8443/notes", true, std::nullopt},
        NavCase{"http://" + APP + "/", true, std::nullopt},
        NavCase{"https://" + upper(APP) + "/Notes", true, std::nullopt},
        NavCase{"https://" + OLD + "/old/page", true, std::nullopt},
        NavCase{std::string(fw::LOCAL_ORIGIN) + "/index.html", true, std::nullopt},
        NavCase{std::string(fw::LOCAL_SCHEME) + "://localhost/index.html", true, std::nullopt},
        NavCase{"about:blank", true, std::nullopt},
        NavCase{"data:text/html,<p>hello</p>", true, std::nullopt},
        NavCase{"blob:https://elsewhere.example/6f1c", true, std::nullopt},
        // Elsewhere on the web, and mail: the user's own programs open them.
        NavCase{"https://sub." + APP + "/", false, "https://sub." + APP + "/"},
        NavCase{"https://" + APP + ".evil.example/x", false, "https://" + APP + ".evil.example/x"},
        NavCase{"https://elsewhere.example/page?q=1", false, "https://elsewhere.example/page?q=1"},
        NavCase{"http://elsewhere.example/", false, "http://elsewhere.example/"},
        NavCase{"mailto:someone@example.com", false, "mailto:someone@example.com"},
        // Anything else stays closed and starts nothing.
        NavCase{"ftp://" + APP + "/file.txt", false, std::nullopt},
        NavCase{"file:///C:/Windows/System32/calc.exe", false, std::nullopt},
        NavCase{"file://server/share/run.bat", false, std::nullopt},
        NavCase{"ms-settings:startupapps", false, std::nullopt},
        NavCase{"search-ms:query=secret", false, std::nullopt},
        NavCase{"javascript:alert(1)", false, std::nullopt},
        NavCase{"ws://" + APP + "/socket", false, std::nullopt}));

class PolicyTest : public test::WidgetTest {};

TEST_F(PolicyTest, NavigationSurvivesAFailingShellAndNonAddresses) {
  ASSERT_TRUE(start());
  desktop->faults().open_with_shell.fail_always();
  EXPECT_FALSE(view().navigate("https://elsewhere.example/"));
  desktop->faults().open_with_shell.clear();
  const auto runs = desktop->shell_runs().size();
  for (const char* text : {"", "not an address", "https://", "http://[::1", "\x01\xff"}) {
    SCOPED_TRACE(text);
    view().navigate(text);
    EXPECT_EQ(desktop->shell_runs().size(), runs);
  }
}

// ---- Page load ---------------------------------------------------------------------------------

class PageLoadTest : public test::WidgetTest {
 protected:
  // The host's calls into the page's functions, in order.
  std::vector<std::string> page_calls() {
    std::vector<std::string> calls;
    for (const std::string& script : view().evaluated_scripts()) {
      if (script.starts_with("window.__pv&&")) calls.push_back(script);
    }
    return calls;
  }
};

TEST_F(PageLoadTest, ReloadRepeatsToolbarSideAndOverlayOnlyInTheMode) {
  ASSERT_TRUE(start());
  for (bool edit : {false, true, false}) {
    SCOPED_TRACE(edit);
    set_edit(app(), edit);
    view().clear_evaluated();
    ASSERT_TRUE(view().reload());
    const auto calls = page_calls();
    ASSERT_EQ(calls.size(), edit ? 2u : 1u);
    EXPECT_TRUE(calls[0].starts_with(SET_BAR)) << calls[0];
    if (edit) {
      EXPECT_EQ(calls[1], SET_EDIT_ON);
    }
  }
}

// ---- Permissions -------------------------------------------------------------------------------

TEST_F(PolicyTest, OnlyNotificationsAreGrantedAndNothingIsDenied) {
  ASSERT_TRUE(start());
  using K = fw::PermissionKind;
  for (K kind :
       {K::Notifications, K::Microphone, K::Camera, K::Geolocation, K::ClipboardRead,
        K::MultipleDownloads, K::OtherSensors, K::LocalFonts, K::WindowManagement, K::Unknown}) {
    SCOPED_TRACE(static_cast<int>(kind));
    EXPECT_EQ(view().request_permission(kind), kind == K::Notifications
                                                   ? fw::PermissionResponse::Allow
                                                   : fw::PermissionResponse::Default);
  }
}

}  // namespace
}  // namespace pv
