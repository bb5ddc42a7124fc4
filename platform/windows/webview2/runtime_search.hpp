#pragma once
// Finding an installed engine runtime without the SDK's loader. The engine's updater records
// each installation under its product id (per machine in both registry views, or per user):
//   ...\EdgeUpdate\Clients\{id}      "pv" (the version) and "location" (the install folder,
//                                     which holds one subfolder per version)
//   ...\EdgeUpdate\ClientState\{id}  "EBWebView" (the folder of the installed version)
// and a version folder is usable when it holds the client library for this architecture. The
// registry outlives uninstalls and failed updates, so every candidate is checked on disk, and the
// newest usable one wins. The reads sit behind `InstallView` so that a test states the machine.
// Plain values only (no Windows header), so the rules are checked on every platform.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pv::windows::webview2 {

enum class RegistryRoot {
  Machine32,  // HKEY_LOCAL_MACHINE, 32-bit view (where the updater writes on 64-bit Windows)
  Machine64,  // HKEY_LOCAL_MACHINE, native view
  User,       // HKEY_CURRENT_USER
};

inline constexpr std::wstring_view RUNTIME_PRODUCT_ID = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr std::wstring_view CLIENTS_KEY = L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\";
inline constexpr std::wstring_view CLIENT_STATE_KEY =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\";
// The client library inside a version folder (64-bit program).
inline constexpr std::wstring_view CLIENT_LIBRARY = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";

class InstallView {
 public:
  virtual ~InstallView() = default;
  // A string value of a key, or none when the key or the value is missing or not a string.
  virtual std::optional<std::wstring> registry_string(RegistryRoot root, const std::wstring& key,
                                                      const std::wstring& value) = 0;
  virtual bool file_exists(const std::wstring& path) = 0;
};

struct RuntimeInstall {
  std::wstring version;         // "120.0.2210.91"
  std::wstring version_folder;  // the folder that holds EBWebView\...
  std::wstring client_library;  // the full path of the library to load
};

// "a.b.c.d" with four decimal parts, or none. The updater writes "0.0.0.0" for a removed
// installation; that is no version either.
inline std::optional<std::array<std::uint32_t, 4>> parse_runtime_version(std::wstring_view text) {
  std::array<std::uint32_t, 4> parts{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != L'.') return std::nullopt;
      ++at;
    }
    std::size_t start = at;
    std::uint64_t value = 0;
    while (at < text.size() && text[at] >= L'0' && text[at] <= L'9' && at - start < 10) {
      value = value * 10 + static_cast<std::uint64_t>(text[at] - L'0');
      ++at;
    }
    if (at == start || value > 0xFFFFFFFFu) return std::nullopt;
    parts[i] = static_cast<std::uint32_t>(value);
  }
  if (at != text.size()) return std::nullopt;
  if (parts == std::array<std::uint32_t, 4>{}) return std::nullopt;
  return parts;
}

namespace detail {
inline std::wstring join_folder(std::wstring folder, std::wstring_view name) {
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  folder += L'\\';
  folder += name;
  return folder;
}

// Only absolute folders ("C:\..." or "\\server\..."): a relative one would resolve against the
// working folder, which is nobody's installation.
inline bool is_absolute_folder(std::wstring_view folder) {
  if (folder.size() >= 3 && folder[1] == L':' && (folder[2] == L'\\' || folder[2] == L'/')) {
    return true;
  }
  return folder.starts_with(L"\\\\");
}

inline std::wstring_view last_component(std::wstring_view folder) {
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) {
    folder.remove_suffix(1);
  }
  auto cut = folder.find_last_of(L"\\/");
  return cut == std::wstring_view::npos ? folder : folder.substr(cut + 1);
}
}  // namespace detail

// Every usable installation the registry names, in the order found.
inline std::vector<RuntimeInstall> list_runtimes(InstallView& view) {
  std::vector<RuntimeInstall> found;
  const std::wstring clients = std::wstring(CLIENTS_KEY) + std::wstring(RUNTIME_PRODUCT_ID);
  const std::wstring state = std::wstring(CLIENT_STATE_KEY) + std::wstring(RUNTIME_PRODUCT_ID);
  auto consider = [&](const std::wstring& version, const std::wstring& folder) {
    if (!parse_runtime_version(version) || !detail::is_absolute_folder(folder)) return;
    std::wstring library = detail::join_folder(folder, CLIENT_LIBRARY);
    if (!view.file_exists(library)) return;
    for (const auto& known : found) {
      if (known.client_library == library) return;
    }
    found.push_back({version, folder, std::move(library)});
  };
  for (RegistryRoot root : {RegistryRoot::Machine32, RegistryRoot::Machine64, RegistryRoot::User}) {
    auto version = view.registry_string(root, clients, L"pv");
    auto location = view.registry_string(root, clients, L"location");
    if (version && location) consider(*version, detail::join_folder(*location, *version));
    if (auto folder = view.registry_string(root, state, L"EBWebView")) {
      consider(std::wstring(detail::last_component(*folder)), *folder);
    }
  }
  return found;
}

// The newest usable installation, or none.
inline std::optional<RuntimeInstall> find_runtime(InstallView& view) {
  std::optional<RuntimeInstall> best;
  for (auto& install : list_runtimes(view)) {
    if (!best || *parse_runtime_version(install.version) > *parse_runtime_version(best->version)) {
      best = std::move(install);
    }
  }
  return best;
}

}  // namespace pv::windows::webview2
