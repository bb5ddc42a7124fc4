#pragma once
// The command grants of this program: the twelve permission manifests, and the
// grants that follow from them — the nine page commands and the framework's default core
// commands, each for the window "main" from the local origin, the web app's origin and its old
// origin (https only), in that order. Nothing denied, no scopes.

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "platform/framework/access.hpp"

namespace pv {

// The page commands, in the order of the program's manifest.
inline constexpr std::array<std::string_view, 9> PAGE_COMMANDS = {
    "pv_carry", "pv_drag",   "pv_edit",  "pv_hit",  "pv_lang",
    "pv_moved", "pv_resize", "pv_start", "pv_take",
};

// Manifest keys (the framework's words).
inline constexpr std::string_view CORE_MANIFEST_KEY = "fw";  // the umbrella of the core features
inline constexpr std::string_view STARTUP_MANIFEST_KEY = "startup-entry";
// The core features, in the order of the umbrella's default set.
inline constexpr std::array<std::string_view, 9> CORE_FEATURE_KEYS = {
    "fw.path",  "fw.event",    "fw.window", "fw.webview", "fw.app",
    "fw.image", "fw.resource", "fw.menu",   "fw.tray",
};

// The framework's command that starts a native move drag of a window: declared, never granted.
inline constexpr std::string_view WINDOW_DRAG_COMMAND = "fw.window.begin_move_drag";

// The window that the grants admit.
inline constexpr std::string_view GRANTED_WINDOW = "main";

// Builds the grants, compiling the window pattern and the two URL patterns ("https://" + host +
// "/*" for APP_HOST and OLD_HOST). The patterns are constants; an error here means a broken build.
std::expected<fw::CommandGrants, std::string> build_command_grants();

}  // namespace pv
