#include "platform/framework/web_message.hpp"

#include <utility>

#include "platform/framework/url.hpp"

namespace pv::fw {

std::string_view bridge_channel_script() {
  // Defined once per document and frozen, so the framework's bridge script, which runs next,
  // captures this channel and no page script can swap it later.
  return R"JS((function () {
  var webview = window.chrome && window.chrome.webview;
  if (!webview || window.__bridgeChannel) return;
  Object.defineProperty(window, '__bridgeChannel', {
    value: Object.freeze({
      postMessage: function (text) { webview.postMessage(String(text)); }
    })
  });
  webview.addEventListener('message', function (event) {
    var data = event.data;
    if (!data || typeof data !== 'object' || typeof data.id !== 'number') return;
    if (typeof window.__bridgeReply === 'function') {
      window.__bridgeReply(data.id, data.ok === true, data.value);
    }
  });
})();
)JS";
}

std::expected<BridgeRequest, BridgeRefusal> decode_bridge_request(std::string_view text) {
  if (text.size() > MAX_BRIDGE_MESSAGE) {
    return std::unexpected(BridgeRefusal{"the message is too long", std::nullopt});
  }
  // The parser keeps its own stack and the value frees itself without recursion, so depth costs
  // nothing here; the framework refuses deep arguments before anything copies them.
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded()) {
    return std::unexpected(BridgeRefusal{"the message is not valid JSON", std::nullopt});
  }
  if (!message.is_object()) {
    return std::unexpected(BridgeRefusal{"the message is not an object", std::nullopt});
  }
  auto id = message.find("id");
  if (id == message.end() || !id->is_number_unsigned()) {
    return std::unexpected(BridgeRefusal{"the message has no call id", std::nullopt});
  }
  const auto call_id = id->get<std::uint64_t>();
  auto name = message.find("name");
  if (name == message.end() || !name->is_string()) {
    return std::unexpected(BridgeRefusal{"the message names no command", call_id});
  }
  BridgeRequest request{call_id, name->get<std::string>(), nlohmann::json::object()};
  if (auto args = message.find("args"); args != message.end()) request.args = std::move(*args);
  return request;
}

std::string encode_bridge_reply(std::uint64_t id, const PageReply& reply) {
  nlohmann::json out = nlohmann::json::object();
  out["id"] = id;
  out["ok"] = reply.ok;
  out["value"] = reply.value;
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void deliver_bridge_message(PlatformEvents& events, WindowId window, const std::string& label,
                            std::string sender_url, std::string_view text,
                            std::function<void(std::string)> post_reply) {
  auto request = decode_bridge_request(text);
  if (!request) {
    if (request.error().id) {
      post_reply(encode_bridge_reply(*request.error().id,
                                     {false, "invalid bridge message: " + request.error().reason}));
    }
    return;
  }
  PageCall call{std::move(request->name), std::move(request->args), label, std::move(sender_url)};
  const std::uint64_t id = request->id;
  events.page_call(window, std::move(call), [id, post = std::move(post_reply)](PageReply reply) {
    post(encode_bridge_reply(id, reply));
  });
}

std::optional<std::string> local_request_path(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed || parsed->scheme != "http" || !is_local_origin(*parsed)) return std::nullopt;
  if (!parsed->username.empty() || !parsed->password.empty()) return std::nullopt;
  return parsed->path.empty() ? std::string("/") : parsed->path;
}

LocalResponse answer_local_request(PlatformEvents& events, const std::string& path) {
  auto asset = events.local_request(path);
  if (!asset) return LocalResponse{404, "Not Found", "", ""};
  return LocalResponse{200, "OK", "Content-Type: " + asset->mime_type, std::move(asset->body)};
}

}  // namespace pv::fw
