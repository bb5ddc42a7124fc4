#pragma once
// The application context: everything about the program that its build settles (identity,
// package information, embedded assets, command grants), plus the default window icon read from
// the program's own icon resource at start.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/access.hpp"
#include "platform/framework/assets.hpp"
#include "platform/framework/types.hpp"

namespace pv {

// A Semantic Versioning 2.0.0 version. Ordered by precedence: build metadata takes no part, so
// two versions that differ only there are equivalent without being equal.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers after "-"
  std::vector<std::string> build;        // dot-separated identifiers after "+"

  // Nothing when `text` is not a valid version (leading zeros, empty identifiers, a "v" prefix,
  // a number beyond 64 bits, ...).
  static std::optional<SemVer> parse(std::string_view text);

  friend std::weak_ordering operator<=>(const SemVer& a, const SemVer& b);
  bool operator==(const SemVer&) const = default;
};

struct AppPackage {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Uncompressed RGBA pixels, rows from the top: the framework's image type.
using IconImage = fw::Image;

struct AppContext {
  std::string product_name;
  std::string executable_name;
  std::string version;
  std::string app_identifier;
  std::string start_page_folder;
  std::vector<std::string> bundle_icons;
  AppPackage package;
  std::optional<IconImage> default_icon;
  fw::AssetTable assets;
  fw::CommandGrants grants;
};

// The context of this build. Runs once, on the context thread, before the event loop exists.
std::expected<AppContext, std::string> build_app_context();

// The default window icon: icon group 32512 of the running executable at the system's large-icon
// size. Nothing when any step fails; whatever was acquired on the way is released.
std::optional<IconImage> load_default_window_icon();

// The asset table compressed into the program at build time (generated source).
const fw::AssetTable& embedded_assets();

}  // namespace pv
