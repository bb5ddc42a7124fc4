#pragma once
// The application's context as the framework takes it from the program: identity, package
// information, default window icon, embedded assets and command grants, settled before the
// application is built and kept by the framework for the life of the process.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/access.hpp"
#include "platform/framework/assets.hpp"
#include "platform/framework/types.hpp"

namespace pv::fw {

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

struct AppContext {
  std::string product_name;
  std::string executable_name;
  std::string version;
  std::string app_identifier;
  std::string start_page_folder;
  std::vector<std::string> bundle_icons;
  AppPackage package;
  std::optional<Image> default_icon;
  AssetTable assets;
  CommandGrants grants;
};

}  // namespace pv::fw
