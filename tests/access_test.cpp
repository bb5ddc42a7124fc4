// The framework's access check of page commands, on small hand-built grants, and the resolution
// of permission manifests.

#include "platform/framework/access.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using pv::fw::AccessDecision;
using pv::fw::CallOrigin;
using pv::fw::check_command_access;
using pv::fw::CommandGrant;
using pv::fw::CommandGrants;
using pv::fw::GrantOrigin;
using pv::fw::Url;

// Compiles a window or web-view label pattern, and a text that fails to compile is reported as a
// failure at the calling test.
pv::fw::WindowPattern glob(std::string_view text) {
  auto p = pv::fw::compile_window_pattern(text);
  EXPECT_TRUE(p.has_value());
  return *p;
}

GrantOrigin remote(std::string_view pattern) {
  auto p = pv::fw::compile_url_pattern(pattern);
  // The parser's error text goes into the failure message, so a mistyped pattern in sample_grants
  // shows why it was refused.
  EXPECT_TRUE(p.has_value()) << p.error();
  return GrantOrigin::remote(*p);
}

CommandGrant grant(std::vector<std::string_view> windows, std::vector<std::string_view> webviews,
                   GrantOrigin origin) {
  // Starts with empty window and web-view lists, the given origin and no value in the last field.
  // Only the lists filled below decide which labels the grant covers.
  CommandGrant g{{}, {}, std::move(origin), std::nullopt};
  // As the tests below show, a call fits a grant when its window fits one of the window patterns
  // or its web view fits one of the web-view patterns. So "by_webview", which has no window
  // patterns, is matched through its web view alone.
  for (const auto w : windows) g.windows.push_back(glob(w));
  for (const auto w : webviews) g.webviews.push_back(glob(w));
  return g;
}

Url url(std::string_view text) {
  auto u = pv::fw::parse_url(text);
  EXPECT_TRUE(u.has_value()) << text;
  return *u;
}

// A null page stands for a page address that could not be parsed.
// UnparsedPageAddressMatchesNothing relies on that.
AccessDecision check(const CommandGrants& grants, std::string_view command, std::string_view window,
                     std::string_view webview, const Url* page) {
  return check_command_access(grants, CallOrigin{command, window, webview, page});
}

// "open": window "main" from the local origin and from https://a.example.
// "local_only": window "main" from the local origin.
// "remote_only": window "main" from https://a.example.
// "by_webview": any window, web views "view-*", from https://a.example.
// "blocked": allowed from both, denied from https://b.example (and allowed from there too).
// "blocked_local": allowed locally and denied locally.
CommandGrants sample_grants() {
  // The comment above gives the intent of each entry. "loopback" and the has_own_manifest flag are
  // the extra pieces that later tests depend on.
  CommandGrants g;
  g.allowed["open"].push_back(grant({"main"}, {}, GrantOrigin::local()));
  g.allowed["open"].push_back(grant({"main"}, {}, remote("https://a.example/*")));
  g.allowed["local_only"].push_back(grant({"main"}, {}, GrantOrigin::local()));
  g.allowed["remote_only"].push_back(grant({"main"}, {}, remote("https://a.example/*")));
  g.allowed["by_webview"].push_back(grant({}, {"view-*"}, remote("https://a.example/*")));
  g.allowed["blocked"].push_back(grant({"main"}, {}, GrantOrigin::local()));
  g.allowed["blocked"].push_back(grant({"main"}, {}, remote("https://a.example/*")));
  g.allowed["blocked"].push_back(grant({"main"}, {}, remote("https://b.example/*")));
  // This deny grant names window "other", yet DeniedWins expects it to deny a "main" call from
  // b.example. Deny grants are therefore matched here by origin, not by window.
  g.denied["blocked"].push_back(grant({"other"}, {}, remote("https://b.example/*")));
  g.allowed["blocked_local"].push_back(grant({"main"}, {}, GrantOrigin::local()));
  g.denied["blocked_local"].push_back(grant({"main"}, {}, GrantOrigin::local()));
  // A remote pattern written over the local address. LocalAndRemoteOrigins uses it to show that a
  // Remote grant never matches a page served from the local origin.
  g.allowed["loopback"].push_back(grant({"main"}, {}, remote("http://pinvale.localhost/*")));
  // With the application's own manifest present, application commands such as pv_start are checked
  // too (see WhichCallsAreTested).
  g.has_own_manifest = true;
  return g;
}

// The local origin is accepted in two spellings, the http host form and the custom-scheme form.
// Query and fragment in the remote address do not affect matching.
TEST(AccessCheck, LocalAndRemoteOrigins) {
  const CommandGrants g = sample_grants();
  const Url local = url("http://pinvale.localhost/index.html");
  const Url scheme_local = url("pinvale://localhost/index.html");
  const Url a = url("https://a.example/some/page?x#y");
  const Url other = url("https://c.example/");
  const Url https_local = url("https://pinvale.localhost/");
  const Url local_port = url("http://pinvale.localhost:8080/");

  EXPECT_EQ(check(g, "open", "main", "main", &local), AccessDecision::Allowed);
  EXPECT_EQ(check(g, "open", "main", "main", &scheme_local), AccessDecision::Allowed);
  EXPECT_EQ(check(g, "open", "main", "main", &a), AccessDecision::Allowed);
  // The command exists but no grant fits c.example, so the result is NoGrantMatches. NotGranted is
  // kept for names with no allow entry at all.
  EXPECT_EQ(check(g, "open", "main", "main", &other), AccessDecision::NoGrantMatches);

  EXPECT_EQ(check(g, "local_only", "main", "main", &local), AccessDecision::Allowed);
  EXPECT_EQ(check(g, "local_only", "main", "main", &a), AccessDecision::NoGrantMatches);
  // Not the local origin: https, or another port.
  EXPECT_EQ(check(g, "local_only", "main", "main", &https_local), AccessDecision::NoGrantMatches);
  EXPECT_EQ(check(g, "local_only", "main", "main", &local_port), AccessDecision::NoGrantMatches);

  EXPECT_EQ(check(g, "remote_only", "main", "main", &a), AccessDecision::Allowed);
  EXPECT_EQ(check(g, "remote_only", "main", "main", &local), AccessDecision::NoGrantMatches);

  // A Remote grant matches only remote calls, even when its pattern would fit the local page.
  EXPECT_EQ(check(g, "loopback", "main", "main", &local), AccessDecision::NoGrantMatches);
}

// Without a parsed address, neither a local nor a remote grant can match, even though the command
// and window fit.
TEST(AccessCheck, UnparsedPageAddressMatchesNothing) {
  const CommandGrants g = sample_grants();
  EXPECT_EQ(check(g, "open", "main", "main", nullptr), AccessDecision::NoGrantMatches);
  EXPECT_EQ(check(g, "local_only", "main", "main", nullptr), AccessDecision::NoGrantMatches);
}

TEST(AccessCheck, MissingNameIsRefused) {
  const CommandGrants g = sample_grants();
  const Url local = url("http://pinvale.localhost/");
  EXPECT_EQ(check(g, "nope", "main", "main", &local), AccessDecision::NotGranted);
  EXPECT_EQ(check(g, "", "main", "main", &local), AccessDecision::NotGranted);
  // Whole names, byte for byte: no prefix, no case folding, no trailing bytes.
  EXPECT_EQ(check(g, "ope", "main", "main", &local), AccessDecision::NotGranted);
  EXPECT_EQ(check(g, "open ", "main", "main", &local), AccessDecision::NotGranted);
  EXPECT_EQ(check(g, "OPEN", "main", "main", &local), AccessDecision::NotGranted);
  // Five bytes with a trailing NUL. It must not compare equal to the four-byte "open", which shows
  // names are compared by full length and not as C strings.
  EXPECT_EQ(check(g, std::string_view("open\0", 5), "main", "main", &local),
            AccessDecision::NotGranted);
}

TEST(AccessCheck, WindowMustMatch) {
  const CommandGrants g = sample_grants();
  const Url local = url("http://pinvale.localhost/");
  // "open" lists only window patterns, so the web-view label plays no part once the window "main"
  // fits.
  EXPECT_EQ(check(g, "open", "main", "whatever", &local), AccessDecision::Allowed);
  EXPECT_EQ(check(g, "open", "Main", "main", &local), AccessDecision::NoGrantMatches);
  EXPECT_EQ(check(g, "open", "main2", "main", &local), AccessDecision::NoGrantMatches);
  EXPECT_EQ(check(g, "open", "", "main", &local), AccessDecision::NoGrantMatches);
  // The web-view label does not stand in for a window label.
  EXPECT_EQ(check(g, "open", "other", "main", &local), AccessDecision::NoGrantMatches);
}

TEST(AccessCheck, WebviewPatternMatch) {
  const CommandGrants g = sample_grants();
  const Url a = url("https://a.example/");
  const Url other = url("https://c.example/");
  EXPECT_EQ(check(g, "by_webview", "anything", "view-1", &a), AccessDecision::Allowed);
  // The star in "view-*" also matches an empty rest, so "view-" itself fits.
  EXPECT_EQ(check(g, "by_webview", "main", "view-", &a), AccessDecision::Allowed);
  EXPECT_EQ(check(g, "by_webview", "main", "main", &a), AccessDecision::NoGrantMatches);
  EXPECT_EQ(check(g, "by_webview", "anything", "view-1", &other), AccessDecision::NoGrantMatches);
}

TEST(AccessCheck, DeniedWins) {
  const CommandGrants g = sample_grants();
  const Url local = url("http://pinvale.localhost/");
  const Url a = url("https://a.example/");
  const Url b = url("https://b.example/x");
  // Denied from b.example (by origin alone: the deny grant names another window).
  EXPECT_EQ(check(g, "blocked", "main", "main", &b), AccessDecision::Denied);
  // Not denied from elsewhere: the allow grants decide.
  EXPECT_EQ(check(g, "blocked", "main", "main", &a), AccessDecision::Allowed);
  EXPECT_EQ(check(g, "blocked", "main", "main", &local), AccessDecision::Allowed);
  // The same local grant sits in both lists, and the deny decides. A deny match is checked before
  // any allow match can count.
  EXPECT_EQ(check(g, "blocked_local", "main", "main", &local), AccessDecision::Denied);
}

// Only Allowed counts as allowed. The three refusals are told apart only by the enum value.
TEST(AccessCheck, DecisionHelpersAndErrorText) {
  EXPECT_TRUE(pv::fw::is_allowed(AccessDecision::Allowed));
  EXPECT_FALSE(pv::fw::is_allowed(AccessDecision::Denied));
  EXPECT_FALSE(pv::fw::is_allowed(AccessDecision::NotGranted));
  EXPECT_FALSE(pv::fw::is_allowed(AccessDecision::NoGrantMatches));
  const std::string text = pv::fw::not_allowed_error("pv_take");
  EXPECT_NE(text.find("pv_take"), std::string::npos);
  EXPECT_NE(text.find("not allowed"), std::string::npos);
  EXPECT_NE(text.find("access-control list"), std::string::npos);
}

// The channel command is never checked. The dotted framework command is always checked. An
// application command is checked only while has_own_manifest is set.
TEST(AccessCheck, WhichCallsAreTested) {
  CommandGrants g;
  g.has_own_manifest = true;
  EXPECT_TRUE(pv::fw::requires_access_check(g, "pv_start"));
  EXPECT_TRUE(pv::fw::requires_access_check(g, "fw.window.read_title"));
  EXPECT_FALSE(pv::fw::requires_access_check(g, pv::fw::CHANNEL_COMMAND));
  g.has_own_manifest = false;
  EXPECT_FALSE(pv::fw::requires_access_check(g, "pv_start"));
  EXPECT_TRUE(pv::fw::requires_access_check(g, "fw.window.read_title"));
}

// ---------------------------------------------------------------------------------------------
// Resolution of permission references.

pv::fw::PermissionManifest manifest_with(std::vector<std::string> commands, bool defaults) {
  // For each command c, this adds permissions "allow-c" (allowing c) and "deny-c" (denying c).
  // Only the allow entries go into the default set.
  pv::fw::PermissionManifest m;
  pv::fw::PermissionSet set{std::string(pv::fw::DEFAULT_SET_ID), "", {}};
  for (const auto& c : commands) {
    std::string allow = "allow-" + c;
    std::string deny = "deny-" + c;
    m.permissions[allow] = {allow, {c}, {}};
    m.permissions[deny] = {deny, {}, {c}};
    set.permissions.push_back(allow);
  }
  // With defaults false, as for the application's manifest, there is no default set, so a bare
  // "default" reference cannot resolve.
  if (defaults) m.default_set = set;
  return m;
}

TEST(AccessCheck, ResolvePermissions) {
  pv::fw::TextMap<pv::fw::PermissionManifest> manifests;
  manifests[std::string(pv::fw::APP_MANIFEST_KEY)] = manifest_with({"go", "stop"}, false);
  manifests["feat"] = manifest_with({"one", "two"}, true);
  // A named set can mix allow and deny permissions of one manifest.
  manifests["feat"].permission_sets["pair"] = {"pair", "", {"allow-one", "deny-two"}};
  pv::fw::PermissionManifest umbrella;
  // Set entries refer to other manifests as "key/id". Here "top/default" leads on to
  // "feat/default".
  umbrella.default_set = pv::fw::PermissionSet{"default", "", {"feat/default"}};
  manifests["top"] = umbrella;

  // "allow-go" has no prefix, so it resolves in the application's manifest and stays unqualified
  // as "go". "top/default" goes through "feat/default" to allow-one and allow-two, which come out
  // qualified as "feat.one" and "feat.two".
  auto r = pv::fw::resolve_permissions(manifests, {"allow-go", "top/default"});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->allowed, (std::vector<std::string>{"go", "feat.one", "feat.two"}));
  EXPECT_TRUE(r->denied.empty());

  // "feat.one" is reached twice, through "feat/pair" and through "feat/allow-one", yet appears
  // once. "feat/pair" also contributes the deny of "feat.two", and "deny-stop" denies "stop".
  r = pv::fw::resolve_permissions(manifests, {"feat/pair", "deny-stop", "feat/allow-one"});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->allowed, (std::vector<std::string>{"feat.one"}));  // once
  EXPECT_EQ(r->denied, (std::vector<std::string>{"feat.two", "stop"}));

  // Each unknown piece is an error rather than being skipped: an unknown permission, an unknown
  // manifest key, and an unknown set in a known manifest.
  EXPECT_FALSE(pv::fw::resolve_permissions(manifests, {"allow-nothing"}).has_value());
  EXPECT_FALSE(pv::fw::resolve_permissions(manifests, {"nowhere/default"}).has_value());
  EXPECT_FALSE(pv::fw::resolve_permissions(manifests, {"feat/none"}).has_value());
  // The application's manifest has no default set.
  EXPECT_FALSE(pv::fw::resolve_permissions(manifests, {"default"}).has_value());

  // A cycle of sets is an error, not a hang.
  manifests["loop"].permission_sets["a"] = {"a", "", {"b"}};
  // Sets "a" and "b" refer to each other, so expanding them would never end unless the cycle is
  // detected.
  manifests["loop"].permission_sets["b"] = {"b", "", {"a"}};
  EXPECT_FALSE(pv::fw::resolve_permissions(manifests, {"loop/a"}).has_value());

  // A command name with the join character in it would be ambiguous.
  manifests["bad"] = manifest_with({"x.y"}, true);
  // Qualified names join key and command with a dot. "bad" plus "x.y" would give "bad.x.y", which
  // could also be read as key "bad.x" and command "y", so resolution refuses it.
  EXPECT_FALSE(pv::fw::resolve_permissions(manifests, {"bad/default"}).has_value());
}

TEST(AccessCheck, QualifiedNames) {
  // The application's own manifest key gives the bare command name. Any other key is joined to the
  // command with a dot.
  EXPECT_EQ(pv::fw::qualified_command_name(pv::fw::APP_MANIFEST_KEY, "pv_hit"), "pv_hit");
  EXPECT_EQ(pv::fw::qualified_command_name("fw.window", "read_title"), "fw.window.read_title");
}

}  // namespace
