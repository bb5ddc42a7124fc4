// Failure paths that only a fault of the platform reaches, one row each: the fault switch of the
// simulated desktop makes the next such call fail as Windows would, and the row checks that the
// host drops or passes the failure exactly as its rule says.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>

#include "app-config/app_context.hpp"
#include "platform/framework/app.hpp"
#include "pv/hosts.hpp"
#include "support/fixture.hpp"
#include "support/fresh_process.hpp"

namespace pv::test {
namespace {

using Task = sim::StartupTaskModel;
using json = nlohmann::json;

const std::string APP_PAGE = std::string(APP_ORIGIN) + "/notes";
constexpr const char16_t* kPackage = u"Corrow.Pinvale_0.1.5.0_x64__8wekyb3d8bbwe";

class FailurePaths : public WidgetTest {
 public:
  // The rows are free functions over the fixture.
  using WidgetTest::app;
  using WidgetTest::build;
  using WidgetTest::desktop;
  using WidgetTest::hwnd;
  using WidgetTest::read_config;
  using WidgetTest::start;
  using WidgetTest::state;
  using WidgetTest::view;

  fw::PageReply call(const std::string& name, json args = json::object()) {
    auto reply = view().invoke_as_page(APP_PAGE, name, std::move(args));
    return reply.value_or(fw::PageReply{false, "unanswered"});
  }
  bool choose(std::string_view id) {
    desktop->tray_click(fw::MouseButton::Right, fw::MouseButtonState::Down);
    desktop->tray_click(fw::MouseButton::Right, fw::MouseButtonState::Up);
    return desktop->choose_menu_item(id);
  }
  bool no_gdi_objects_left() {
    const sim::GdiCounts live = desktop->live_gdi_objects();
    return live.icons == 0 && live.bitmaps == 0 && live.dcs == 0;
  }
};

struct Row {
  const char* what;
  std::function<void(FailurePaths&)> run;
};
void PrintTo(const Row& row, std::ostream* os) {
  *os << row.what;
}

// A drag that cannot start is dropped: the page gets null as on success, nothing moves, and the
// next drag works.
void drag_row(FailurePaths& t, const std::string& command, const json& args) {
  ASSERT_TRUE(t.start().has_value());
  t.desktop->faults().window_drag.fail_next();
  const fw::PageReply failed = t.call(command, args);
  EXPECT_TRUE(failed.ok);
  EXPECT_TRUE(failed.value.is_null());
  EXPECT_TRUE(t.view().drag_requests().empty());
  EXPECT_TRUE(t.call(command, args).ok);
  EXPECT_EQ(t.view().drag_requests().size(), 1u);
}

// Any failure of the default icon leaves no icon and gives back every handle it took.
void icon_row(FailurePaths& t, sim::FaultSwitch sim::Faults::*fault) {
  (t.desktop->faults().*fault).fail_next();
  EXPECT_FALSE(load_default_window_icon().has_value());
  EXPECT_TRUE(t.no_gdi_objects_left());
  EXPECT_TRUE(load_default_window_icon().has_value()) << "the fault was for one call only";
  EXPECT_TRUE(t.no_gdi_objects_left());
}

// Packaged, a start-up task worker that never gives a result counts as off, for the query and
// for a change, and the task is left as it was.
void worker_row(FailurePaths& t, sim::FaultSwitch sim::Faults::*fault) {
  in_fresh_process([&] {
    t.desktop->set_package(kPackage);
    t.desktop->set_startup_entry_enabled(true);  // an answer from the entry would show
    t.build();
    Task& task = t.desktop->startup_task();
    task.set_state(Task::Enabled);
    (t.desktop->faults().*fault).fail_next();
    EXPECT_FALSE(autostart_enabled(t.app()));
    EXPECT_TRUE(autostart_enabled(t.app())) << "the next worker runs";
    task.set_state(Task::Disabled);
    (t.desktop->faults().*fault).fail_next();
    EXPECT_FALSE(set_autostart(t.app(), true, AskedBy::program));
    EXPECT_EQ(task.state(), Task::Disabled);
  });
}

class FailurePathsTable : public FailurePaths, public ::testing::WithParamInterface<Row> {};

TEST_P(FailurePathsTable, FollowsTheRule) {
  GetParam().run(*this);
}

const Row ROWS[] = {
    Row{"move drag cannot start", [](FailurePaths& t) { drag_row(t, "pv_drag", json::object()); }},
    Row{"resize drag cannot start",
        [](FailurePaths& t) { drag_row(t, "pv_resize", {{"dir", "NorthWest"}}); }},
    Row{"LoadImageW fails", [](FailurePaths& t) { icon_row(t, &sim::Faults::load_image); }},
    Row{"GetIconInfo fails", [](FailurePaths& t) { icon_row(t, &sim::Faults::icon_info); }},
    Row{"GetDIBits reads part", [](FailurePaths& t) { icon_row(t, &sim::Faults::partial_bits); }},
    Row{"worker cannot start", [](FailurePaths& t) { worker_row(t, &sim::Faults::thread_start); }},
    Row{"worker ends abnormally",
        [](FailurePaths& t) { worker_row(t, &sim::Faults::thread_abnormal); }},
    // Without a stored menu only the tooltip follows the new language.
    Row{"relabel without a stored menu",
        [](FailurePaths& t) {
          t.desktop->set_ui_language(0x0412);
          ASSERT_TRUE(t.start().has_value());
          t.state().tray_menu.lock()->reset();
          EXPECT_TRUE(t.call("pv_lang", {{"lang", "en"}}).ok);
          EXPECT_EQ(t.desktop->tray()->tooltip, tr("tooltip", Lang::En));
          EXPECT_EQ(t.desktop->find_menu_item("peek")->text, tr("peek", Lang::Ko));
          EXPECT_EQ(t.state().tray_lang.copy(), Lang::En);
        }},
    // With the window gone, "reload" finds no main window and does nothing.
    Row{"reload without a main window",
        [](FailurePaths& t) {
          ASSERT_TRUE(t.start().has_value());
          t.desktop->destroy_window(t.hwnd());
          ASSERT_FALSE(main_window(t.app()).has_value());
          EXPECT_TRUE(t.choose("reload"));
          EXPECT_FALSE(t.desktop->web_view("main").has_value());
          EXPECT_FALSE(t.read_config().has_value());
          EXPECT_TRUE(t.desktop->shell_runs().empty());
          EXPECT_TRUE(t.choose("bar:left")) << "the tray serves on";
          EXPECT_TRUE(t.read_config().has_value());
        }},
};

std::string row_name(const ::testing::TestParamInfo<Row>& row) {
  std::string name = row.param.what;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, FailurePathsTable, ::testing::ValuesIn(ROWS), row_name);

}  // namespace
}  // namespace pv::test
