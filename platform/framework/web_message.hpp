#pragma once
// What a native web view carries between the page and the framework, in text: the command
// bridge's messages and the local origin's answers. A web view backend moves these texts through
// its engine's message channel and resource hook; everything that reads or writes them is here,
// so that it is the same for every engine and testable without one.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/framework/platform.hpp"
#include "platform/framework/types.hpp"

namespace pv::fw {

// A page sends no bridge message longer than this (UTF-8 bytes); a longer one is dropped before
// it is parsed. Large enough for a page's whole local storage in one call.
inline constexpr std::size_t MAX_BRIDGE_MESSAGE = std::size_t{16} << 20;

// The page side of the engine's channel, added before the framework's own scripts: it defines
// `window.__bridgeChannel` over the engine's `chrome.webview` messaging and hands each reply to
// `window.__bridgeReply(id, ok, value)`.
std::string_view bridge_channel_script();

// One call as the page's bridge script sends it: {"id": n, "name": "...", "args": ...}.
struct BridgeRequest {
  std::uint64_t id = 0;
  std::string name;
  nlohmann::json args;
};

// Why a message was refused, and the id to answer, when the message had a usable one.
struct BridgeRefusal {
  std::string reason;
  std::optional<std::uint64_t> id;
};

// Reads a message: at most MAX_BRIDGE_MESSAGE bytes of JSON holding an object with an integer id
// and a string name; args default to an empty object. Nesting is the framework's business
// (`page_call` refuses arguments nested too deeply), and nothing here copies the arguments.
std::expected<BridgeRequest, BridgeRefusal> decode_bridge_request(std::string_view text);

// The reply as the engine posts it to the page, a JSON object: {"id": n, "ok": b, "value": v}.
// Text that is not valid UTF-8 inside the value is replaced, never thrown on.
std::string encode_bridge_reply(std::uint64_t id, const PageReply& reply);

// One message from a page, start to end: decoded, raised as `page_call` with `sender_url` (the
// address of the sending document as the engine reports it, whatever the message says), and
// answered through `post_reply` with the encoded reply. A message with an id but no usable call
// is answered with an error; one without a usable id is dropped.
void deliver_bridge_message(PlatformEvents& events, WindowId window, const std::string& label,
                            std::string sender_url, std::string_view text,
                            std::function<void(std::string)> post_reply);

// The request path that `url` names at the local origin ("http://pinvale.localhost/..." with no
// port, query and fragment dropped), or none for any other address.
std::optional<std::string> local_request_path(std::string_view url);

// The answer to a request at the local origin: the asset with its content type, or 404.
struct LocalResponse {
  int status = 404;
  std::string reason;   // "OK", "Not Found"
  std::string headers;  // raw header lines, "\r\n" between them
  std::string body;
};
LocalResponse answer_local_request(PlatformEvents& events, const std::string& path);

}  // namespace pv::fw
