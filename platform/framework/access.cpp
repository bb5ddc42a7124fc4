// The access check of the command bridge and the resolution of permission manifests.

#include "platform/framework/access.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace pv::fw {
namespace {

bool labels_match(const CommandGrant& grant, const CallOrigin& call) {
  for (const WindowPattern& pattern : grant.windows) {
    if (pattern.matches(call.window)) return true;
  }
  for (const WindowPattern& pattern : grant.webviews) {
    if (pattern.matches(call.webview)) return true;
  }
  return false;
}

bool origin_matches(const GrantOrigin& origin, const CallOrigin& call, bool local) {
  if (origin.is_local()) return local;
  if (local || call.page == nullptr) return false;
  return origin.remote_pattern()->test(*call.page);
}

struct Resolver {
  const TextMap<PermissionManifest>& manifests;
  ResolvedCommands result;
  std::set<std::string, std::less<>> seen_allowed;
  std::set<std::string, std::less<>> seen_denied;

  static constexpr int kMaxDepth = 16;

  std::expected<void, std::string> add_commands(std::string_view key,
                                                const std::vector<std::string>& commands,
                                                std::vector<std::string>& out,
                                                std::set<std::string, std::less<>>& seen) {
    for (const std::string& command : commands) {
      if (command.empty() || command.find(COMMAND_NAME_JOIN) != std::string::npos) {
        return std::unexpected("manifest \"" + std::string(key) + "\": invalid command name \"" +
                               command + "\"");
      }
      std::string name = qualified_command_name(key, command);
      if (seen.insert(name).second) out.push_back(std::move(name));
    }
    return {};
  }

  // `reference` is read in the context of manifest `context`.
  std::expected<void, std::string> expand(std::string_view context, std::string_view reference,
                                          int depth) {
    if (depth > kMaxDepth) {
      return std::unexpected("permission sets nested too deeply (or in a cycle) at \"" +
                             std::string(reference) + "\"");
    }
    std::string_view key = context;
    std::string_view identifier = reference;
    if (const auto at = reference.find(PERMISSION_REF_JOIN); at != std::string_view::npos) {
      key = reference.substr(0, at);
      identifier = reference.substr(at + 1);
    }
    const auto manifest = manifests.find(key);
    if (manifest == manifests.end()) {
      return std::unexpected("permission \"" + std::string(reference) +
                             "\" names an unknown manifest \"" + std::string(key) + "\"");
    }
    const PermissionManifest& m = manifest->second;
    if (const auto p = m.permissions.find(identifier); p != m.permissions.end()) {
      if (auto r = add_commands(key, p->second.allow, result.allowed, seen_allowed); !r) return r;
      return add_commands(key, p->second.deny, result.denied, seen_denied);
    }
    const PermissionSet* set = nullptr;
    if (const auto s = m.permission_sets.find(identifier); s != m.permission_sets.end()) {
      set = &s->second;
    } else if (identifier == DEFAULT_SET_ID && m.default_set) {
      set = &*m.default_set;
    }
    if (set == nullptr) {
      return std::unexpected("unknown permission \"" + std::string(identifier) +
                             "\" in manifest \"" + std::string(key) + "\"");
    }
    for (const std::string& member : set->permissions) {
      if (auto r = expand(key, member, depth + 1); !r) return r;
    }
    return {};
  }
};

}  // namespace

AccessDecision check_command_access(const CommandGrants& grants, const CallOrigin& call) {
  const bool local = call.page != nullptr && is_local_origin(*call.page);
  if (!grants.denied.empty()) {
    if (const auto it = grants.denied.find(call.command); it != grants.denied.end()) {
      for (const CommandGrant& grant : it->second) {
        if (origin_matches(grant.origin, call, local)) return AccessDecision::Denied;
      }
    }
  }
  const auto it = grants.allowed.find(call.command);
  if (it == grants.allowed.end()) return AccessDecision::NotGranted;
  for (const CommandGrant& grant : it->second) {
    if (labels_match(grant, call) && origin_matches(grant.origin, call, local)) {
      return AccessDecision::Allowed;
    }
  }
  return AccessDecision::NoGrantMatches;
}

bool requires_access_check(const CommandGrants& grants, std::string_view command) {
  if (command == CHANNEL_COMMAND) return false;
  const bool own = command.find(COMMAND_NAME_JOIN) == std::string_view::npos;
  return !own || grants.has_own_manifest;
}

std::string not_allowed_error(std::string_view command) {
  return "command \"" + std::string(command) + "\" is not allowed by the access-control list";
}

std::string qualified_command_name(std::string_view manifest_key, std::string_view command) {
  if (manifest_key == APP_MANIFEST_KEY) return std::string(command);
  std::string name;
  name.reserve(manifest_key.size() + 1 + command.size());
  name += manifest_key;
  name += COMMAND_NAME_JOIN;
  name += command;
  return name;
}

std::expected<ResolvedCommands, std::string> resolve_permissions(
    const TextMap<PermissionManifest>& manifests, const std::vector<std::string>& granted) {
  Resolver resolver{manifests, {}, {}, {}};
  for (const std::string& reference : granted) {
    if (auto r = resolver.expand(APP_MANIFEST_KEY, reference, 0); !r) {
      return std::unexpected(r.error());
    }
  }
  return std::move(resolver.result);
}

}  // namespace pv::fw
