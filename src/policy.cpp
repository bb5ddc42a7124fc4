// What the widget's web view may do: where it may navigate, what it does after a page load, and
// which permissions it grants.

#include <initializer_list>
#include <string_view>

#include "host.hpp"
#include "platform/framework/url.hpp"
#include "pv/hosts.hpp"

namespace pv {
namespace {

bool one_of(std::string_view text, std::initializer_list<std::string_view> choices) {
  for (std::string_view choice : choices) {
    if (text == choice) return true;
  }
  return false;
}

}  // namespace

bool check_navigation(const fw::App& app, const fw::Url& url) {
  if (one_of(url.scheme, {"data", "blob", "about", fw::LOCAL_SCHEME})) return true;

  const bool web = one_of(url.scheme, {"http", "https"});
  if (web && url.host && one_of(*url.host, {fw::LOCAL_HOST, APP_HOST, OLD_HOST})) return true;

  // Links elsewhere open in the user's browser or mail program. Other schemes stay closed: the
  // shell would hand file paths and local protocol handlers to whatever is registered for them.
  if (web || url.scheme == "mailto") (void)fw::open_with_shell(app, "explorer", url.href());
  return false;
}

void on_page_loaded(const fw::WebWindow& webview, const fw::Url&, fw::PageLoadEvent event) {
  if (event != fw::PageLoadEvent::Finished) return;
  // Every new document starts with the page script's initial state: tell it again.
  const fw::App app = webview.app();
  apply_bar(app);
  const auto state = fw::lookup_state<AppState>(app);
  if (state && state->edit.load()) {
    (void)fw::eval_in_page(webview, "window.__pv&&__pv.setEdit(true)");
  }
}

fw::PermissionResponse on_permission_request(const fw::WebWindow&, fw::PermissionKind kind) {
  // The web app's reminders need notifications; everything else is the web view's own call.
  return kind == fw::PermissionKind::Notifications ? fw::PermissionResponse::Allow
                                                   : fw::PermissionResponse::Default;
}

}  // namespace pv
