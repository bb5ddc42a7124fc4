// The text a later launch hands to the running instance.

#include <gtest/gtest.h>

#include "platform/framework/launch_message.hpp"

namespace pv::fw {
namespace {

// The first message carries a space, quotes and a backslash inside one argument, and it must come
// back equal. The second carries bytes that are not valid UTF-8: decoding does not refuse them but
// returns them replaced, in both args and cwd.
TEST(LaunchMessage, RoundTripsAndCarriesBytesThatAreNotUtf8AsReplacements) {
  const LaunchMessage sent{{"PinvaleWidget", "--edit", "\xed\x95\x9c \"q\" \\"}, "/home/u"};
  EXPECT_EQ(decode_launch(encode_launch(sent)), sent);

  const auto odd = decode_launch(encode_launch({{"caf\xe9"}, "/tmp/\xff"}));
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->args, std::vector<std::string>{"caf\xef\xbf\xbd"});
  EXPECT_EQ(odd->cwd, "/tmp/\xef\xbf\xbd");
}

TEST(LaunchMessage, RefusesAnythingButWhatALaunchSends) {
  // This text is well formed but longer than MAX_LAUNCH_MESSAGE, so only its size gets it refused.
  const std::string too_long =
      R"({"args":[],"cwd":")" + std::string(MAX_LAUNCH_MESSAGE, 'a') + R"("})";
  // Each text is empty, has the wrong shape, lacks a field, gives a field the wrong type, is cut
  // off or is too long.
  for (const std::string& text : {std::string(""), std::string("[]"), std::string("{}"),
                                 std::string(R"({"args":[]})"), std::string(R"({"cwd":"/"})"),
                                 std::string(R"({"args":"--edit","cwd":"/"})"),
                                 std::string(R"({"args":["--edit",1],"cwd":"/"})"),
                                 std::string(R"({"args":[],"cwd":null})"),
                                 std::string(R"({"args":[],"cwd":"/")"), too_long}) {
    EXPECT_FALSE(decode_launch(text).has_value()) << text.substr(0, 60);
  }
}

}  // namespace
}  // namespace pv::fw
