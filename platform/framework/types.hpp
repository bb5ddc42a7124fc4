/*
 * Plain value types shared across the framework: errors, geometry, monitors, window and page
 * events, permissions, images and tray icon events. Result<T> and Status wrap either a value or an
 * Error in std::expected, and fail() builds the error side, so a function returning either can end
 * with return fail("..."). The geometry types nest: WorkArea holds a PhysicalPosition and a
 * PhysicalSize, and MonitorInfo holds both plus a work area. Every struct except WindowEvent and
 * TrayIconEvent defaults memberwise equality, so those compare as whole values.
 */
#pragma once
// Plain values that cross the framework's boundary.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace pv::fw {

struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// std::unexpected<Error> converts to any Result<T> and to Status, so this one helper serves every
// return type.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct WorkArea {
  PhysicalPosition position;
  PhysicalSize size;
  bool operator==(const WorkArea&) const = default;
};

// One monitor, physical pixels.
struct MonitorInfo {
  std::optional<std::string> name;  // the display device name; none when it cannot be read
  PhysicalSize size;
  PhysicalPosition position;
  WorkArea work_area;
  // Worked example: a monitor at 144 DPI reports 144 / 96 = 1.5.
  double scale_factor = 1.0;  // DPI / 96
  bool operator==(const MonitorInfo&) const = default;
};

enum class ResizeDirection { East, North, NorthEast, NorthWest, South, SouthEast, SouthWest, West };

enum class WindowEventKind {
  Moved,
  Resized,
  CloseRequested,
  Destroyed,
  FocusGained,
  FocusLost,
  ScaleFactorChanged,
  DragDrop,
  ThemeChanged,
};

struct WindowEvent {
  // Only the field matching kind carries data; for the other kinds both position and size stay at
  // their zero defaults.
  WindowEventKind kind = WindowEventKind::Moved;
  PhysicalPosition position;  // Moved
  PhysicalSize size;          // Resized
};

enum class PageLoadEvent { Started, Finished };

enum class PermissionKind {
  Notifications,
  Microphone,
  Camera,
  Geolocation,
  ClipboardRead,
  MultipleDownloads,
  OtherSensors,
  LocalFonts,
  WindowManagement,
  Unknown,  // a request the web view cannot classify
};

enum class PermissionResponse { Allow, Deny, Default };

// An uncompressed RGBA image, rows from the top.
struct Image {
  // Nothing here checks that rgba holds width * height * 4 bytes (24 for a 2 by 3 image); callers
  // that build an Image must keep that size themselves.
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Image&) const = default;
};

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Down, Up };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  MouseButtonState button_state = MouseButtonState::Up;
  std::string id;
  PhysicalPosition position;
};

}  // namespace pv::fw
