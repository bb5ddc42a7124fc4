// The page commands: what the page may ask of the host once the bridge's grants let a call
// through. Each command runs to its end on the main thread before the next one starts.

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host.hpp"
#include "pv/hosts.hpp"

namespace pv {
namespace {

using json = nlohmann::json;

bool read_moved(AppState& state) {
  return state.config.lock()->moved;
}

void pv_hit(fw::Invocation& call, AppState& state) {
  auto on = call.arg_bool("on");
  if (!on) return call.reject(std::move(on.error().message));
  state.hit.exchange(*on);
  call.resolve(nullptr);
}

void pv_drag(fw::Invocation& call, AppState&) {
  (void)fw::start_window_drag(call.webview);
  call.resolve(nullptr);
}

void pv_edit(fw::Invocation& call, AppState&) {
  auto on = call.arg_bool("on");
  if (!on) return call.reject(std::move(on.error().message));
  set_edit(call.webview.app(), *on);
  call.resolve(nullptr);
}

void pv_lang(fw::Invocation& call, AppState& state) {
  auto tag = call.arg_string("lang");
  if (!tag) return call.reject(std::move(tag.error().message));
  const std::optional<Lang> lang = parse_lang(*tag);
  if (!lang) return call.resolve(nullptr);

  Lang old_lang;
  {
    auto tray = state.tray_lang.lock();
    old_lang = std::exchange(*tray, *lang);
  }
  const std::string_view code = lang_code(*lang);
  bool changed = false;
  {
    auto config = state.config.lock();
    if (config->lang != code) {
      config->lang = std::string(code);
      changed = true;
    }
  }
  // The page reports its language on every load; only a real change touches the file.
  if (changed) save_config(state);
  if (*lang != old_lang) relabel_tray(call.webview.app(), *lang);
  call.resolve(nullptr);
}

void pv_take(fw::Invocation& call, AppState& state) {
  if (read_moved(state)) return call.resolve(nullptr);
  // Taking leaves the text in place: the page may reload before it sends pv_moved.
  std::optional<std::string> text = state.carried.copy();
  if (!text) return call.resolve(nullptr);
  call.resolve(std::move(*text));
}

void pv_start(fw::Invocation& call, AppState& state) {
  const bool moved = read_moved(state);
  // Object keys serialise in byte order, which puts "app" before "old" as the page expects.
  json reply = {{"app", "https://" + std::string(APP_HOST) + "/"}, {"old", nullptr}};
  if (!moved) reply["old"] = "https://" + std::string(OLD_HOST) + "/";
  call.resolve(std::move(reply));
}

void pv_carry(fw::Invocation& call, AppState& state) {
  auto data = call.arg_string("data");
  if (!data) return call.reject(std::move(data.error().message));
  // Once the move is done nothing may bring old storage back over the new one.
  if (read_moved(state)) return call.resolve(false);
  *state.carried.lock() = std::move(*data);
  call.resolve(true);
}

void pv_moved(fw::Invocation& call, AppState& state) {
  state.carried.lock()->reset();
  state.config.lock()->moved = true;
  save_config(state);
  call.resolve(nullptr);
}

fw::ResizeDirection resize_direction(std::string_view dir) {
  using D = fw::ResizeDirection;
  static constexpr std::array<std::pair<std::string_view, D>, 7> table{{
      {"East", D::East},
      {"North", D::North},
      {"NorthEast", D::NorthEast},
      {"NorthWest", D::NorthWest},
      {"South", D::South},
      {"SouthEast", D::SouthEast},
      {"West", D::West},
  }};
  for (const auto& [name, direction] : table) {
    if (dir == name) return direction;
  }
  return D::SouthWest;
}

void pv_resize(fw::Invocation& call, AppState&) {
  auto dir = call.arg_string("dir");
  if (!dir) return call.reject(std::move(dir.error().message));
  (void)fw::start_resize_drag(call.webview, resize_direction(*dir));
  call.resolve(nullptr);
}

using Command = void (*)(fw::Invocation&, AppState&);

constexpr std::array<std::pair<std::string_view, Command>, 9> COMMANDS{{
    {"pv_hit", pv_hit},
    {"pv_drag", pv_drag},
    {"pv_edit", pv_edit},
    {"pv_lang", pv_lang},
    {"pv_take", pv_take},
    {"pv_start", pv_start},
    {"pv_carry", pv_carry},
    {"pv_moved", pv_moved},
    {"pv_resize", pv_resize},
}};

}  // namespace

bool handle_command(fw::Invocation& call) {
  Command command = nullptr;
  for (const auto& [name, run] : COMMANDS) {
    if (call.name == name) {
      command = run;
      break;
    }
  }
  if (command == nullptr) return false;

  // Pages exist only after set-up has registered the state; an answer keeps the page's
  // promise from hanging should a call ever arrive earlier.
  const auto state = fw::lookup_state<AppState>(call.webview.app());
  if (!state) {
    call.reject(call.name + ": the widget is not set up yet");
    return true;
  }
  command(call, *state);
  return true;
}

}  // namespace pv
