#pragma once
// The command bridge's access control: the grant tables that the application context carries
// (`CommandGrants`), how permission manifests resolve into granted command names, and the test
// that the bridge runs for every page call before any handler sees it (`check_command_access`).
//
// The framework's words:
// - Commands of the application's own manifest (key APP_MANIFEST_KEY) are named by their bare
//   names ("pv_start"); every other command is "<manifest key>.<command>" ("fw.window.title").
// - A permission reference is "<manifest key>/<identifier>", or a bare identifier, which names
//   the manifest the reference is written in (at the top level: the application's manifest).
//   An identifier names a permission, a permission set of that manifest, or DEFAULT_SET_ID, its
//   default set.
// - A local call is one from a page on the framework's local origin (see `is_local_origin` in
//   url.hpp: "http://pinvale.localhost", or the "pinvale" asset scheme).

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/framework/glob.hpp"
#include "platform/framework/url.hpp"
#include "platform/framework/url_pattern.hpp"

namespace pv::fw {

// Maps keyed by text, ordered by the bytes of their keys; found by std::string_view too.
template <class V>
using TextMap = std::map<std::string, V, std::less<>>;

inline constexpr std::string_view APP_MANIFEST_KEY = "@app";  // the application's own manifest
inline constexpr std::string_view DEFAULT_SET_ID = "default";
inline constexpr char COMMAND_NAME_JOIN = '.';
inline constexpr char PERMISSION_REF_JOIN = '/';
// The framework's internal command that hands channel data over to the page: the bridge lets it
// through without a test.
inline constexpr std::string_view CHANNEL_COMMAND = "fw.channel.fetch";

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;  // command names, as the manifest declares them
  std::vector<std::string> deny;
  bool operator==(const Permission&) const = default;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // permission references, in the order given
  bool operator==(const PermissionSet&) const = default;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  TextMap<Permission> permissions;
  TextMap<PermissionSet> permission_sets;
  bool operator==(const PermissionManifest&) const = default;
};

// Scope data: the minimal form of a grant's or a manifest's scope (entries that a command may
// check its arguments against). This program has none.
struct ScopeData {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  bool operator==(const ScopeData&) const = default;
};
using ScopeKey = std::uint64_t;

struct GrantOrigin {
  struct Local {};  // a page at the application's local origin
  struct Remote {   // a page whose address matches the pattern
    UrlPattern pattern;
  };
  std::variant<Local, Remote> value;

  static GrantOrigin local() { return GrantOrigin{Local{}}; }
  static GrantOrigin remote(UrlPattern pattern) { return GrantOrigin{Remote{std::move(pattern)}}; }
  bool is_local() const { return std::holds_alternative<Local>(value); }
  // The pattern of a Remote origin; null for Local.
  const UrlPattern* remote_pattern() const {
    const auto* remote = std::get_if<Remote>(&value);
    return remote ? &remote->pattern : nullptr;
  }
};

// One way in which a command may be called.
struct CommandGrant {
  std::vector<WindowPattern> windows;   // calling window labels
  std::vector<WindowPattern> webviews;  // calling web-view labels
  GrantOrigin origin;
  std::optional<ScopeKey> scope;  // a key of CommandGrants::command_scopes
};

struct CommandGrants {
  TextMap<PermissionManifest> manifests;
  TextMap<std::vector<CommandGrant>> allowed;  // command name -> its grants
  TextMap<std::vector<CommandGrant>> denied;
  std::map<ScopeKey, ScopeData> command_scopes;
  TextMap<ScopeData> global_scopes;  // manifest key -> scope data
  bool has_own_manifest = false;
};

// A page's call as the bridge knows it. Non-owning: the referenced text and URL outlive the test.
struct CallOrigin {
  std::string_view command;
  std::string_view window;    // label of the window that holds the calling web view
  std::string_view webview;   // label of the calling web view
  const Url* page = nullptr;  // the calling page's address; null when it could not be parsed
};

enum class AccessDecision : std::uint8_t {
  Allowed,
  Denied,          // step 2: a grant of `denied` covers the call's origin
  NotGranted,      // step 3: the name is not a key of `allowed`
  NoGrantMatches,  // step 5: no grant of the command covers the call
};

constexpr bool is_allowed(AccessDecision decision) {
  return decision == AccessDecision::Allowed;
}

// The framework's test of one page call:
// 1. the call is local when its page lies on the local origin, else remote with its address
//    (an address that did not parse is remote and matches no URL pattern);
// 2. refused when `denied` holds the name and the origin of one of its grants matches;
// 3. refused when `allowed` does not hold the whole name (byte for byte);
// 4/5. allowed when a grant matches: its origin matches (Local: a local call; Remote: a remote
//    call whose address matches the pattern) and the window label matches one of its window
//    patterns or the web-view label one of its web-view patterns; else refused.
// Costs one ordered-map lookup and at most a pattern test per grant; no allocation.
AccessDecision check_command_access(const CommandGrants& grants, const CallOrigin& call);

// Whether the bridge tests a call of `command` at all: not the internal channel command, and the
// application's own (bare-named) commands only when the grants have the application's manifest.
bool requires_access_check(const CommandGrants& grants, std::string_view command);

// The rejection text of a refused call: names the command and says that the access-control
// list does not allow it.
std::string not_allowed_error(std::string_view command);

// "<manifest key>.<command>", or the bare command for the application's manifest.
std::string qualified_command_name(std::string_view manifest_key, std::string_view command);

// The commands that a list of granted permission references allows and denies, qualified, each
// once, in the order in which the expansion first meets them.
struct ResolvedCommands {
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
};
// Errors: a reference to a manifest, permission or set that does not exist, a command name with
// the join character in it, or permission sets nested deeper than 16 levels (or in a cycle).
std::expected<ResolvedCommands, std::string> resolve_permissions(
    const TextMap<PermissionManifest>& manifests, const std::vector<std::string>& granted);

}  // namespace pv::fw
