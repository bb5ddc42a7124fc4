#pragma once
// What a later launch hands to the running instance: its arguments and working folder, as one
// JSON text. Both operating systems' single-instance guards speak it, with the same limits.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pv::fw {

struct LaunchMessage {
  std::vector<std::string> args;
  std::string cwd;
  bool operator==(const LaunchMessage&) const = default;
};

// A longer message is refused unread.
inline constexpr std::size_t MAX_LAUNCH_MESSAGE = 1 << 20;
// How long a later launch waits for a running instance to listen and then take its message.
inline constexpr auto HAND_OVER_DEADLINE = std::chrono::seconds(10);
// How long the running instance gives one connection to deliver its whole message.
inline constexpr auto CONNECTION_DEADLINE = std::chrono::seconds(5);
// Between two tries to reach an instance that holds the lock but is not listening yet.
inline constexpr auto RETRY_PAUSE = std::chrono::milliseconds(5);

// Bytes that are not UTF-8 (arguments are plain bytes on Linux) travel as U+FFFD.
std::string encode_launch(const LaunchMessage& message);
// Nothing unless the text is exactly what a launch sends: an object with an array of texts
// "args" and a text "cwd".
std::optional<LaunchMessage> decode_launch(std::string_view text);

}  // namespace pv::fw
