// The command grants of this program: counts and orders of the manifests and the
// grants, and the access check on the real grants.

#include "app-config/grants.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/access.hpp"
#include "pv/hosts.hpp"

namespace {

using pv::fw::AccessDecision;
using pv::fw::CallOrigin;
using pv::fw::CommandGrants;

const CommandGrants& grants() {
  static const CommandGrants g = [] {
    auto built = pv::build_command_grants();
    EXPECT_TRUE(built.has_value()) << built.error();
    return built ? std::move(*built) : CommandGrants{};
  }();
  return g;
}

AccessDecision call(std::string_view command, std::string_view page,
                    std::string_view window = "main") {
  const auto url = pv::fw::parse_url(page);
  EXPECT_TRUE(url.has_value()) << page;
  return pv::fw::check_command_access(grants(), CallOrigin{command, window, window, &*url});
}

std::string app(std::string_view path) {
  return std::string(pv::APP_ORIGIN) + std::string(path);
}
std::string old(std::string_view path) {
  return std::string(pv::OLD_ORIGIN) + std::string(path);
}

// ---------------------------------------------------------------------------------------------
// The manifests.

TEST(CommandGrantsTable, TwelveManifestsWithTheirCounts) {
  const auto& m = grants().manifests;
  ASSERT_EQ(m.size(), 12u);
  struct Row {
    std::string_view key;
    std::size_t permissions;
    std::optional<std::size_t> default_size;
  };
  const Row rows[] = {
      {pv::fw::APP_MANIFEST_KEY, 18, std::nullopt},
      {pv::STARTUP_MANIFEST_KEY, 6, 3},
      {pv::CORE_MANIFEST_KEY, 0, 9},
      {"fw.app", 32, 8},
      {"fw.event", 8, 4},
      {"fw.image", 10, 5},
      {"fw.menu", 44, 22},
      {"fw.path", 16, 8},
      {"fw.resource", 2, 1},
      {"fw.tray", 24, 12},
      {"fw.webview", 36, 4},
      {"fw.window", 158, 28},
  };
  std::size_t permissions = 0;
  std::set<std::string> commands;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.key));
    const auto it = m.find(row.key);
    ASSERT_NE(it, m.end());
    const pv::fw::PermissionManifest& manifest = it->second;
    EXPECT_EQ(manifest.permissions.size(), row.permissions);
    EXPECT_TRUE(manifest.permission_sets.empty());
    ASSERT_EQ(manifest.default_set.has_value(), row.default_size.has_value());
    if (manifest.default_set) {
      EXPECT_EQ(manifest.default_set->permissions.size(), *row.default_size);
      EXPECT_EQ(manifest.default_set->identifier, pv::fw::DEFAULT_SET_ID);
      EXPECT_EQ(manifest.default_set->description, "");
    }
    permissions += manifest.permissions.size();
    std::size_t own = 0;
    for (const auto& [id, permission] : manifest.permissions) {
      EXPECT_EQ(permission.identifier, id);
      // One command each: an allow permission allows it, a deny permission refuses it.
      if (id.starts_with("allow-")) {
        ASSERT_EQ(permission.allow.size(), 1u);
        EXPECT_TRUE(permission.deny.empty());
        commands.insert(pv::fw::qualified_command_name(row.key, permission.allow[0]));
        ++own;
      } else {
        EXPECT_TRUE(id.starts_with("deny-"));
        ASSERT_EQ(permission.deny.size(), 1u);
        EXPECT_TRUE(permission.allow.empty());
        // Its allow twin exists and names the same command.
        const auto twin = manifest.permissions.find("allow-" + id.substr(5));
        ASSERT_NE(twin, manifest.permissions.end());
        EXPECT_EQ(twin->second.allow, permission.deny);
      }
    }
    EXPECT_EQ(own * 2, manifest.permissions.size());
  }
  EXPECT_EQ(permissions, 354u);
  EXPECT_EQ(commands.size(), 177u);
}

TEST(CommandGrantsTable, OwnManifestInOrder) {
  const auto& own = grants().manifests.at(std::string(pv::fw::APP_MANIFEST_KEY));
  const std::vector<std::string> expected = {
      "allow-pv-carry", "allow-pv-drag",   "allow-pv-edit",  "allow-pv-hit",  "allow-pv-lang",
      "allow-pv-moved", "allow-pv-resize", "allow-pv-start", "allow-pv-take", "deny-pv-carry",
      "deny-pv-drag",   "deny-pv-edit",    "deny-pv-hit",    "deny-pv-lang",  "deny-pv-moved",
      "deny-pv-resize", "deny-pv-start",   "deny-pv-take",
  };
  std::vector<std::string> keys;
  for (const auto& [id, permission] : own.permissions) keys.push_back(id);
  EXPECT_EQ(keys, expected);
  for (std::size_t i = 0; i < 9; ++i) {
    const std::string command(pv::PAGE_COMMANDS[i]);
    EXPECT_EQ(own.permissions.at(expected[i]).allow, std::vector<std::string>{command});
    EXPECT_EQ(own.permissions.at(expected[i + 9]).deny, std::vector<std::string>{command});
  }
}

TEST(CommandGrantsTable, FacilityAndUmbrella) {
  const auto& m = grants().manifests;
  const auto& facility = m.at(std::string(pv::STARTUP_MANIFEST_KEY));
  ASSERT_TRUE(facility.default_set.has_value());
  for (const std::string& id : facility.default_set->permissions) {
    EXPECT_TRUE(id.starts_with("allow-")) << id;
    EXPECT_TRUE(facility.permissions.contains(id)) << id;
  }
  const auto& umbrella = m.at(std::string(pv::CORE_MANIFEST_KEY));
  EXPECT_TRUE(umbrella.permissions.empty());
  ASSERT_TRUE(umbrella.default_set.has_value());
  std::vector<std::string> expected;
  for (const std::string_view key : pv::CORE_FEATURE_KEYS) {
    expected.push_back(std::string(key) + pv::fw::PERMISSION_REF_JOIN +
                       std::string(pv::fw::DEFAULT_SET_ID));
  }
  EXPECT_EQ(umbrella.default_set->permissions, expected);
  // In the order paths, events, windows, web views, application, images, resources, menus, tray.
  EXPECT_EQ(
      std::vector<std::string_view>(pv::CORE_FEATURE_KEYS.begin(), pv::CORE_FEATURE_KEYS.end()),
      (std::vector<std::string_view>{"fw.path", "fw.event", "fw.window", "fw.webview", "fw.app",
                                     "fw.image", "fw.resource", "fw.menu", "fw.tray"}));
}

// ---------------------------------------------------------------------------------------------
// The grants.

TEST(CommandGrantsTable, HundredAndOneCommandsWithThreeGrantsEach) {
  const CommandGrants& g = grants();
  ASSERT_EQ(g.allowed.size(), 101u);
  for (const std::string_view command : pv::PAGE_COMMANDS) {
    EXPECT_TRUE(g.allowed.contains(command)) << command;
  }
  std::size_t framework = 0;
  for (const auto& [name, list] : g.allowed) {
    SCOPED_TRACE(name);
    if (name.starts_with("fw.")) ++framework;
    ASSERT_EQ(list.size(), 3u);
    for (const auto& grant : list) {
      ASSERT_EQ(grant.windows.size(), 1u);
      EXPECT_EQ(grant.windows[0].source(), "main");
      EXPECT_TRUE(grant.webviews.empty());
      EXPECT_FALSE(grant.scope.has_value());
    }
    EXPECT_TRUE(list[0].origin.is_local());
    ASSERT_NE(list[1].origin.remote_pattern(), nullptr);
    EXPECT_EQ(list[1].origin.remote_pattern()->source(), std::string(pv::APP_ORIGIN) + "/*");
    ASSERT_NE(list[2].origin.remote_pattern(), nullptr);
    EXPECT_EQ(list[2].origin.remote_pattern()->source(), std::string(pv::OLD_ORIGIN) + "/*");
  }
  EXPECT_EQ(framework, 92u);
  EXPECT_TRUE(g.denied.empty());
  EXPECT_TRUE(g.command_scopes.empty());
  EXPECT_TRUE(g.global_scopes.empty());
  EXPECT_TRUE(g.has_own_manifest);
}

TEST(CommandGrantsTable, AllowedFollowsFromTheManifests) {
  const CommandGrants& g = grants();
  // Each core feature's default-set commands are granted, and nothing else of the feature.
  std::size_t expected = pv::PAGE_COMMANDS.size();
  for (const std::string_view key : pv::CORE_FEATURE_KEYS) {
    const auto& manifest = g.manifests.at(std::string(key));
    std::set<std::string> in_default(manifest.default_set->permissions.begin(),
                                     manifest.default_set->permissions.end());
    for (const auto& [id, permission] : manifest.permissions) {
      if (!id.starts_with("allow-")) continue;
      const std::string name = pv::fw::qualified_command_name(key, permission.allow[0]);
      EXPECT_EQ(g.allowed.contains(name), in_default.contains(id)) << name;
    }
    expected += in_default.size();
  }
  EXPECT_EQ(expected, 101u);
  // The facility's commands are declared but not granted.
  for (const auto& [id, permission] :
       g.manifests.at(std::string(pv::STARTUP_MANIFEST_KEY)).permissions) {
    for (const std::string& command : permission.allow) {
      EXPECT_FALSE(
          g.allowed.contains(pv::fw::qualified_command_name(pv::STARTUP_MANIFEST_KEY, command)));
    }
  }
}

TEST(CommandGrantsTable, GrantedWindowCommandsOnlyRead) {
  const CommandGrants& g = grants();
  std::size_t window = 0;
  for (const auto& [name, list] : g.allowed) {
    if (!name.starts_with("fw.window.")) continue;
    ++window;
    const std::string_view command = std::string_view(name).substr(10);
    const bool reads = command.starts_with("read_") || command.starts_with("query_") ||
                       command.starts_with("list_");
    EXPECT_TRUE(reads || command == "internal_flip_maximise") << name;
  }
  EXPECT_EQ(window, 28u);
  EXPECT_TRUE(g.manifests.at("fw.window").permissions.contains("allow-begin-move-drag"));
  EXPECT_FALSE(g.allowed.contains(pv::WINDOW_DRAG_COMMAND));
}

// ---------------------------------------------------------------------------------------------
// What the real grants admit and refuse, from pages at real addresses.

TEST(CommandGrantsAccess, StartPageAtTheLocalOrigin) {
  EXPECT_EQ(call("pv_start", "http://pinvale.localhost/"), AccessDecision::Allowed);
  EXPECT_EQ(call("pv_start", "http://pinvale.localhost/index.html"), AccessDecision::Allowed);
  EXPECT_EQ(call("pv_moved", "http://pinvale.localhost/"), AccessDecision::Allowed);
}

TEST(CommandGrantsAccess, OldAndAppOriginsAnyPath) {
  for (const std::string_view path : {"/", "/login", "/a/b/c?x=1#y", "/%E2%9C%93", ""}) {
    SCOPED_TRACE(std::string(path));
    EXPECT_EQ(call("pv_carry", old(path)), AccessDecision::Allowed);
    EXPECT_EQ(call("pv_take", app(path)), AccessDecision::Allowed);
    EXPECT_EQ(call("pv_hit", app(path)), AccessDecision::Allowed);
  }
  EXPECT_EQ(call("fw.window.read_title", app("/")), AccessDecision::Allowed);
  EXPECT_EQ(call("fw.event.subscribe", "http://pinvale.localhost/"), AccessDecision::Allowed);
}

TEST(CommandGrantsAccess, OtherOriginsAreRefused) {
  const std::string refused[] = {
      "http://" + std::string(pv::APP_HOST) + "/",  // plain http on the app host
      "http://" + std::string(pv::OLD_HOST) + "/",
      app(":8443/"),
      "https://evil.example/",
      "https://sub." + std::string(pv::APP_HOST) + "/",
      "https://" + std::string(pv::APP_HOST) + ".evil.example/",
      "https://" + std::string(pv::APP_HOST) + "@evil.example/",
      "https://pinvale.localhost/",
      "http://pinvale.localhost:8080/",
      "about:blank",
      "data:text/html,hi",
      "file:///C:/index.html",
  };
  for (const std::string& page : refused) {
    SCOPED_TRACE(page);
    EXPECT_EQ(call("pv_take", page), AccessDecision::NoGrantMatches);
    EXPECT_EQ(call("pv_start", page), AccessDecision::NoGrantMatches);
  }
  // The app's host with its last letter written full-width and a tab inside that letter's bytes:
  // the bytes are no letter, so the address is no page of the app and is refused.
  const std::string host(pv::APP_HOST);
  const char32_t wide = U'\xFF01' + static_cast<char32_t>(host.back() - '!');
  const std::string letter = {'\xEF', static_cast<char>(0x80 | ((wide >> 6) & 0x3F)),
                              static_cast<char>(0x80 | (wide & 0x3F))};
  const std::string prefix = "https://" + host.substr(0, host.size() - 1);
  const auto joined = pv::fw::parse_url(prefix + letter + "/");
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(joined->origin(), pv::APP_ORIGIN) << "the letter itself maps onto the app's host";
  const auto split = pv::fw::parse_url(prefix + letter.substr(0, 1) + "\t" + letter.substr(1) + "/");
  for (const char* command : {"pv_hit", "pv_take", "pv_carry"}) {
    EXPECT_EQ(pv::fw::check_command_access(
                  grants(), CallOrigin{command, "main", "main", split ? &*split : nullptr}),
              AccessDecision::NoGrantMatches)
        << command;
  }
  // An address that the framework could not parse matches no origin.
  EXPECT_EQ(pv::fw::check_command_access(grants(), CallOrigin{"pv_take", "main", "main", nullptr}),
            AccessDecision::NoGrantMatches);
}

TEST(CommandGrantsAccess, OnlyTheMainWindow) {
  for (const std::string_view window : {"Main", "main2", "MAIN", "", "mai", "other"}) {
    SCOPED_TRACE(std::string(window));
    EXPECT_EQ(call("pv_start", "http://pinvale.localhost/", window),
              AccessDecision::NoGrantMatches);
    EXPECT_EQ(call("pv_take", app("/"), window), AccessDecision::NoGrantMatches);
  }
}

TEST(CommandGrantsAccess, UnknownNamesAreNotGranted) {
  for (const std::string_view name : {"pv_unknown", "pv_", "PV_START", "pv_start ", "pv-start",
                                      "allow-pv-start", "fw.window", "fw.window.move_to"}) {
    SCOPED_TRACE(std::string(name));
    EXPECT_EQ(call(name, "http://pinvale.localhost/"), AccessDecision::NotGranted);
    EXPECT_EQ(call(name, app("/")), AccessDecision::NotGranted);
  }
}

TEST(CommandGrantsAccess, WindowDragAndStartupEntryRefusedEverywhere) {
  std::vector<std::string> commands = {std::string(pv::WINDOW_DRAG_COMMAND)};
  for (const auto& [id, permission] :
       grants().manifests.at(std::string(pv::STARTUP_MANIFEST_KEY)).permissions) {
    for (const std::string& command : permission.allow) {
      commands.push_back(pv::fw::qualified_command_name(pv::STARTUP_MANIFEST_KEY, command));
    }
  }
  ASSERT_EQ(commands.size(), 4u);
  const std::string pages[] = {"http://pinvale.localhost/", "pinvale://localhost/", app("/"),
                               old("/"), "https://evil.example/"};
  for (const std::string& command : commands) {
    for (const std::string& page : pages) {
      SCOPED_TRACE(command + " from " + page);
      EXPECT_EQ(call(command, page), AccessDecision::NotGranted);
    }
  }
}

}  // namespace
