// Page commands as pages at real addresses call them through the bridge on the simulated desktop.

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app-config/grants.hpp"
#include "config.hpp"
#include "host.hpp"
#include "pv/hosts.hpp"
#include "support/fixture.hpp"

namespace pv {
namespace {

using nlohmann::json;

const std::string LOCAL_PAGE = std::string(fw::LOCAL_ORIGIN) + "/index.html";
const std::string APP_PAGE = std::string(APP_ORIGIN) + "/notes/today?view=list";
const std::string OLD_PAGE = std::string(OLD_ORIGIN) + "/some/deep/page.html?x=1#top";

// Everything a page command can change, as the desktop and the settings file show it.
struct Outcome {
  bool hit = false;
  bool edit = false;
  std::optional<std::string> carried;
  std::optional<std::string> file;
  Lang tray_lang = Lang::En;
  std::string tooltip;
  std::size_t drags = 0;
  bool operator==(const Outcome&) const = default;
  friend void PrintTo(const Outcome& o, std::ostream* out) {
    *out << "{hit " << o.hit << ", edit " << o.edit << ", carried " << o.carried.value_or("-")
         << ", file " << o.file.value_or("-") << ", tray " << int(o.tray_lang) << " '" << o.tooltip
         << "', drags " << o.drags << "}";
  }
};

class CommandTest : public test::WidgetTest {
 protected:
  // Starts the widget on a settings file with the storage move still to do.
  void start_waiting(Config config = {}) {
    write_config(config_text(config));
    ASSERT_TRUE(start());
  }

  fw::PageReply call(const std::string& page, const std::string& name, json args = json::object()) {
    auto reply = view().invoke_as_page(page, name, std::move(args));
    EXPECT_TRUE(reply.has_value()) << name << " from " << page << " was never answered";
    return reply.value_or(fw::PageReply{false, "unanswered"});
  }

  std::string tooltip() {
    auto tray = desktop->tray();
    return tray ? tray->tooltip : std::string();
  }

  Outcome outcome() {
    return Outcome{
        state().hit.load(),       state().edit.load(), state().carried.copy(),       read_config(),
        state().tray_lang.copy(), tooltip(),           view().drag_requests().size()};
  }
};

// ---- Who may call ------------------------------------------------------------------------------

TEST_F(CommandTest, GrantedPagesReachTheirCommands) {
  start_waiting();

  const auto start = call(LOCAL_PAGE, "pv_start");
  ASSERT_TRUE(start.ok) << start.value;
  // The text the page receives, keys in this order.
  EXPECT_EQ(start.value.dump(), R"({"app":")" + std::string(APP_ORIGIN) + R"(/","old":")" +
                                    std::string(OLD_ORIGIN) + R"(/"})");

  const auto carry = call(OLD_PAGE, "pv_carry", {{"data", "{\"token\":\"abc\"}"}});
  ASSERT_TRUE(carry.ok) << carry.value;
  EXPECT_EQ(carry.value, json(true));

  const auto take = call(APP_PAGE, "pv_take");
  ASSERT_TRUE(take.ok) << take.value;
  EXPECT_EQ(take.value, json("{\"token\":\"abc\"}"));
}

TEST_F(CommandTest, UngrantedCallsAreRefusedAndChangeNothing) {
  start_waiting();
  fw::WindowSettings settings;
  settings.label = "other";
  settings.visible = false;
  auto other = fw::create_web_window(app(), std::move(settings));
  ASSERT_TRUE(other) << other.error().message;
  const std::string startup_on = fw::qualified_command_name(STARTUP_MANIFEST_KEY, "turn_on");
  const bool entry_before = desktop->startup_entry_enabled();

  struct Case {
    std::string window;
    std::string page;
    std::string name;
    json args;
  };
  const json carry = {{"data", "stolen"}};
  const std::vector<Case> cases = {
      {"main", "http://" + std::string(APP_HOST) + "/", "pv_carry", carry},
      {"main", "http://" + std::string(OLD_HOST) + "/", "pv_moved", json::object()},
      {"main", "https://elsewhere.example/", "pv_carry", carry},
      {"main", "https://sub." + std::string(APP_HOST) + "/", "pv_hit", {{"on", true}}},
      {"main", "https://" + std::string(APP_HOST) + ".evil.example/", "pv_moved", json::object()},
      {"main", "not an address", "pv_carry", carry},
      {"other", APP_PAGE, "pv_carry", carry},
      {"other", LOCAL_PAGE, "pv_moved", json::object()},
      {"main", APP_PAGE, "pv_steal", carry},
      {"main", APP_PAGE, "PV_CARRY", carry},
      {"main", APP_PAGE, "pv_carry ", carry},
      {"main", APP_PAGE, std::string(WINDOW_DRAG_COMMAND), json::object()},
      {"main", LOCAL_PAGE, startup_on, json::object()},
      {"main", APP_PAGE, startup_on, json::object()},
  };

  const Outcome before = outcome();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window + " " + c.page + " " + c.name);
    auto web_view = desktop->web_view(c.window);
    ASSERT_TRUE(web_view);
    auto reply = web_view->invoke_as_page(c.page, c.name, c.args);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(outcome(), before);
  }
  EXPECT_EQ(desktop->startup_entry_enabled(), entry_before);
}

// The bridge refuses foreign names first; the handler must not answer them either.
TEST_F(CommandTest, HandlerClaimsExactlyTheNineNames) {
  start_waiting();
  auto window = fw::find_window_by_label(app(), "main");
  ASSERT_TRUE(window);
  for (const char* name : {"pv_steal", "PV_HIT", "pv_hit ", " pv_hit", "pv_", "", "pv_hitx"}) {
    SCOPED_TRACE(name);
    bool answered = false;
    fw::Invocation call{
        name, {{"on", true}}, *window, APP_PAGE, [&](fw::PageReply) { answered = true; }};
    EXPECT_FALSE(handle_command(call));
    EXPECT_FALSE(answered);
    EXPECT_FALSE(state().hit.load());
  }
  for (std::string_view name : PAGE_COMMANDS) {
    SCOPED_TRACE(name);
    fw::Invocation call{std::string(name), json::object(), *window, APP_PAGE, [](fw::PageReply) {}};
    EXPECT_TRUE(handle_command(call));
    EXPECT_TRUE(call.answered());
  }
}

// ---- Arguments ---------------------------------------------------------------------------------

TEST_F(CommandTest, BadArgumentsAreRejectedWithoutEffect) {
  start_waiting();
  // As deep as a page's own JSON.stringify goes before its stack runs out. The cases are texts,
  // parsed (without recursion) only when sent, so that nothing here copies or prints a value
  // that deep: the bridge must refuse it before anything does.
  const std::string deep = std::string(10000, '[') + "true" + std::string(10000, ']');
  std::string wide = "{";
  for (int i = 0; i < 50000; ++i) wide += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  wide += "\"on\":\"true\"}";

  struct Case {
    std::string name;
    std::string args;  // JSON text; one that does not parse is sent as the parser's discarded value
  };
  const std::vector<Case> cases = {
      {"pv_hit", R"({"on": "true"})"},
      {"pv_hit", R"({"on": 1})"},
      {"pv_hit", R"({"on": null})"},
      {"pv_hit", R"({"On": true})"},
      {"pv_hit", "{}"},
      {"pv_hit", "[true]"},
      {"pv_hit", "{\"on\": tru"},
      {"pv_hit", "{\"on\": " + deep + "}"},
      {"pv_hit", wide},
      {"pv_edit", R"({"on": "yes"})"},
      {"pv_lang", R"({"lang": 5})"},
      {"pv_lang", R"({"lang": null})"},
      {"pv_carry", R"({"data": {"token": "abc"}})"},
      {"pv_carry", "{\"data\": " + deep + "}"},
      {"pv_carry", R"("data")"},
      {"pv_resize", R"({"dir": null})"},
      {"pv_resize", R"({"direction": "East"})"},
  };

  const Outcome before = outcome();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args.substr(0, 60));
    const auto reply = call(APP_PAGE, c.name, json::parse(c.args, nullptr, false));
    EXPECT_FALSE(reply.ok);
    ASSERT_TRUE(reply.value.is_string());
    EXPECT_NE(reply.value.get<std::string>().find(c.name), std::string::npos) << reply.value;
    EXPECT_EQ(outcome(), before);
  }
}

TEST_F(CommandTest, UnusedKeysAndArgumentsAreIgnored) {
  start_waiting();
  const auto hit = call(APP_PAGE, "pv_hit", {{"on", true}, {"extra", {1, 2, 3}}});
  EXPECT_TRUE(hit.ok);
  EXPECT_TRUE(state().hit.load());
  const auto start = call(LOCAL_PAGE, "pv_start", json::array({"junk"}));
  EXPECT_TRUE(start.ok);
  EXPECT_TRUE(start.value.is_object());
}

// ---- Hit, drag, resize, edit -------------------------------------------------------------------

TEST_F(CommandTest, HitFollowsThePage) {
  start_waiting();
  for (bool on : {true, true, false, true, false}) {
    const auto reply = call(APP_PAGE, "pv_hit", {{"on", on}});
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, json(nullptr));
    EXPECT_EQ(state().hit.load(), on);
  }
}

TEST_F(CommandTest, ResizeDragsTheNamedEdgeAndAnyOtherTextTheBottomLeftCorner) {
  start_waiting();
  using D = fw::ResizeDirection;
  const std::vector<std::pair<std::string, D>> cases = {
      {"East", D::East},           {"North", D::North},         {"NorthEast", D::NorthEast},
      {"NorthWest", D::NorthWest}, {"South", D::South},         {"SouthEast", D::SouthEast},
      {"West", D::West},           {"SouthWest", D::SouthWest}, {"east", D::SouthWest},
      {"", D::SouthWest},          {"East ", D::SouthWest},     {"NORTH", D::SouthWest},
  };
  for (const auto& [dir, expected] : cases) {
    SCOPED_TRACE(dir);
    const auto reply = call(APP_PAGE, "pv_resize", {{"dir", dir}});
    EXPECT_TRUE(reply.ok);
    const auto drags = view().drag_requests();
    ASSERT_FALSE(drags.empty());
    EXPECT_TRUE(drags.back().resize);
    EXPECT_EQ(drags.back().direction, expected);
  }
}

TEST_F(CommandTest, DragMovesTheCallingWindow) {
  start_waiting();
  const auto reply = call(APP_PAGE, "pv_drag", {{"ignored", 1}});
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, json(nullptr));
  const auto drags = view().drag_requests();
  ASSERT_EQ(drags.size(), 1u);
  EXPECT_FALSE(drags[0].resize);
}

TEST_F(CommandTest, EditSwitchesMoveAndResizeMode) {
  start_waiting();
  EXPECT_TRUE(call(APP_PAGE, "pv_edit", {{"on", true}}).ok);
  EXPECT_TRUE(state().edit.load());
  EXPECT_TRUE(call(APP_PAGE, "pv_edit", {{"on", false}}).ok);
  EXPECT_FALSE(state().edit.load());
}

// ---- Language ----------------------------------------------------------------------------------

struct LangCase {
  std::string stored_lang;  // "" for none
  std::uint16_t ui_language;
  std::string tag;
  Lang tray_after;
  std::optional<std::string> written_lang;  // none: the file is left alone
  bool relabelled;
  friend void PrintTo(const LangCase& c, std::ostream* out) {
    *out << "lang '" << c.stored_lang << "', page '" << c.tag << "'";
  }
};

class LangTest : public CommandTest, public ::testing::WithParamInterface<LangCase> {
 protected:
  // Compact text that the writer never produces, so that any rewrite of the file shows.
  static std::string file_with(std::string_view lang) {
    std::string text = R"({"placement":null,"autostart":true,"bar":"auto",)";
    if (!lang.empty()) text += R"("lang":")" + std::string(lang) + R"(",)";
    return text + R"("moved":false})";
  }
};

TEST_P(LangTest, TrayAndStoredCodeFollowThePage) {
  const LangCase& c = GetParam();
  desktop->set_ui_language(c.ui_language);
  write_config(file_with(c.stored_lang));
  ASSERT_TRUE(start());
  // A marker on the tray shows whether the tray was relabelled.
  auto icon = fw::find_tray_icon(app(), "main");
  ASSERT_TRUE(icon);
  ASSERT_TRUE(fw::set_tray_tooltip(app(), *icon, "marker"));

  const auto reply = call(APP_PAGE, "pv_lang", {{"lang", c.tag}});
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, json(nullptr));
  EXPECT_EQ(state().tray_lang.copy(), c.tray_after);
  EXPECT_EQ(tooltip(), c.relabelled ? std::string(tr("tooltip", c.tray_after)) : "marker");
  const auto file = read_config();
  ASSERT_TRUE(file);
  if (c.written_lang) {
    const auto parsed = parse_config(*file);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->lang, c.written_lang);
  } else {
    EXPECT_EQ(*file, file_with(c.stored_lang));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reports, LangTest,
    ::testing::Values(LangCase{"ko", 0x0412, "ko-KR", Lang::Ko, std::nullopt, false},
                      LangCase{"", 0x0409, "en", Lang::En, "en", false},
                      LangCase{"", 0x0409, "fr", Lang::En, std::nullopt, false},
                      LangCase{"ko", 0x0412, "fr-FR", Lang::Ko, std::nullopt, false},
                      LangCase{"ko", 0x0412, "vi", Lang::Vi, "vi", true},
                      LangCase{"", 0x0412, "ko", Lang::Ko, "ko", false},
                      LangCase{"en", 0x0409, "ko-KR", Lang::Ko, "ko", true}));

// ---- The storage move --------------------------------------------------------------------------

TEST_F(CommandTest, StorageMovesOnceThroughTheHost) {
  start_waiting();
  const std::string storage = R"({"token":"abc","theme":"dark","emoji":"노트"})";

  EXPECT_EQ(call(APP_PAGE, "pv_take").value, json(nullptr));  // nothing carried yet
  EXPECT_EQ(call(OLD_PAGE, "pv_carry", {{"data", "first"}}).value, json(true));
  EXPECT_EQ(call(OLD_PAGE, "pv_carry", {{"data", storage}}).value, json(true));
  EXPECT_EQ(call(APP_PAGE, "pv_take").value, json(storage));
  EXPECT_EQ(call(APP_PAGE, "pv_take").value, json(storage));  // taking keeps it

  const auto moved = call(APP_PAGE, "pv_moved");
  EXPECT_TRUE(moved.ok);
  EXPECT_EQ(moved.value, json(nullptr));
  auto file = read_config();
  ASSERT_TRUE(file);
  auto stored = parse_config(*file);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->moved);
  EXPECT_EQ(file->find("token"), std::string::npos);

  // Done is final: old storage cannot come back over the new.
  EXPECT_EQ(call(OLD_PAGE, "pv_carry", {{"data", storage}}).value, json(false));
  EXPECT_EQ(call(APP_PAGE, "pv_take").value, json(nullptr));
  EXPECT_EQ(call(LOCAL_PAGE, "pv_start").value["old"], json(nullptr));
  EXPECT_FALSE(state().carried.copy());
}

TEST_F(CommandTest, MovedWithoutCarryStillEndsTheMove) {
  start_waiting();
  EXPECT_TRUE(call(APP_PAGE, "pv_moved").ok);
  auto stored = parse_config(read_config().value_or(""));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->moved);
  EXPECT_EQ(call(LOCAL_PAGE, "pv_start").value["old"], json(nullptr));
}

// A later run of the program: a new desktop and process on the settings file the last one left.
class NextRun : public test::WidgetTest {
 public:
  void TestBody() override {}
  void begin(const std::string& config) {
    SetUp();
    write_config(config);
  }
  void end() { TearDown(); }
  using test::WidgetTest::start;
  using test::WidgetTest::state;
  using test::WidgetTest::view;
};

TEST_F(CommandTest, RestartWhileHoldingStartsWaitingAgain) {
  start_waiting();
  ASSERT_EQ(call(OLD_PAGE, "pv_carry", {{"data", "{\"token\":\"abc\"}"}}).value, json(true));
  const auto file = read_config();
  ASSERT_TRUE(file);
  auto stored = parse_config(*file);
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->moved);
  EXPECT_EQ(file->find("token"), std::string::npos);

  // The first run ends: its cursor loop parks for good before the next run takes the desktop API.
  desktop->wait_for_sleepers(1);
  test::WidgetTest::TearDown();
  NextRun next;
  next.begin(*file);
  ASSERT_TRUE(next.start());
  EXPECT_FALSE(next.state().carried.copy());
  auto start = next.view().invoke_as_page(LOCAL_PAGE, "pv_start", json::object());
  ASSERT_TRUE(start && start->ok);
  EXPECT_EQ(start->value["old"], json(std::string(OLD_ORIGIN) + "/"));
  auto take = next.view().invoke_as_page(APP_PAGE, "pv_take", json::object());
  ASSERT_TRUE(take && take->ok);
  EXPECT_EQ(take->value, json(nullptr));
  next.end();
}

TEST_F(CommandTest, FreshInstallStartsWithTheMoveDone) {
  ASSERT_TRUE(start());  // no settings file
  EXPECT_EQ(call(LOCAL_PAGE, "pv_start").value["old"], json(nullptr));
  EXPECT_EQ(call(OLD_PAGE, "pv_carry", {{"data", "x"}}).value, json(false));
  EXPECT_FALSE(state().carried.copy());
}

}  // namespace
}  // namespace pv
