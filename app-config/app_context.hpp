#pragma once
// The application context of this program: the framework's record (platform/framework/context.hpp)
// filled with what the build settles (identity, package information, embedded assets, command
// grants), plus the default window icon read from the program's own icon resource at start.

#include <expected>
#include <optional>
#include <string>

#include "platform/framework/assets.hpp"
#include "platform/framework/context.hpp"

namespace pv {

using fw::AppContext;
using fw::AppPackage;
using fw::SemVer;
// Uncompressed RGBA pixels, rows from the top: the framework's image type.
using IconImage = fw::Image;

// The context of this build. Runs once, on the context thread, before the event loop exists.
std::expected<AppContext, std::string> build_app_context();

// The default window icon: icon group 32512 of the running executable at the system's large-icon
// size. Nothing when any step fails; whatever was acquired on the way is released.
std::optional<IconImage> load_default_window_icon();

// The asset table compressed into the program at build time (generated source).
const fw::AssetTable& embedded_assets();

}  // namespace pv
