// Events of the widget window, and a later launch of the program handed over by the
// single-instance guard.

#include <algorithm>
#include <string>
#include <vector>

#include "host.hpp"

namespace pv {

void on_widget_event(const fw::App& app, const fw::WindowEvent& event) {
  const auto state = fw::lookup_state<AppState>(app);
  if (!state) return;
  switch (event.kind) {
    case fw::WindowEventKind::Moved:
      // Dragging the widget across the screen's middle flips the toolbar side while it moves.
      if (state->edit.load()) apply_bar(app);
      break;
    case fw::WindowEventKind::FocusLost:
      // A widget brought to the front goes back to the bottom once the user turns elsewhere;
      // in move-and-resize mode it stays up until the mode ends.
      if (state->brought_front.load() && !state->edit.load()) {
        state->brought_front.exchange(false);
        lower_window(app);
      }
      break;
    default:
      break;
  }
}

void on_second_launch(fw::App& app, std::vector<std::string> args, std::string) {
  // A launch that arrives before set-up has nothing to act on; the widget comes up by itself.
  const auto state = fw::lookup_state<AppState>(app);
  if (!state) return;
  if (std::ranges::find(args, "--edit") != args.end()) {
    set_edit(app, true);
    return;
  }
  state->brought_front.exchange(true);
  raise_window(app);
}

}  // namespace pv
