#pragma once
// The embedded asset table and how the local origin serves it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pv::fw {

// Asset path ("/index.html": leading "/", "/" between folders) to the file's bytes, compressed
// with brotli at build time. Read-only once built.
using AssetTable = std::map<std::string, std::vector<std::uint8_t>, std::less<>>;

// One served asset: the decompressed bytes and the MIME type that goes with its extension.
struct Asset {
  std::string body;
  std::string_view mime_type;  // a static text
};

// No asset decompresses beyond this; a larger (or endless) stream is refused, not served.
inline constexpr std::size_t MAX_ASSET_SIZE = std::size_t{16} << 20;

// The asset for a request path at the local origin. The path loses one final "/", is
// percent-decoded (invalid UTF-8 becomes U+FFFD) and loses its leading "/"; an empty name means
// "index.html". Tried in order: the name, the name + ".html", the name + "/index.html", then
// "index.html". Nothing when no entry matches or the matching entry does not decompress.
std::optional<Asset> serve_asset(const AssetTable& table, std::string_view request_path);

// The asset path that a request path names, before the fallbacks ("/" gives "/index.html").
std::string asset_path_for(std::string_view request_path);

// The MIME type for an asset path, from its extension.
std::string_view mime_type_for(std::string_view asset_path);

// A complete brotli stream's content, or nothing when it is corrupt, truncated, followed by
// stray bytes, or longer than `limit`.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> in,
                                             std::size_t limit = MAX_ASSET_SIZE);

}  // namespace pv::fw
