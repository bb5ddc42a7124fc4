// The texts a native web view carries: bridge messages from pages (decoded, raised with the
// sender's address, answered) and answers of the local origin, against the real widget.

#include "platform/framework/web_message.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app-config/app_context.hpp"
#include "platform/framework/access.hpp"
#include "platform/framework/app_core.hpp"
#include "platform/framework/assets.hpp"
#include "platform/framework/url.hpp"
#include "pv/hosts.hpp"
#include "support/fixture.hpp"

namespace pv {
namespace {

using nlohmann::json;

const std::string LOCAL_PAGE = std::string(fw::LOCAL_ORIGIN) + "/index.html";
const std::string FOREIGN_PAGE = "https://elsewhere.example/page";

// ---- Decoding -----------------------------------------------------------------------------------

TEST(BridgeMessage, DecodesACall) {
  // A full call carries a numeric id, a text name and an args object; each of the three comes back
  // as decoded.
  auto request = fw::decode_bridge_request(R"({"id":7,"name":"pv_hit","args":{"on":true}})");
  ASSERT_TRUE(request.has_value()) << request.error().reason;
  EXPECT_EQ(request->id, 7u);
  EXPECT_EQ(request->name, "pv_hit");
  EXPECT_EQ(request->args, json({{"on", true}}));

  // When args is left out it decodes as an empty JSON object, not as null, so commands can read it
  // without checking first.
  auto bare = fw::decode_bridge_request(R"({"id":1,"name":"fw.app.name"})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->args, json::object());
}

TEST(BridgeMessage, RefusesWhatIsNotACall) {
  struct Case {
    const char* what;
    std::string text;
    // The id the error carries, so the caller can still address a refusal. It is present only when
    // a valid non-negative integer id was read before the text failed, as in the missing-name and
    // non-text-name cases.
    std::optional<std::uint64_t> answerable_id;
  };
  // The too-long case holds a valid id 5 yet expects none: a text longer than MAX_BRIDGE_MESSAGE
  // is refused with no id at all. Negative, fractional and quoted ids count as no id.
  const std::vector<Case> cases = {
      {"not JSON", "{\"id\":1,", std::nullopt},
      {"empty", "", std::nullopt},
      {"an array", R"([1,"pv_hit",{}])", std::nullopt},
      {"a string", R"("pv_hit")", std::nullopt},
      {"no id", R"({"name":"pv_hit"})", std::nullopt},
      {"a negative id", R"({"id":-1,"name":"pv_hit"})", std::nullopt},
      {"a fractional id", R"({"id":1.5,"name":"pv_hit"})", std::nullopt},
      {"a text id", R"({"id":"1","name":"pv_hit"})", std::nullopt},
      {"no name", R"({"id":3,"args":{}})", 3},
      {"a name that is no text", R"({"id":4,"name":["pv_hit"]})", 4},
      {"too long",
       R"({"id":5,"name":"pv_hit","args":")" + std::string(fw::MAX_BRIDGE_MESSAGE, 'x') + "\"}",
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto request = fw::decode_bridge_request(c.text);
    ASSERT_FALSE(request.has_value()) << c.what;
    // Every refusal is checked twice: decoding fails, and the error's id matches answerable_id.
    EXPECT_EQ(request.error().id, c.answerable_id) << c.what;
  }
}

TEST(BridgeMessage, ReplyIsJsonEvenForTextThatIsNotUtf8) {
  // A successful reply is the object {id, ok: true, value}, with the value nested as given.
  const json ok = json::parse(fw::encode_bridge_reply(9, {true, json({{"a", 1}})}));
  EXPECT_EQ(ok, json({{"id", 9}, {"ok", true}, {"value", {{"a", 1}}}}));

  // The 0xFF byte is not valid UTF-8. The reply shows it as U+FFFD (bytes EF BF BD) rather than
  // throwing, so json::parse on the page side still succeeds.
  const std::string reply = fw::encode_bridge_reply(2, {false, std::string("bad \xff byte")});
  const json error = json::parse(reply);
  EXPECT_EQ(error["ok"], false);
  EXPECT_EQ(error["value"], "bad \xEF\xBF\xBD byte");
}

// ---- Delivery through the real widget --------------------------------------------------------

class BridgeDelivery : public test::WidgetTest {
 protected:
  void SetUp() override {
    WidgetTest::SetUp();
    // Delivery needs a started application; a failed start stops the test before any send.
    ASSERT_TRUE(start());
  }

  // A message as a page at `sender` posts it; the replies posted back, parsed.
  std::vector<json> send(const std::string& sender, std::string_view text) {
    std::vector<json> replies;
    // The label "main" and the sender address are passed apart from the text, and each reply
    // handed to the callback is parsed and collected in order.
    fw::deliver_bridge_message(app().core(), view().id(), "main", sender, text,
                               [&](std::string posted) { replies.push_back(json::parse(posted)); });
    // Settling lets pending work on the desktop run, so replies posted after
    // deliver_bridge_message returns are collected before the vector is returned.
    desktop->settle();
    return replies;
  }
};

TEST_F(BridgeDelivery, AnswersTheCallWithItsId) {
  auto replies = send(LOCAL_PAGE, R"({"id":41,"name":"pv_start","args":{}})");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["id"], 41);
  EXPECT_EQ(replies[0]["ok"], true) << replies[0].dump();
  // The start command's answer names the app's origin with a trailing slash.
  EXPECT_EQ(replies[0]["value"]["app"], std::string(APP_ORIGIN) + "/");
}

TEST_F(BridgeDelivery, TheSendersAddressDecidesNotTheMessage) {
  // A page elsewhere that writes a granted page's address into its message in every way it can.
  const json forged = {{"id", 5},
                       {"name", "pv_start"},
                       {"args", {{"url", LOCAL_PAGE}}},
                       {"origin", std::string(fw::LOCAL_ORIGIN)},
                       {"url", LOCAL_PAGE},
                       {"page_url", LOCAL_PAGE},
                       {"webview_label", "main"}};
  // The forged fields name the granted page, but the sender argument is FOREIGN_PAGE. The refusal
  // shows that only the sender address decides access.
  auto replies = send(FOREIGN_PAGE, forged.dump());
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["id"], 5);
  EXPECT_EQ(replies[0]["ok"], false);
  // The refusal value is the exact text of not_allowed_error for the command's name.
  EXPECT_EQ(replies[0]["value"], fw::not_allowed_error("pv_start"));

  // The same message from the granted page goes through.
  auto granted = send(LOCAL_PAGE, forged.dump());
  // Sent byte for byte the same from LOCAL_PAGE, the forged message succeeds, so its extra fields
  // do not get in the way.
  ASSERT_EQ(granted.size(), 1u);
  EXPECT_EQ(granted[0]["ok"], true) << granted[0].dump();
}

TEST_F(BridgeDelivery, RefusedMessagesAreAnsweredWhenTheyCanBe) {
  // Text that yields no id gets no reply at all, since there is nothing to address one to.
  EXPECT_TRUE(send(LOCAL_PAGE, "not json").empty());
  EXPECT_TRUE(send(LOCAL_PAGE, R"(["pv_start"])").empty());

  // Here the id decodes but the name is missing, so a refusal carrying id 8 is posted.
  auto unnamed = send(LOCAL_PAGE, R"({"id":8})");
  ASSERT_EQ(unnamed.size(), 1u);
  EXPECT_EQ(unnamed[0]["id"], 8);
  EXPECT_EQ(unnamed[0]["ok"], false);
}

TEST_F(BridgeDelivery, DeepArgumentsAreRefusedByTheFrameworksRule) {
  // Far deeper than any recursion could survive: parsed, refused and freed without one.
  constexpr std::size_t depth = 200000;
  // The args hold 200000 nested arrays inside "on". The expected answer is a refusal naming the
  // command, rather than a crash.
  std::string text = R"({"id":3,"name":"pv_hit","args":{"on":)";
  text += std::string(depth, '[') + std::string(depth, ']') + "}}";
  auto replies = send(LOCAL_PAGE, text);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["ok"], false);
  EXPECT_EQ(replies[0]["value"], "invalid args for command pv_hit: nested too deeply");
}

// ---- The local origin ---------------------------------------------------------------------------

TEST(LocalOrigin, RequestPathOnlyForTheLocalOrigin) {
  struct Case {
    std::string url;
    std::optional<std::string> path;
  };
  // Only plain http on the default port (given or not), with the exact host in any case and no
  // user part, gives a path. An empty path becomes "/"; query and fragment are dropped, and
  // percent-escapes are kept.
  const std::vector<Case> cases = {
      {"http://pinvale.localhost/", "/"},
      {"http://pinvale.localhost", "/"},
      {"http://pinvale.localhost/index.html", "/index.html"},
      {"http://pinvale.localhost/a/b%20c?x=1#top", "/a/b%20c"},
      {"HTTP://PINVALE.LOCALHOST/Index", "/Index"},
      {"http://pinvale.localhost:80/x", "/x"},
      {"http://pinvale.localhost:8080/x", std::nullopt},
      {"https://pinvale.localhost/", std::nullopt},
      {"http://pinvale.localhost.elsewhere.example/", std::nullopt},
      {"http://sub.pinvale.localhost/", std::nullopt},
      {"http://user@pinvale.localhost/", std::nullopt},
      {"pinvale://localhost/index.html", std::nullopt},
      {"https://" + std::string(APP_HOST) + "/", std::nullopt},
      {"not a url", std::nullopt},
  };
  // A path of nullopt means the URL is not for the local origin.
  for (const auto& c : cases) EXPECT_EQ(fw::local_request_path(c.url), c.path) << c.url;
}

class LocalOriginAnswers : public test::WidgetTest {};

TEST_F(LocalOriginAnswers, TheStartPageForTheRootAndEveryUnknownPath) {
  build();
  // The expected body and MIME type come from the app's own asset table.
  auto start_page = fw::serve_asset(app().context().assets, "/index.html");
  ASSERT_TRUE(start_page.has_value());
  // The root, the page itself, a name without extension and a missing path with a query all get
  // the start page.
  for (const char* url : {"http://pinvale.localhost/", "http://pinvale.localhost/index.html",
                          "http://pinvale.localhost/index", "http://pinvale.localhost/no/such?x"}) {
    auto path = fw::local_request_path(url);
    ASSERT_TRUE(path.has_value()) << url;
    fw::LocalResponse answer = fw::answer_local_request(app().core(), *path);
    EXPECT_EQ(answer.status, 200) << url;
    EXPECT_EQ(answer.reason, "OK");
    // Headers are a single Content-Type line, without a trailing line break.
    EXPECT_EQ(answer.headers, "Content-Type: " + std::string(start_page->mime_type)) << url;
    EXPECT_EQ(answer.body, start_page->body) << url;
  }
}

TEST_F(LocalOriginAnswers, NotFoundWhenTheTableHasNothing) {
  // A default AppContext has no assets, so nothing can be served, not even the start page.
  AppContext context;  // an empty asset table
  fw::Builder builder = fw::application_builder(desktop);
  auto built = fw::build_application(std::move(builder), std::move(context));
  ASSERT_TRUE(built.has_value());
  // With no asset table entry the answer is 404 with an empty body.
  fw::LocalResponse answer = fw::answer_local_request(built->core(), "/");
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(answer.reason, "Not Found");
  EXPECT_TRUE(answer.body.empty());
  // This application is built apart from the fixture's, so the test shuts its loop down itself.
  built->loop().shutdown();
}

}  // namespace
}  // namespace pv
