// Settings file "config.json": the `Config` and `Placement` records, the strict reader
// `load_config` and the text writer `config_text`, and the atomic file write that `save_config`
// calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pv {

// Where the window sits. Fields in declaration order: the order of the keys in the
// written file and of the elements of the array form that the reader also accepts.
struct Placement {
  std::string monitor;  // monitor name, "" for a monitor without a name
  uint32_t mon_w = 0;   // monitor width in physical pixels
  uint32_t mon_h = 0;   // monitor height in physical pixels
  double x = 0.0;       // left edge, logical pixels relative to the monitor's work area
  double y = 0.0;       // top edge, same reference
  double w = 0.0;       // width, logical pixels
  double h = 0.0;       // height, logical pixels

  friend bool operator==(const Placement&, const Placement&) = default;
};

// "auto": the default toolbar side.
std::string default_bar();

// The settings record kept in "config.json". Default-constructed it is the default
// `Config`: no placement, autostart true, bar "auto", no lang, moved false.
struct Config {
  std::optional<Placement> placement;
  bool autostart = true;
  std::string bar = default_bar();
  std::optional<std::string> lang;
  bool moved = false;

  friend bool operator==(const Config&, const Config&) = default;
};

// Reads the settings file once at start-up. Never fails:
//  - file absent or unreadable, a read error, or bytes that are not valid UTF-8
//    -> the default Config with `moved` true;
//  - any parse error (strict JSON, the rules below) -> the default Config.
Config load_config(const std::filesystem::path& path);

// The parse rules alone, on text that is already known to be valid UTF-8 (load_config checks
// that first). Gives nothing on any parse error. Never throws except std::bad_alloc.
std::optional<Config> parse_config(std::string_view text);

// The file text of a Config as the file holds it: pretty-printed with two spaces per
// level, all five keys in order, no line break after the final "}".
std::string config_text(const Config& config);

// Creates the folder of `path` with its missing parents (a failure there is ignored), then
// replaces the file at `path` with `text` atomically: the text goes to a temporary file in the
// same folder ("<name>.tmp-<pid>-<n>"), which is flushed to disk, closed and renamed over
// `path` in one step; on any failure the temporary file is removed and the old file is left as
// it was. Gives false on failure (callers drop it).
//
// Never written in place: an interrupted in-place write leaves the file shortened or empty, and the next start then loses
// every setting. Same file name, same format.
bool write_config_file(const std::filesystem::path& path, std::string_view text);

}  // namespace pv
