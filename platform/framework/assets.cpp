#include "platform/framework/assets.hpp"
#include "platform/framework/utf8.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace pv::fw {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes the byte XX; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      const int hi = hex_value(in[i + 1]);
      const int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

}  // namespace

std::string asset_path_for(std::string_view request_path) {
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string name = utf8_lossy(percent_decode(request_path));
  if (name.starts_with('/')) name.erase(0, 1);
  if (name.empty()) name = "index.html";

  // Leading "/" and "/" between the name's parts; empty parts ("a//b") fall away.
  std::string path;
  path.reserve(name.size() + 1);
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    if (end > start) {
      path += '/';
      path.append(name, start, end - start);
    }
    start = end + 1;
  }
  if (path.empty()) path = "/";
  return path;
}

std::string_view mime_type_for(std::string_view asset_path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> TYPES{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"ico", "image/x-icon"},
      {"txt", "text/plain"},
      {"wasm", "application/wasm"},
      {"woff2", "font/woff2"},
  }};
  const std::size_t slash = asset_path.rfind('/');
  const std::string_view file =
      slash == std::string_view::npos ? asset_path : asset_path.substr(slash + 1);
  const std::size_t dot = file.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(file.substr(dot + 1));
    for (char& c : ext) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const auto& [known, type] : TYPES) {
      if (ext == known) return type;
    }
  }
  return "application/octet-stream";
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> in, std::size_t limit) {
  const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;

  std::string out;
  std::size_t available_in = in.size();
  const std::uint8_t* next_in = in.data();
  std::array<std::uint8_t, 16384> chunk{};
  for (;;) {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    const std::size_t produced = chunk.size() - available_out;
    if (produced > limit - out.size()) return std::nullopt;
    out.append(reinterpret_cast<const char*>(chunk.data()), produced);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // all input given: the stream is cut short
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

std::optional<Asset> serve_asset(const AssetTable& table, std::string_view request_path) {
  const std::string path = asset_path_for(request_path);
  const std::array<std::string, 4> candidates{path, path + ".html", path + "/index.html",
                                              "/index.html"};
  for (const std::string& candidate : candidates) {
    const auto entry = table.find(candidate);
    if (entry == table.end()) continue;
    auto bytes = brotli_decompress(entry->second);
    if (!bytes) return std::nullopt;
    return Asset{std::move(*bytes), mime_type_for(candidate)};
  }
  return std::nullopt;
}

}  // namespace pv::fw
