#include "platform/framework/launch_message.hpp"

#include <nlohmann/json.hpp>

namespace pv::fw {

std::string encode_launch(const LaunchMessage& message) {
  const nlohmann::json json{{"args", message.args}, {"cwd", message.cwd}};
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<LaunchMessage> decode_launch(std::string_view text) {
  if (text.size() > MAX_LAUNCH_MESSAGE) return std::nullopt;
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto args = json.find("args");
  const auto cwd = json.find("cwd");
  if (args == json.end() || cwd == json.end() || !args->is_array() || !cwd->is_string()) {
    return std::nullopt;
  }
  LaunchMessage message;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    message.args.push_back(arg.get<std::string>());
  }
  message.cwd = cwd->get<std::string>();
  return message;
}

}  // namespace pv::fw
