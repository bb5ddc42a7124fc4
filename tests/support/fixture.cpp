#include "support/fixture.hpp"

#include <fstream>
#include <stdexcept>
#include <sstream>

#include "app-config/app_context.hpp"
#include "platform/framework/event_loop.hpp"

namespace pv::test {

void WidgetTest::SetUp() {
  desktop = std::make_shared<sim::Desktop>();
  win::install_api(desktop.get());
  desktop->set_roaming_dir(roaming());
  desktop->set_local_dir(local());
  CLICK_THROUGH.exchange(false);
  TOPMOST.exchange(false);
}

void WidgetTest::TearDown() {
  // A cursor-loop thread left behind parks in its sleep or its wait for the main thread; the
  // application and the desktop stay alive for it.
  desktop->shutdown();
  if (app_) app_->loop().shutdown();
  app_.reset();
}

fw::App& WidgetTest::build() {
  if (app_) return *app_;
  fw::Builder builder = fw::application_builder(desktop);
  fw::register_autostart_facility(builder, {});
  fw::set_command_handler(builder, handle_command);
  fw::set_setup_hook(builder, setup_app);
  auto context = build_app_context();
  if (!context) ADD_FAILURE() << "context: " << context.error();
  auto built = fw::build_application(std::move(builder), std::move(*context));
  if (!built) ADD_FAILURE() << "build: " << built.error().message;
  app_.emplace(std::move(*built));
  return *app_;
}

fw::Status WidgetTest::start() {
  build();
  auto status = fw::start_application(*app_);
  desktop->settle();
  return status;
}

AppState& WidgetTest::state() {
  auto found = fw::lookup_state<AppState>(*app_);
  if (!found) throw std::logic_error("no AppState: set-up has not run");
  return *found;
}

sim::SimWebView WidgetTest::view() {
  auto found = desktop->web_view("main");
  if (!found) throw std::logic_error("no window \"main\"");
  return *found;
}

win::HWND WidgetTest::hwnd() { return state().hwnd.load(); }

std::filesystem::path WidgetTest::config_file() const {
  return roaming() / "com.corrow.pinvale.desktop" / "config.json";
}

void WidgetTest::write_config(std::string_view text) {
  std::filesystem::create_directories(config_file().parent_path());
  std::ofstream(config_file(), std::ios::binary) << text;
}

std::optional<std::string> WidgetTest::read_config() const {
  std::ifstream in(config_file(), std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace pv::test
