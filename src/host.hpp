#pragma once
// The widget host: its one shared state record, its process-wide flags and its operations.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.hpp"
#include "guarded.hpp"
#include "platform/framework/app.hpp"
#include "platform/winapi/winapi.hpp"

namespace pv {

// ---- Languages of the tray texts ----------------------------------------------------------------
enum class Lang : std::uint8_t { Ko = 0, En = 1, Vi = 2 };

std::optional<Lang> parse_lang(std::string_view tag);
// The tray text for a text id (a menu id, "bar" or "tooltip"); "" for any other id.
std::string_view tr(std::string_view id, Lang lang);
// "ko", "en" or "vi".
std::string_view lang_code(Lang lang);
// The Windows user-interface language: Korean 0x12 and Vietnamese 0x2A, else English.
Lang lang_from_ui_language(std::uint16_t langid);

// ---- Tray ---------------------------------------------------------------------------------------
struct TrayMenu {
  std::vector<fw::MenuItem> items;   // "peek", "edit", "reload", "quit"
  std::vector<fw::MenuItem> checks;  // "bar:auto", "bar:left", "bar:right", "bar:top", "autostart"
  fw::Submenu bar_menu;
};

struct TrayChecks {
  std::vector<fw::MenuItem> bar_items;  // auto, left, right, top
  fw::MenuItem autostart_item;
};

// ---- Shared state -------------------------------------------------------------------------------
struct AppState {
  std::filesystem::path config_path;
  Guarded<Config> config;
  std::atomic<std::uintptr_t> hwnd{0};
  Guarded<std::optional<TrayMenu>> tray_menu;
  Guarded<std::optional<std::string>> carried;
  std::atomic<bool> edit{false};
  std::atomic<bool> brought_front{false};
  std::atomic<bool> desktop_raised{false};
  std::atomic<bool> hit{false};
  Guarded<Lang> tray_lang{Lang::En};

  AppState(std::filesystem::path path, Config initial, Lang lang)
      : config_path(std::move(path)), config(std::move(initial)), tray_lang(lang) {}
};

// Mouse input passes through the window; the window is held at the top of the topmost band.
extern std::atomic<bool> CLICK_THROUGH;
extern std::atomic<bool> TOPMOST;

inline constexpr win::UINT_PTR SUBCLASS_ID = 23325;

// ---- Start-up -----------------------------------------------------------------------------------
// The process entry's host side: builds the application on `platform` and runs it. Never returns.
[[noreturn]] void main(std::shared_ptr<fw::Platform> platform);
// The application builder as `main` assembles it: the single-instance guard, the start-up
// facility, the command handler and the set-up hook.
fw::Builder widget_builder(std::shared_ptr<fw::Platform> platform);
fw::Status setup_app(fw::App& app);
std::optional<fw::WebWindow> main_window(const fw::App& app);
// Rewrites the whole settings file from the current record (failures dropped).
void save_config(AppState& state);

// ---- The widget window --------------------------------------------------------------------------
// The window steps of set-up: create, handle, subclass, style, events, place, show, lower.
fw::Status create_widget_window(fw::App& app, AppState& state);
// The page script registered on every page of the window.
std::string_view page_script();

// ---- Desktop pinning, z-order and window style --------------------------------------------------
void apply_ex_style(win::HWND hwnd);
win::LRESULT widget_subclass_proc(win::HWND hwnd, win::UINT msg, win::WPARAM wparam,
                                  win::LPARAM lparam, win::UINT_PTR id, win::DWORD_PTR data);
// Sets TOPMOST, then moves the window to the top of the topmost band without activating it.
void hold_on_top(win::HWND hwnd);
void raise_window(const fw::App& app);
void lower_window(const fw::App& app);
bool is_desktop_class(win::HWND hwnd);

// ---- Placement, toolbar side, move-and-resize mode ----------------------------------------------
std::string monitor_key(const fw::MonitorInfo& monitor);
void place_window(const fw::App& app);
void apply_bar(const fw::App& app);
void set_edit(const fw::App& app, bool on);

// ---- Cursor loop --------------------------------------------------------------------------------
struct LoopState {
  std::uint64_t tick = 0;
  std::int32_t last_x = 0;
  std::int32_t last_y = 0;
  bool point_valid = false;
  bool inside = false;
  bool applied = false;
  std::string previous_signature;
};
// One tick without its sleep.
void desktop_tick(const fw::App& app, LoopState& state);
[[noreturn]] void desktop_loop(fw::App app);
std::string layout_signature(const std::vector<fw::MonitorInfo>& monitors);

// ---- Tray menu ----------------------------------------------------------------------------------
fw::Result<fw::MenuItem> make_menu_item(const fw::App& app, Lang lang, std::string_view id);
fw::Result<fw::MenuItem> make_bar_item(const fw::App& app, Lang lang, std::string_view bar,
                                       std::string_view side);
fw::Status build_tray(fw::App& app);
void on_tray_click(fw::App& app, const fw::TrayIconEvent& event);
// Reads the "autostart" tick again each time the menu opens (a reading: it writes nothing).
void on_tray_menu_opening(const fw::MenuItem& autostart_item, fw::App& app);
void on_tray_menu(const TrayChecks& checks, fw::App& app, std::string_view id);
void relabel_tray(const fw::App& app, Lang lang);

// ---- Start with Windows -------------------------------------------------------------------------
struct StartupTaskResult {
  bool ok = false;
  std::int32_t state = 0;
};
// Whether the process runs packaged; computed once on first use.
bool is_packaged();
bool autostart_enabled(const fw::App& app);
// Who asks for the change: the program's stored wish at every start never overrules the user's
// "off" in Windows; the user's own choice in the tray does.
enum class AskedBy { program, user };
bool set_autostart(const fw::App& app, bool on, AskedBy asked_by);
StartupTaskResult startup_task_state();
StartupTaskResult startup_task_set(bool on);

// ---- Page bridge and web-view policy ------------------------------------------------------------
bool handle_command(fw::Invocation& call);
bool check_navigation(const fw::App& app, const fw::Url& url);
void on_page_loaded(const fw::WebWindow& webview, const fw::Url& url, fw::PageLoadEvent event);
fw::PermissionResponse on_permission_request(const fw::WebWindow& webview, fw::PermissionKind kind);

// ---- Window events and second launch ------------------------------------------------------------
void on_widget_event(const fw::App& app, const fw::WindowEvent& event);
void on_second_launch(fw::App& app, std::vector<std::string> args, std::string working_folder);

}  // namespace pv
