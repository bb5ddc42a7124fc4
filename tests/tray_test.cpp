// The tray icon and its menu on the simulated desktop: what it shows, what its choices do to the
// widget, the settings file and the page, and relabelling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app-config/app_context.hpp"
#include "platform/framework/event_loop.hpp"
#include "support/fixture.hpp"

namespace pv::test {
namespace {

using namespace std::string_view_literals;
using fw::MenuNode;
using fw::MouseButton;
using fw::MouseButtonState;

constexpr std::string_view kBarIds[] = {"bar:auto", "bar:left", "bar:right", "bar:top"};

class TrayTest : public WidgetTest {
 protected:
  // Opens the menu with a right click and picks the item.
  bool choose(std::string_view id) {
    desktop->tray_click(MouseButton::Right, MouseButtonState::Down);
    desktop->tray_click(MouseButton::Right, MouseButtonState::Up);
    return desktop->choose_menu_item(id);
  }
  bool checked(std::string_view id) {
    auto node = desktop->find_menu_item(id);
    if (!node) ADD_FAILURE() << "no menu item " << id;
    return node && node->checked;
  }
  std::string ticked_bar_items() {
    std::string ticked;
    for (const auto id : kBarIds) {
      if (checked(id)) ticked += std::string(ticked.empty() ? "" : " ") + std::string(id);
    }
    return ticked;
  }
  std::optional<Config> stored() {
    if (!read_config()) return std::nullopt;
    return load_config(config_file());
  }
  // The handler state the tray keeps, rebuilt from the record in `AppState`.
  TrayChecks checks() {
    const TrayMenu menu = **state().tray_menu.lock();
    return TrayChecks{.bar_items = {menu.checks.begin(), menu.checks.begin() + 4},
                      .autostart_item = menu.checks[4]};
  }
  // Another program's window, above the widget.
  win::HWND add_window(std::u16string class_name, bool topmost) {
    sim::WindowSpec desc;
    desc.class_name = std::move(class_name);
    desc.rect = {0, 0, 800, 600};
    desc.topmost = topmost;
    return desktop->add_window(desc);
  }
  int count(const std::vector<std::string>& scripts, std::string_view script) {
    return static_cast<int>(std::count(scripts.begin(), scripts.end(), script));
  }
};

struct Entry {
  MenuNode::Kind kind;
  std::string_view id;
};

TEST_F(TrayTest, KoreanFreshStartShowsTheIconAndTheEightEntries) {
  desktop->set_ui_language(0x0412);
  ASSERT_TRUE(start().has_value());

  const auto tray = desktop->tray("main");
  ASSERT_TRUE(tray.has_value());
  EXPECT_EQ(tray->tooltip, "Pinvale \uC704\uC82F");
  ASSERT_TRUE(app().context().default_icon.has_value());
  EXPECT_EQ(tray->icon, *app().context().default_icon);
  EXPECT_FALSE(tray->menu_on_left_click);
  ASSERT_NE(tray->menu, nullptr);

  const Entry want[] = {
      {MenuNode::Kind::Item, "peek"},   {MenuNode::Kind::Item, "edit"},
      {MenuNode::Kind::Submenu, "bar"}, {MenuNode::Kind::Item, "reload"},
      {MenuNode::Kind::Separator, ""},  {MenuNode::Kind::Check, "autostart"},
      {MenuNode::Kind::Separator, ""},  {MenuNode::Kind::Item, "quit"},
  };
  const auto& entries = tray->menu->children;
  ASSERT_EQ(entries.size(), std::size(want));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(want[i].id);
    const MenuNode& node = *entries[i];
    EXPECT_EQ(node.kind, want[i].kind);
    EXPECT_TRUE(node.enabled);
    EXPECT_FALSE(node.accelerator.has_value());
    if (want[i].kind == MenuNode::Kind::Separator) continue;
    EXPECT_EQ(node.text, tr(want[i].id, Lang::Ko));
    if (want[i].kind != MenuNode::Kind::Submenu) {
      EXPECT_EQ(node.id, want[i].id);
    }
  }
  EXPECT_EQ(entries[0]->text, "\uC55E\uC73C\uB85C \uBCF4\uAE30");
  EXPECT_TRUE(entries[5]->checked) << "the default autostart switched start with Windows on";

  const auto& sides = entries[2]->children;
  ASSERT_EQ(sides.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sides[i]->kind, MenuNode::Kind::Check);
    EXPECT_EQ(sides[i]->id, kBarIds[i]);
    EXPECT_EQ(sides[i]->text, tr(kBarIds[i], Lang::Ko));
    EXPECT_TRUE(sides[i]->enabled);
  }
}

struct TickCase {
  const char* config;
  const char* ticked_side;
  bool autostart_ticked;
};
void PrintTo(const TickCase& c, std::ostream* out) {
  *out << c.config;
}

class TrayTickTest : public TrayTest, public testing::WithParamInterface<TickCase> {};

TEST_P(TrayTickTest, TicksFollowTheStoredSideByteForByteAndTheActualAutostart) {
  write_config(GetParam().config);
  ASSERT_TRUE(start().has_value());
  EXPECT_EQ(ticked_bar_items(), GetParam().ticked_side);
  EXPECT_EQ(checked("autostart"), GetParam().autostart_ticked);
}

INSTANTIATE_TEST_SUITE_P(Sides, TrayTickTest,
                         testing::Values(TickCase{R"({"bar": "Left"})", "bar:auto", true},
                                         TickCase{R"({"bar": ""})", "bar:auto", true},
                                         TickCase{R"({"bar": "middle"})", "bar:auto", true},
                                         TickCase{R"({"bar": "auto"})", "bar:auto", true},
                                         TickCase{R"({"bar": "left "})", "bar:auto", true},
                                         TickCase{R"({"bar": "left"})", "bar:left", true},
                                         TickCase{R"({"bar": "right"})", "bar:right", true},
                                         TickCase{R"({"bar": "top", "autostart": false})",
                                                  "bar:top", false}));

TEST_F(TrayTest, AutostartTickShowsTheEntryNotTheStoredWish) {
  desktop->startup_entry_faults().enable.fail_always();
  ASSERT_TRUE(start().has_value());
  EXPECT_FALSE(checked("autostart"));
  EXPECT_TRUE(state().config.copy().autostart) << "set-up does not rewrite the wish";
}

TEST_F(TrayTest, ChoosingASideTicksOnlyItStoresItAndTellsThePage) {
  write_config(R"({"bar": "Left"})");
  ASSERT_TRUE(start().has_value());
  view().clear_evaluated();

  ASSERT_TRUE(choose("bar:right"));
  EXPECT_EQ(ticked_bar_items(), "bar:right");
  EXPECT_EQ(state().config.copy().bar, "right");
  ASSERT_TRUE(stored().has_value());
  EXPECT_EQ(stored()->bar, "right");
  EXPECT_EQ(count(view().evaluated_scripts(), "window.__pv&&__pv.setBar('right')"), 1);

  // The same choice again writes the file again.
  std::filesystem::remove(config_file());
  ASSERT_TRUE(choose("bar:right"));
  ASSERT_TRUE(stored().has_value());
  EXPECT_EQ(stored()->bar, "right");
  EXPECT_EQ(ticked_bar_items(), "bar:right");
  EXPECT_EQ(count(view().evaluated_scripts(), "window.__pv&&__pv.setBar('right')"), 2);

  ASSERT_TRUE(choose("bar:top"));
  EXPECT_EQ(ticked_bar_items(), "bar:top");
  EXPECT_EQ(stored()->bar, "top");
}

TEST_F(TrayTest, EveryLeadingBarPrefixIsRemovedFromTheStoredSide) {
  ASSERT_TRUE(start().has_value());
  const struct {
    std::string_view id;
    std::string_view stored;
  } cases[] = {{"bar:bar:top", "top"}, {"bar:", ""}, {"bar:Right", "Right"}, {"bar:left", "left"}};
  for (const auto& c : cases) {
    on_tray_menu(checks(), app(), c.id);
    ASSERT_TRUE(stored().has_value()) << c.id;
    EXPECT_EQ(stored()->bar, c.stored) << c.id;
  }
}

TEST_F(TrayTest, ALeftClickReleasedBringsTheWidgetToTheFrontWithoutTheMenu) {
  ASSERT_TRUE(start().has_value());
  add_window(u"Notepad", false);
  const win::HWND pinned = add_window(u"Clock", true);
  ASSERT_NE(desktop->z_order().front(), hwnd());

  desktop->tray_click(MouseButton::Left, MouseButtonState::Down);
  EXPECT_FALSE(state().brought_front.load()) << "the press alone does nothing";
  EXPECT_EQ(desktop->z_order().front(), pinned);

  desktop->tray_click(MouseButton::Left, MouseButtonState::Up);
  EXPECT_TRUE(state().brought_front.load());
  EXPECT_EQ(desktop->z_order().front(), hwnd());
  EXPECT_TRUE(desktop->is_topmost(hwnd()));
  EXPECT_FALSE(desktop->tray_menu_open());
}

TEST_F(TrayTest, ARightClickOpensTheMenuAndDoesNothingElse) {
  ASSERT_TRUE(start().has_value());
  const auto before = desktop->z_order();
  desktop->tray_click(MouseButton::Right, MouseButtonState::Down);
  desktop->tray_click(MouseButton::Right, MouseButtonState::Up);
  EXPECT_TRUE(desktop->tray_menu_open());
  EXPECT_EQ(desktop->z_order(), before);
  EXPECT_FALSE(state().brought_front.load());
}

TEST_F(TrayTest, OtherIconEventsAreIgnored) {
  ASSERT_TRUE(start().has_value());
  const auto before = desktop->z_order();
  using Kind = fw::TrayIconEvent::Kind;
  const struct {
    Kind kind;
    MouseButton button;
    MouseButtonState state;
  } events[] = {
      {Kind::DoubleClick, MouseButton::Left, MouseButtonState::Up},
      {Kind::Click, MouseButton::Middle, MouseButtonState::Up},
      {Kind::Click, MouseButton::Right, MouseButtonState::Up},
      {Kind::Click, MouseButton::Left, MouseButtonState::Down},
      {Kind::Enter, MouseButton::Left, MouseButtonState::Up},
      {Kind::Move, MouseButton::Left, MouseButtonState::Up},
      {Kind::Leave, MouseButton::Left, MouseButtonState::Up},
  };
  for (const auto& e : events) {
    fw::TrayIconEvent event;
    event.kind = e.kind;
    event.button = e.button;
    event.button_state = e.state;
    event.id = "main";
    on_tray_click(app(), event);
  }
  EXPECT_EQ(desktop->z_order(), before);
  EXPECT_FALSE(state().brought_front.load());
}

TEST_F(TrayTest, PeekEditAndReload) {
  ASSERT_TRUE(start().has_value());
  add_window(u"Notepad", false);
  view().clear_evaluated();

  ASSERT_TRUE(choose("reload"));
  EXPECT_EQ(count(view().evaluated_scripts(), "location.reload()"), 1);

  ASSERT_TRUE(choose("peek"));
  EXPECT_TRUE(state().brought_front.load());
  EXPECT_EQ(desktop->z_order().front(), hwnd());

  ASSERT_TRUE(choose("edit"));
  EXPECT_TRUE(state().edit.load());
  EXPECT_FALSE(read_config().has_value()) << "the mode is saved when it is left";
}

TEST_F(TrayTest, QuitEndsWithCodeZeroAndLeavesTheSettingsFileAsItWas) {
  const std::string text = "{\"bar\": \"top\",\n\"lang\": \"ko\"}";
  write_config(text);
  ASSERT_TRUE(start().has_value());
  ASSERT_TRUE(choose("quit"));
  EXPECT_EQ(app().loop().exit_code(), std::optional<int>(0));
  EXPECT_EQ(read_config(), std::optional<std::string>(text));
  // The loop ends, and the icon leaves the notification area before the process does.
  ASSERT_TRUE(desktop->tray("main").has_value());
  EXPECT_EQ(fw::serve_application(app()), 0);
  EXPECT_FALSE(desktop->tray("main").has_value());
}

// A set-up that fails after its tray icon was added ends with the icon gone as well.
TEST(TrayEnd, FailedSetUpTakesTheIconAlong) {
  auto desktop = std::make_shared<sim::Desktop>();
  win::install_api(desktop.get());
  auto builder = fw::application_builder(desktop);
  fw::set_setup_hook(builder, [](fw::App& app) -> fw::Status {
    fw::TrayIconBuilder tray;
    tray.id = "main";
    if (auto made = fw::build_tray_icon(app, std::move(tray)); !made) {
      return std::unexpected(made.error());
    }
    return fw::fail("a later step failed");
  });
  AppContext context;
  context.app_identifier = "test.pinvale.tray-end";
  auto app = fw::build_application(std::move(builder), std::move(context));
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(fw::serve_application(*app), 1);
  EXPECT_FALSE(desktop->tray("main").has_value());
  desktop->shutdown();
  app->loop().shutdown();
}

TEST_F(TrayTest, UnknownIdsChangeNothing) {
  ASSERT_TRUE(start().has_value());
  view().clear_evaluated();
  const auto z_order = desktop->z_order();
  for (const std::string_view id : {""sv, "Quit"sv, "PEEK"sv, "bar"sv, "Bar:left"sv, " bar:left"sv,
                                    "autostart "sv, "quit\0"sv, "help"sv}) {
    on_tray_menu(checks(), app(), id);
  }
  desktop->settle();
  EXPECT_FALSE(read_config().has_value());
  EXPECT_FALSE(app().loop().exit_code().has_value());
  EXPECT_EQ(ticked_bar_items(), "bar:auto");
  EXPECT_TRUE(checked("autostart"));
  EXPECT_TRUE(desktop->startup_entry_enabled());
  EXPECT_FALSE(state().edit.load() || state().brought_front.load());
  EXPECT_TRUE(view().evaluated_scripts().empty());
  EXPECT_TRUE(desktop->shell_runs().empty());
  EXPECT_EQ(desktop->z_order(), z_order);
}

// ---- Start with Windows from the menu, unpackaged -----------------------------------------------

TEST_F(TrayTest, AutostartTogglesTheEntryTickAndStoredSetting) {
  ASSERT_TRUE(start().has_value());
  ASSERT_TRUE(checked("autostart"));

  ASSERT_TRUE(choose("autostart"));
  EXPECT_FALSE(desktop->startup_entry_enabled());
  EXPECT_FALSE(checked("autostart"));
  ASSERT_TRUE(stored().has_value());
  EXPECT_FALSE(stored()->autostart);

  ASSERT_TRUE(choose("autostart"));
  EXPECT_TRUE(desktop->startup_entry_enabled());
  EXPECT_TRUE(checked("autostart"));
  EXPECT_TRUE(stored()->autostart);
  EXPECT_TRUE(desktop->shell_runs().empty());
}

// The user switched it off in the Windows settings: every start leaves it so, and only the user's
// own choice in the menu turns it on again.
TEST_F(TrayTest, AutostartSwitchedOffByTheUserStaysOffUntilTheyChooseItInTheMenu) {
  desktop->set_startup_entry_enabled(true);
  desktop->set_startup_entry_switched_off(true);
  ASSERT_TRUE(start().has_value());
  EXPECT_TRUE(desktop->startup_entry_switched_off()) << "set-up left the user's switch";
  EXPECT_FALSE(checked("autostart"));
  EXPECT_FALSE(read_config().has_value()) << "set-up does not rewrite the wish";

  ASSERT_TRUE(choose("autostart"));
  EXPECT_FALSE(desktop->startup_entry_switched_off());
  EXPECT_TRUE(desktop->startup_entry_enabled());
  EXPECT_TRUE(checked("autostart"));
  ASSERT_TRUE(stored().has_value());
  EXPECT_TRUE(stored()->autostart);
  EXPECT_TRUE(desktop->shell_runs().empty());
}

// Start-up apps change in Windows while the widget runs: the menu opens with the tick of what
// Windows will do at the next sign-in, opening it writes nothing, and one click does what that
// tick offered.
struct OutsideCase {
  const char* what;
  const char* config;
  void (*outside)(sim::Desktop&);
  bool shown;  // the tick when the menu opens; the click leaves the opposite
};
void PrintTo(const OutsideCase& c, std::ostream* out) {
  *out << c.what;
}

class TrayOutsideChangeTest : public TrayTest, public testing::WithParamInterface<OutsideCase> {};

TEST_P(TrayOutsideChangeTest, TheMenuOpensWithWhatWindowsWillDoAndOneClickDoesWhatItOffered) {
  const OutsideCase& c = GetParam();
  write_config(c.config);
  ASSERT_TRUE(start().has_value());
  ASSERT_EQ(checked("autostart"), !c.shown);
  const auto file_before = read_config();
  c.outside(*desktop);
  const bool switched_off = desktop->startup_entry_switched_off();
  const bool present = desktop->startup_entry_enabled();

  desktop->tray_click(MouseButton::Right, MouseButtonState::Down);
  desktop->tray_click(MouseButton::Right, MouseButtonState::Up);
  const auto shown = desktop->shown_menu_item("autostart");
  ASSERT_TRUE(shown.has_value()) << "the menu is open";
  EXPECT_EQ(shown->checked, c.shown);
  EXPECT_EQ(read_config(), file_before) << "opening the menu writes nothing";
  EXPECT_EQ(desktop->startup_entry_switched_off(), switched_off);
  EXPECT_EQ(desktop->startup_entry_enabled(), present);

  ASSERT_TRUE(desktop->choose_menu_item("autostart"));
  const bool now = !c.shown;
  EXPECT_EQ(desktop->startup_entry_enabled(), now);
  if (now) {
    EXPECT_FALSE(desktop->startup_entry_switched_off()) << "the user's own on";
  }
  EXPECT_EQ(checked("autostart"), now);
  ASSERT_TRUE(stored().has_value());
  EXPECT_EQ(stored()->autostart, now);
  EXPECT_TRUE(desktop->shell_runs().empty());
}

INSTANTIATE_TEST_SUITE_P(
    WhileItRuns, TrayOutsideChangeTest,
    testing::Values(OutsideCase{"switched off in Task Manager", R"({"autostart": true})",
                                [](sim::Desktop& d) { d.set_startup_entry_switched_off(true); },
                                false},
                    OutsideCase{"entry removed", R"({"autostart": true})",
                                [](sim::Desktop& d) { d.set_startup_entry_enabled(false); }, false},
                    OutsideCase{"entry added", R"({"autostart": false})",
                                [](sim::Desktop& d) { d.set_startup_entry_enabled(true); }, true}));

TEST_F(TrayTest, AutostartThatCannotBeEnabledStaysOffAndOpensNothing) {
  write_config(R"({"autostart": false})");
  ASSERT_TRUE(start().has_value());
  desktop->startup_entry_faults().enable.fail_next();

  ASSERT_TRUE(choose("autostart"));
  EXPECT_FALSE(checked("autostart"));
  EXPECT_FALSE(desktop->startup_entry_enabled());
  EXPECT_FALSE(stored()->autostart);
  EXPECT_TRUE(desktop->shell_runs().empty());
}

// ---- Relabelling --------------------------------------------------------------------------------

TEST_F(TrayTest, RelabelRewritesEveryTextAndNoTick) {
  desktop->set_ui_language(0x0412);
  write_config(R"({"bar": "top"})");
  ASSERT_TRUE(start().has_value());
  const auto tray_menu = desktop->tray("main")->menu;

  for (const Lang lang : {Lang::En, Lang::Vi, Lang::Ko}) {
    relabel_tray(app(), lang);
    SCOPED_TRACE(std::string(lang_code(lang)));
    for (const auto id : {"peek", "edit", "reload", "quit", "bar:auto", "bar:left", "bar:right",
                          "bar:top", "autostart"}) {
      EXPECT_EQ(desktop->find_menu_item(id)->text, tr(id, lang)) << id;
    }
    EXPECT_EQ(tray_menu->children[2]->text, tr("bar", lang));
    EXPECT_EQ(desktop->tray("main")->tooltip, tr("tooltip", lang));
    EXPECT_EQ(ticked_bar_items(), "bar:top");
    EXPECT_TRUE(checked("autostart"));
  }
  EXPECT_EQ(desktop->find_menu_item("quit")->text, "\uC885\uB8CC");
}

TEST_F(TrayTest, RelabelWithoutTheMenuRecordStillRewritesTheTooltip) {
  ASSERT_TRUE(start().has_value());
  *state().tray_menu.lock() = std::nullopt;
  relabel_tray(app(), Lang::Vi);
  EXPECT_EQ(desktop->tray("main")->tooltip, "Widget Pinvale");
  EXPECT_EQ(desktop->find_menu_item("peek")->text, tr("peek", Lang::En));
}

}  // namespace
}  // namespace pv::test
