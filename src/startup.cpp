// The process's start and set-up: assembling the application, then bringing the widget up in a
// fixed order once the event loop is ready.

#include <optional>
#include <string>

#include "app-config/app_context.hpp"
#include "host.hpp"

namespace pv {

namespace {

constexpr std::size_t CONTEXT_STACK_SIZE = 8 * 1024 * 1024;

// Builds the context on a thread with a large stack and waits for it.
AppContext build_context_on_own_thread() {
  std::optional<std::expected<AppContext, std::string>> built;
  auto thread = fw::spawn_thread([&built] { built = build_app_context(); },
                                 {CONTEXT_STACK_SIZE, std::string("context-builder")});
  if (!thread) {
    fw::print_error("unable to create thread with 8MiB stack: " + thread.error().message);
    fw::exit_process(101);
  }
  auto joined = fw::join_thread(*thread);
  if (!joined || !built || !*built) {
    std::string why = !joined ? joined.error().message
                      : !built ? std::string("no context was made")
                               : built->error();
    fw::print_error("the generated application context failed during creation: " + why);
    fw::exit_process(101);
  }
  return std::move(**built);
}

}  // namespace

fw::Builder widget_builder(std::shared_ptr<fw::Platform> platform) {
  fw::Builder builder = fw::application_builder(std::move(platform));
  // The guard comes first, so that a later launch ends before anything else starts.
  auto guard = fw::single_instance_guard();
  fw::set_second_instance_handler(*guard, on_second_launch);
  fw::register_plugin(builder, std::move(guard));
  fw::register_autostart_facility(builder, {});
  fw::set_command_handler(builder, handle_command);
  fw::set_setup_hook(builder, setup_app);
  return builder;
}

void main(std::shared_ptr<fw::Platform> platform) {
  fw::Builder builder = widget_builder(std::move(platform));
  AppContext context = build_context_on_own_thread();
  auto app = fw::build_application(std::move(builder), std::move(context));
  if (!app) {
    fw::print_error("Pinvale 위젯 실행 실패: " + app.error().message);
    fw::exit_process(101);
  }
  fw::run_event_loop(std::move(*app));
}

fw::Status setup_app(fw::App& app) {
  auto folder = fw::roaming_app_folder(app);
  if (!folder) return std::unexpected(folder.error());

  auto config_path = fw::join_path(*folder, "config.json");
  Config config = load_config(config_path);

  (void)set_autostart(app, config.autostart, AskedBy::program);

  std::optional<Lang> lang;
  if (config.lang) lang = parse_lang(*config.lang);
  if (!lang) lang = lang_from_ui_language(win::api().GetUserDefaultUILanguage());

  auto state = std::make_shared<AppState>(std::move(config_path), std::move(config), *lang);
  fw::register_state(app, state);

  if (auto made = create_widget_window(app, *state); !made) return made;
  if (auto made = build_tray(app); !made) return made;

  auto loop = fw::spawn_thread([app] { desktop_loop(app); });
  if (!loop) return fw::fail("cannot start the cursor loop: " + loop.error().message);
  // The loop runs for the life of the process; its handle detaches when dropped.
  return {};
}

std::optional<fw::WebWindow> main_window(const fw::App& app) {
  return fw::find_window_by_label(app, "main");
}

void save_config(AppState& state) {
  Config copy = state.config.copy();
  (void)write_config_file(state.config_path, config_text(copy));
}

}  // namespace pv
