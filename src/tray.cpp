// The tray icon and its menu: building it, its two event handlers, and relabelling it when the
// page reports another language.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app-config/app_context.hpp"
#include "host.hpp"

namespace pv {
namespace {

constexpr std::string_view kTrayId = "main";
constexpr std::string_view kBarPrefix = "bar:";
constexpr std::array<std::string_view, 4> kSides = {"auto", "left", "right", "top"};

// Byte for byte: "Left" or "" is no known side and leaves the toolbar on "auto".
bool side_ticked(std::string_view bar, std::string_view side) {
  if (side == "auto") return bar != "left" && bar != "right" && bar != "top";
  return bar == side;
}

std::string menu_text(std::string_view id, Lang lang) {
  return std::string(tr(id, lang));
}

}  // namespace

fw::Result<fw::MenuItem> make_menu_item(const fw::App& app, Lang lang, std::string_view id) {
  return fw::new_menu_item(app, std::string(id), menu_text(id, lang), true, std::nullopt);
}

fw::Result<fw::MenuItem> make_bar_item(const fw::App& app, Lang lang, std::string_view bar,
                                       std::string_view side) {
  std::string id = std::string(kBarPrefix) + std::string(side);
  std::string text = menu_text(id, lang);
  return fw::new_check_menu_item(app, std::move(id), std::move(text), true, side_ticked(bar, side),
                                 std::nullopt);
}

fw::Status build_tray(fw::App& app) {
  const auto state = fw::lookup_state<AppState>(app);
  if (!state) return fw::fail("the application state is not registered");

  const Lang lang = state->tray_lang.copy();
  const bool on = autostart_enabled(app);

  auto peek = make_menu_item(app, lang, "peek");
  if (!peek) return std::unexpected(peek.error());
  auto edit = make_menu_item(app, lang, "edit");
  if (!edit) return std::unexpected(edit.error());
  auto reload = make_menu_item(app, lang, "reload");
  if (!reload) return std::unexpected(reload.error());
  auto autostart = fw::new_check_menu_item(app, "autostart", menu_text("autostart", lang), true, on,
                                           std::nullopt);
  if (!autostart) return std::unexpected(autostart.error());
  auto quit = make_menu_item(app, lang, "quit");
  if (!quit) return std::unexpected(quit.error());
  auto separator_1 = fw::new_separator_item(app);
  if (!separator_1) return std::unexpected(separator_1.error());
  auto separator_2 = fw::new_separator_item(app);
  if (!separator_2) return std::unexpected(separator_2.error());

  const std::string bar = state->config.lock()->bar;

  std::vector<fw::MenuItem> bar_items;
  for (const std::string_view side : kSides) {
    auto item = make_bar_item(app, lang, bar, side);
    if (!item) return std::unexpected(item.error());
    bar_items.push_back(std::move(*item));
  }

  auto bar_menu = fw::new_submenu(app, menu_text("bar", lang), true, bar_items);
  if (!bar_menu) return std::unexpected(bar_menu.error());

  auto menu = fw::new_menu(
      app, {*peek, *edit, *bar_menu, *reload, *separator_1, *autostart, *separator_2, *quit});
  if (!menu) return std::unexpected(menu.error());

  std::vector<fw::MenuItem> checks = bar_items;
  checks.push_back(*autostart);
  *state->tray_menu.lock() = TrayMenu{
      .items = {*peek, *edit, *reload, *quit},
      .checks = std::move(checks),
      .bar_menu = *bar_menu,
  };

  // Without the program's icon the tray entry would be blank and unfindable for the user.
  const auto& icon = app.context().default_icon;
  if (!icon) return fw::fail("the application has no default icon for the tray");

  fw::TrayIconBuilder builder;
  builder.id = std::string(kTrayId);
  builder.icon = *icon;
  builder.tooltip = menu_text("tooltip", lang);
  builder.menu = *menu;
  builder.show_menu_on_left_click = false;
  fw::set_tray_click_handler(builder, on_tray_click);
  fw::set_tray_menu_opening_handler(builder, [autostart_item = *autostart](fw::App& handler_app) {
    on_tray_menu_opening(autostart_item, handler_app);
  });
  fw::set_tray_menu_handler(
      builder,
      [checks = TrayChecks{.bar_items = std::move(bar_items), .autostart_item = *autostart}](
          fw::App& handler_app, const std::string& id) { on_tray_menu(checks, handler_app, id); });
  auto tray = fw::build_tray_icon(app, std::move(builder));
  if (!tray) return std::unexpected(tray.error());
  return {};
}

void on_tray_click(fw::App& app, const fw::TrayIconEvent& event) {
  if (event.kind != fw::TrayIconEvent::Kind::Click || event.button != fw::MouseButton::Left ||
      event.button_state != fw::MouseButtonState::Up) {
    return;
  }
  if (const auto state = fw::lookup_state<AppState>(app)) state->brought_front.exchange(true);
  raise_window(app);
}

void on_tray_menu_opening(const fw::MenuItem& autostart_item, fw::App& app) {
  // The user may switch start-up apps in Windows while the widget runs: the tick shows what
  // Windows will do at the next sign-in, so that choosing the item does what it offered.
  (void)fw::set_menu_item_checked(app, autostart_item, autostart_enabled(app));
}

void on_tray_menu(const TrayChecks& checks, fw::App& app, std::string_view id) {
  const auto state = fw::lookup_state<AppState>(app);
  if (id == "autostart") {
    const bool was = autostart_enabled(app);
    const bool now = set_autostart(app, !was, AskedBy::user);
    (void)fw::set_menu_item_checked(app, checks.autostart_item, now);
    // Windows keeps a task that the user switched off in its settings off: show them where.
    if (!was && !now && is_packaged()) {
      (void)fw::open_with_shell(app, "explorer", "ms-settings:startupapps");
    }
    if (!state) return;
    state->config.lock()->autostart = now;
    save_config(*state);
  } else if (id == "reload") {
    if (const auto window = main_window(app)) (void)fw::eval_in_page(*window, "location.reload()");
  } else if (id == "peek") {
    if (state) state->brought_front.exchange(true);
    raise_window(app);
  } else if (id == "edit") {
    set_edit(app, true);
  } else if (id == "quit") {
    fw::exit_app(app, 0);
  } else if (id.starts_with(kBarPrefix)) {
    std::string_view value = id;
    while (value.starts_with(kBarPrefix)) value.remove_prefix(kBarPrefix.size());
    for (const fw::MenuItem& item : checks.bar_items) {
      (void)fw::set_menu_item_checked(app, item, item.id() == id);
    }
    if (!state) return;
    state->config.lock()->bar = std::string(value);
    save_config(*state);
    apply_bar(app);
  }
}

void relabel_tray(const fw::App& app, Lang lang) {
  if (const auto state = fw::lookup_state<AppState>(app)) {
    auto menu = state->tray_menu.lock();
    if (*menu) {
      for (const fw::MenuItem& item : (*menu)->items) {
        (void)fw::set_menu_item_text(app, item, menu_text(item.id(), lang));
      }
      for (const fw::MenuItem& item : (*menu)->checks) {
        (void)fw::set_menu_item_text(app, item, menu_text(item.id(), lang));
      }
      (void)fw::set_menu_item_text(app, (*menu)->bar_menu, menu_text("bar", lang));
    }
  }
  if (const auto icon = fw::find_tray_icon(app, kTrayId)) {
    (void)fw::set_tray_tooltip(app, *icon, menu_text("tooltip", lang));
  }
}

}  // namespace pv
