// The start-with-Windows facility: one per-user start-up entry for the executable.

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/framework/app_core.hpp"
#include "platform/framework/xdg_autostart.hpp"

namespace pv::fw {
namespace {

class AutostartFacility final : public Plugin {
 public:
  explicit AutostartFacility(std::vector<std::string> args) : args_(std::move(args)) {}

  Status initialize(App& app) override {
    StartupEntrySpec entry{app.context().app_identifier, app.context().product_name,
                           app.platform().executable_path(), args_};
    app.core().startup_entry = app.platform().startup_entry(entry);
    return {};
  }

 private:
  std::vector<std::string> args_;
};

StartupEntryStore* store_of(const App& app) {
  return app.core().startup_entry.get();
}

}  // namespace

std::unique_ptr<Plugin> autostart_facility(std::vector<std::string> args) {
  return std::make_unique<AutostartFacility>(std::move(args));
}

void register_autostart_facility(Builder& builder, std::vector<std::string> args) {
  register_plugin(builder, autostart_facility(std::move(args)));
}

Result<bool> startup_entry_is_enabled(const App& app) {
  auto* store = store_of(app);
  if (!store) return fail("the start-up facility is not installed");
  return store->is_enabled();
}

Status enable_startup_entry(const App& app, UsersSwitch users_switch) {
  auto* store = store_of(app);
  if (!store) return fail("the start-up facility is not installed");
  return store->enable(users_switch);
}

Status disable_startup_entry(const App& app) {
  auto* store = store_of(app);
  if (!store) return fail("the start-up facility is not installed");
  return store->disable();
}

// ---------------------------------------------------------------------------------------------
// The XDG autostart entry.

namespace {

// Quoting of an Exec argument in a desktop entry: double quotes, with ", `, $ and \ escaped.
std::string quote_exec_argument(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// A desktop entry's string values may not hold line breaks.
std::string single_line(std::string_view text) {
  std::string out;
  for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

class XdgAutostart final : public StartupEntryStore {
 public:
  XdgAutostart(std::filesystem::path file, std::string contents)
      : file_(std::move(file)), contents_(std::move(contents)) {}

  Result<bool> is_enabled() override {
    auto exists = entry_exists();
    if (!exists || !*exists) return exists;
    auto switched_off = user_switched_off();
    if (!switched_off) return std::unexpected(switched_off.error());
    return !*switched_off;
  }

  Status enable(UsersSwitch users_switch) override {
    // The desktop's start-up settings switch an entry off inside the entry itself: rewriting it
    // would switch it on again, which only the user may do.
    if (users_switch == UsersSwitch::keep) {
      auto exists = entry_exists();
      if (!exists) return std::unexpected(exists.error());
      if (*exists) {
        auto switched_off = user_switched_off();
        if (!switched_off) return std::unexpected(switched_off.error());
        if (*switched_off) return {};
      }
    }
    std::error_code error;
    std::filesystem::create_directories(file_.parent_path(), error);
    if (error) return fail(error.message());
    auto temp = file_;
    temp += ".tmp-" + std::to_string(getpid());
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << contents_;
      out.close();
      if (!out) {
        std::filesystem::remove(temp, error);
        return fail("cannot write " + temp.string());
      }
    }
    std::filesystem::rename(temp, file_, error);
    if (error) {
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      return fail(error.message());
    }
    return {};
  }

  Status disable() override {
    std::error_code error;
    std::filesystem::remove(file_, error);
    if (error) return fail(error.message());
    return {};
  }

 private:
  Result<bool> entry_exists() const {
    std::error_code error;
    const bool exists = std::filesystem::is_regular_file(file_, error);
    if (error && error != std::errc::no_such_file_or_directory) return fail(error.message());
    return exists;
  }

  // The desktop's settings switch the entry off with one of two keys of its main group; spaces
  // around the "=" are no part of the key or the value.
  Result<bool> user_switched_off() const {
    std::ifstream in(file_);
    if (!in) return fail("cannot read " + file_.string());
    std::string line;
    bool main_group = false;
    while (std::getline(in, line)) {
      const std::string_view text = trim(line);
      if (text.starts_with('[')) {
        main_group = text == "[Desktop Entry]";
        continue;
      }
      const auto equals = text.find('=');
      if (!main_group || equals == std::string_view::npos) continue;
      const std::string_view key = trim(text.substr(0, equals));
      const std::string_view value = trim(text.substr(equals + 1));
      if ((key == "Hidden" && value == "true") ||
          (key == "X-GNOME-Autostart-enabled" && value == "false")) {
        return true;
      }
    }
    return false;
  }

  static std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
  }

  std::filesystem::path file_;
  std::string contents_;
};

}  // namespace

std::optional<std::filesystem::path> xdg_config_home() {
  if (const char* dir = std::getenv("XDG_CONFIG_HOME"); dir != nullptr && *dir == '/') return dir;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    return std::filesystem::path(home) / ".config";
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> xdg_data_home() {
  if (const char* dir = std::getenv("XDG_DATA_HOME"); dir != nullptr && *dir == '/') return dir;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    return std::filesystem::path(home) / ".local" / "share";
  }
  return std::nullopt;
}

std::string xdg_autostart_entry(const StartupEntrySpec& entry) {
  std::string exec = quote_exec_argument(entry.executable.string());
  for (const auto& arg : entry.arguments) exec += " " + quote_exec_argument(arg);
  return "[Desktop Entry]\nType=Application\nName=" + single_line(entry.product_name) +
         "\nExec=" + single_line(exec) + "\nX-GNOME-Autostart-enabled=true\n";
}

std::unique_ptr<StartupEntryStore> make_xdg_autostart(const StartupEntrySpec& entry) {
  auto home = xdg_config_home();
  if (!home) return nullptr;
  auto file = *home / "autostart" / (entry.app_identifier + ".desktop");
  return std::make_unique<XdgAutostart>(std::move(file), xdg_autostart_entry(entry));
}

}  // namespace pv::fw
