// The permission manifests of this program, written as data, and the grants derived from them.
// The command names, permission identifiers and manifest keys of the framework's features are
// the framework's own words; what counts is each feature's commands and which of them its
// default set allows.

#include "app-config/grants.hpp"

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pv/hosts.hpp"

namespace pv {
namespace {

using fw::CommandGrant;
using fw::CommandGrants;
using fw::GrantOrigin;
using fw::Permission;
using fw::PermissionManifest;
using fw::PermissionSet;

// One command of a manifest, and whether the manifest's default set allows it.
struct CommandRow {
  std::string_view name;
  bool in_default_set;
};

constexpr bool D = true;   // in the default set
constexpr bool N = false;  // declared only

// ---------------------------------------------------------------------------------------------
// The core features. Granted window commands only read state, apart from the framework's
// internal maximise toggle; none moves, sizes, shows, hides, restyles or drags a window.

constexpr CommandRow kAppCommands[] = {
    {"name", D},
    {"version", D},
    {"identifier", D},
    {"bundle_kind", D},
    {"framework_version", D},
    {"add_listener", D},
    {"remove_listener", D},
    {"multi_window_support", D},
    {"show_all", N},
    {"hide_all", N},
    {"set_app_theme", N},
    {"set_dock_visible", N},
    {"list_data_stores", N},
    {"remove_data_store", N},
    {"default_icon", N},
    {"set_app_icon", N},
};

constexpr CommandRow kEventCommands[] = {
    {"subscribe", D},
    {"unsubscribe", D},
    {"publish", D},
    {"publish_to", D},
};

constexpr CommandRow kImageCommands[] = {
    {"make", D},        {"make_from_bytes", D}, {"make_from_file", D},
    {"read_pixels", D}, {"read_size", D},
};

constexpr CommandRow kMenuCommands[] = {
    {"create", D},
    {"append", D},
    {"prepend", D},
    {"insert", D},
    {"remove", D},
    {"remove_at", D},
    {"list_items", D},
    {"find_item", D},
    {"show_popup", D},
    {"use_for_app", D},
    {"use_for_window", D},
    {"remove_from_app", D},
    {"item_read_text", D},
    {"item_write_text", D},
    {"item_read_enabled", D},
    {"item_write_enabled", D},
    {"item_write_shortcut", D},
    {"check_read_checked", D},
    {"check_write_checked", D},
    {"icon_write_icon", D},
    {"submenu_use_for_window_list", D},
    {"submenu_use_for_help", D},
};

constexpr CommandRow kPathCommands[] = {
    {"resolve_folder", D}, {"resolve", D},      {"normalise", D},    {"join", D},
    {"folder_of", D},      {"extension_of", D}, {"base_name_of", D}, {"is_absolute", D},
};

constexpr CommandRow kResourceCommands[] = {
    {"close", D},
};

constexpr CommandRow kTrayCommands[] = {
    {"create", D},
    {"find", D},
    {"remove", D},
    {"remove_by_id", D},
    {"set_icon", D},
    {"set_menu", D},
    {"set_tooltip", D},
    {"set_title", D},
    {"set_visible", D},
    {"set_scratch_folder", D},
    {"set_icon_as_template", D},
    {"set_left_click_menu", D},
};

constexpr CommandRow kWebviewCommands[] = {
    {"list_all", D},
    {"read_position", D},
    {"read_size", D},
    {"internal_flip_inspector", D},
    {"create", N},
    {"create_with_window", N},
    {"close", N},
    {"move_to", N},
    {"resize_to", N},
    {"focus", N},
    {"show", N},
    {"hide", N},
    {"set_zoom", N},
    {"reparent", N},
    {"clear_browsing_data", N},
    {"set_background", N},
    {"print", N},
    {"set_auto_resize", N},
};

constexpr CommandRow kWindowCommands[] = {
    // Granted: 27 that only read window or monitor state, and the internal maximise toggle.
    {"list_all", D},
    {"read_scale", D},
    {"read_client_position", D},
    {"read_frame_position", D},
    {"read_client_size", D},
    {"read_frame_size", D},
    {"query_fullscreen", D},
    {"query_minimised", D},
    {"query_maximised", D},
    {"query_focused", D},
    {"query_framed", D},
    {"query_resizable", D},
    {"query_maximisable", D},
    {"query_minimisable", D},
    {"query_closable", D},
    {"query_visible", D},
    {"query_enabled", D},
    {"query_topmost", D},
    {"query_taskbar_hidden", D},
    {"query_content_protected", D},
    {"read_title", D},
    {"read_theme", D},
    {"read_current_monitor", D},
    {"read_primary_monitor", D},
    {"read_monitor_at_point", D},
    {"list_monitors", D},
    {"read_pointer_position", D},
    {"internal_flip_maximise", D},
    // Declared only: everything that changes a window.
    {"create", N},
    {"close", N},
    {"destroy", N},
    {"move_to", N},
    {"resize_to", N},
    {"show", N},
    {"hide", N},
    {"minimise", N},
    {"unminimise", N},
    {"maximise", N},
    {"unmaximise", N},
    {"flip_maximise", N},
    {"focus", N},
    {"centre", N},
    {"begin_move_drag", N},
    {"begin_resize_drag", N},
    {"set_title", N},
    {"set_framed", N},
    {"set_shadow", N},
    {"set_resizable", N},
    {"set_maximisable", N},
    {"set_minimisable", N},
    {"set_closable", N},
    {"set_topmost", N},
    {"set_bottommost", N},
    {"set_fullscreen", N},
    {"set_min_size", N},
    {"set_max_size", N},
    {"set_size_limits", N},
    {"set_pointer_passthrough", N},
    {"set_pointer_grab", N},
    {"set_pointer_visible", N},
    {"set_pointer_icon", N},
    {"set_pointer_position", N},
    {"set_icon", N},
    {"set_taskbar_hidden", N},
    {"set_enabled", N},
    {"set_focusable", N},
    {"set_theme", N},
    {"set_progress", N},
    {"set_badge_count", N},
    {"set_badge_label", N},
    {"set_overlay_icon", N},
    {"set_background_colour", N},
    {"set_content_protected", N},
    {"set_on_all_workspaces", N},
    {"request_attention", N},
    {"set_title_bar_style", N},
    {"set_frame_effects", N},
    {"set_simple_fullscreen", N},
    {"set_ime_position", N},
};

struct FeatureTable {
  std::string_view key;
  std::span<const CommandRow> commands;
};

// In the order of the umbrella's default set: paths, events, windows, web views, application,
// images, resources, menus, tray.
const FeatureTable kCoreFeatures[] = {
    {CORE_FEATURE_KEYS[0], kPathCommands},     {CORE_FEATURE_KEYS[1], kEventCommands},
    {CORE_FEATURE_KEYS[2], kWindowCommands},   {CORE_FEATURE_KEYS[3], kWebviewCommands},
    {CORE_FEATURE_KEYS[4], kAppCommands},      {CORE_FEATURE_KEYS[5], kImageCommands},
    {CORE_FEATURE_KEYS[6], kResourceCommands}, {CORE_FEATURE_KEYS[7], kMenuCommands},
    {CORE_FEATURE_KEYS[8], kTrayCommands},
};

// The start-with-Windows facility: turn on, turn off, query. Its default set is not granted.
constexpr CommandRow kStartupCommands[] = {
    {"turn_on", D},
    {"turn_off", D},
    {"query", D},
};

// ---------------------------------------------------------------------------------------------

// "allow-" / "deny-" followed by the command name with "_" written as "-".
std::string permission_id(std::string_view verb, std::string_view command) {
  std::string id(verb);
  id += '-';
  for (const char c : command) id.push_back(c == '_' ? '-' : c);
  return id;
}

std::string reference(std::string_view manifest_key, std::string_view identifier) {
  std::string ref(manifest_key);
  ref += fw::PERMISSION_REF_JOIN;
  ref += identifier;
  return ref;
}

// One allow and one deny permission per command; the default set names the allow permissions
// of the rows marked for it, in table order.
PermissionManifest feature_manifest(std::span<const CommandRow> commands, bool with_default) {
  PermissionManifest manifest;
  PermissionSet defaults{std::string(fw::DEFAULT_SET_ID), "", {}};
  for (const CommandRow& row : commands) {
    Permission allow{permission_id("allow", row.name), {std::string(row.name)}, {}};
    Permission deny{permission_id("deny", row.name), {}, {std::string(row.name)}};
    if (row.in_default_set) defaults.permissions.push_back(allow.identifier);
    manifest.permissions.emplace(allow.identifier, std::move(allow));
    manifest.permissions.emplace(deny.identifier, std::move(deny));
  }
  if (with_default) manifest.default_set = std::move(defaults);
  return manifest;
}

std::vector<CommandRow> page_command_rows() {
  std::vector<CommandRow> rows;
  for (const std::string_view name : PAGE_COMMANDS) rows.push_back({name, N});
  return rows;
}

fw::TextMap<PermissionManifest> build_manifests() {
  fw::TextMap<PermissionManifest> manifests;
  // The program's own: nine allow and nine deny permissions, no default set.
  manifests.emplace(fw::APP_MANIFEST_KEY, feature_manifest(page_command_rows(), false));
  manifests.emplace(STARTUP_MANIFEST_KEY, feature_manifest(kStartupCommands, true));
  PermissionManifest umbrella;
  umbrella.default_set = PermissionSet{std::string(fw::DEFAULT_SET_ID), "", {}};
  for (const FeatureTable& feature : kCoreFeatures) {
    manifests.emplace(feature.key, feature_manifest(feature.commands, true));
    umbrella.default_set->permissions.push_back(reference(feature.key, fw::DEFAULT_SET_ID));
  }
  manifests.emplace(CORE_MANIFEST_KEY, std::move(umbrella));
  return manifests;
}

// What the program grants to its window: its own nine allow permissions and the umbrella's
// default set.
std::vector<std::string> granted_permissions() {
  std::vector<std::string> granted;
  for (const std::string_view name : PAGE_COMMANDS) granted.push_back(permission_id("allow", name));
  granted.push_back(reference(CORE_MANIFEST_KEY, fw::DEFAULT_SET_ID));
  return granted;
}

}  // namespace

std::expected<fw::CommandGrants, std::string> build_command_grants() {
  CommandGrants grants;
  grants.manifests = build_manifests();
  grants.has_own_manifest = true;

  auto window = fw::compile_window_pattern(GRANTED_WINDOW);
  if (!window) return std::unexpected(window.error());
  std::vector<GrantOrigin> origins;
  origins.push_back(GrantOrigin::local());
  for (const std::string_view origin : {APP_ORIGIN, OLD_ORIGIN}) {
    auto pattern = fw::compile_url_pattern(std::string(origin) + "/*");
    if (!pattern) return std::unexpected(pattern.error());
    origins.push_back(GrantOrigin::remote(std::move(*pattern)));
  }

  auto resolved = fw::resolve_permissions(grants.manifests, granted_permissions());
  if (!resolved) return std::unexpected(resolved.error());
  for (const std::string& command : resolved->allowed) {
    std::vector<CommandGrant> list;
    for (const GrantOrigin& origin : origins) {
      list.push_back(CommandGrant{{*window}, {}, origin, std::nullopt});
    }
    grants.allowed.emplace(command, std::move(list));
  }
  for (const std::string& command : resolved->denied) {
    std::vector<CommandGrant> list;
    for (const GrantOrigin& origin : origins) {
      list.push_back(CommandGrant{{*window}, {}, origin, std::nullopt});
    }
    grants.denied.emplace(command, std::move(list));
  }
  return grants;
}

}  // namespace pv
