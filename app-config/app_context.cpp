/*
 * Builds the program's application context and reads its default window icon as RGBA pixels.
 * build_app_context fills the fixed identity fields and bundle icon paths. It then tries the icon,
 * parses the package version and builds the command grants, failing with a message only for a bad
 * version or a grants error. load_default_window_icon loads the icon at the system's large-icon
 * size and copies out its colour bitmap through read_bitmap. When that bitmap has no alpha, it
 * reads the mask bitmap the same way for transparency, then reorders channels. IconHandles
 * releases what was acquired whichever way the function returns.
 */
#include "app-config/app_context.hpp"

#include <algorithm>
#include <utility>

#include "app-config/grants.hpp"
#include "platform/winapi/winapi.hpp"
#include "pv/version.h"

namespace pv {
namespace {

constexpr std::string_view VERSION_TEXT = PV_VERSION_TEXT;
constexpr std::uint16_t DEFAULT_ICON_ID = 32512;
// Used for either side when the system metric is zero or negative.
constexpr int FALLBACK_ICON_SIZE = 32;

// ---- The default window icon --------------------------------------------------------------------

// Releases, on every path, what loading the icon acquired.
struct IconHandles {
  win::WinApi& api;
  win::HICON icon = 0;
  win::ICONINFO info{};

  // Releases both bitmaps that GetIconInfo hands to the caller, then the icon itself; zero members
  // are skipped, so a partly filled struct is released correctly.
  ~IconHandles() {
    if (info.hbmColor != 0) api.DeleteObject(info.hbmColor);
    if (info.hbmMask != 0) api.DeleteObject(info.hbmMask);
    if (icon != 0) api.DestroyIcon(icon);
  }
};

// A bitmap as top-down 32-bit BGRA rows; nothing unless exactly `height` lines were copied.
std::optional<std::vector<std::uint8_t>> read_bitmap(win::WinApi& api, win::HBITMAP bitmap,
                                                     int width, int height) {
  // Four bytes per pixel, widened before multiplying so large sizes cannot overflow int; 32 by 32
  // gives 4096 bytes.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) *
                                   static_cast<std::size_t>(height) * 4);
  win::BITMAPINFO info{};
  info.bmiHeader.biSize = 40;
  info.bmiHeader.biWidth = width;
  // A negative height asks for top-down rows.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = win::BI_RGB;

  const win::HDC dc = api.CreateCompatibleDC(0);
  if (dc == 0) return std::nullopt;
  const int copied = api.GetDIBits(dc, bitmap, 0, static_cast<win::UINT>(height), pixels.data(),
                                   &info, win::DIB_RGB_COLORS);
  // Deleted before the result is checked, so the DC is released whether or not the copy succeeded.
  api.DeleteDC(dc);
  // GetDIBits returns the number of lines copied; a partial copy counts as failure.
  if (copied != height) return std::nullopt;
  return pixels;
}

}  // namespace

std::optional<IconImage> load_default_window_icon() {
  win::WinApi& api = win::api();

  int cx = api.GetSystemMetrics(win::SM_CXICON);
  int cy = api.GetSystemMetrics(win::SM_CYICON);
  if (cx <= 0) cx = FALLBACK_ICON_SIZE;
  if (cy <= 0) cy = FALLBACK_ICON_SIZE;

  const win::HMODULE module = api.GetModuleHandleW(nullptr);
  if (module == 0) return std::nullopt;

  const win::HANDLE loaded =
      api.LoadImageW(module, win::MAKEINTRESOURCEW(DEFAULT_ICON_ID), win::IMAGE_ICON, cx, cy, 0);
  if (loaded == 0 || loaded == win::INVALID_HANDLE_VALUE) return std::nullopt;

  // From here on, every return releases the icon and any bitmaps through the destructor.
  IconHandles handles{api, loaded};
  if (!api.GetIconInfo(handles.icon, &handles.info)) {
    handles.info = {};  // a failed call leaves nothing of ours in it
    return std::nullopt;
  }
  if (handles.info.hbmColor == 0) return std::nullopt;  // monochrome

  auto pixels = read_bitmap(api, handles.info.hbmColor, cx, cy);
  if (!pixels) return std::nullopt;

  // Tests every fourth byte from index 3, the alpha byte of each BGRA pixel.
  const bool no_alpha = [&] {
    for (std::size_t i = 3; i < pixels->size(); i += 4) {
      if ((*pixels)[i] != 0) return false;
    }
    return true;
  }();
  // An all-zero alpha channel is taken to mean no alpha, so opacity comes from the mask instead.
  if (no_alpha) {
    const auto mask = read_bitmap(api, handles.info.hbmMask, cx, cy);
    if (!mask) return std::nullopt;
    const std::size_t count = std::min(pixels->size(), mask->size()) / 4;
    for (std::size_t i = 0; i < count; ++i) {
      (*pixels)[i * 4 + 3] = (*mask)[i * 4] == 0 ? 255 : 0;
    }
  }

  // Swaps bytes 0 and 2 of each pixel; alpha at byte 3 stays in place.
  for (std::size_t i = 0; i + 3 < pixels->size(); i += 4) {
    std::swap((*pixels)[i], (*pixels)[i + 2]);  // BGRA to RGBA
  }
  return IconImage{std::move(*pixels), static_cast<std::uint32_t>(cx),
                   static_cast<std::uint32_t>(cy)};
}

std::expected<AppContext, std::string> build_app_context() {
  AppContext context;
  context.product_name = "Pinvale 위젯";
  context.executable_name = "PinvaleWidget";
  context.version = VERSION_TEXT;
  context.app_identifier = "com.corrow.pinvale.desktop";
  context.start_page_folder = "../offline";
  context.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                          "icons/icon.ico"};

  // A missing icon leaves nullopt and does not stop the build.
  context.default_icon = load_default_window_icon();

  auto version = SemVer::parse(VERSION_TEXT);
  // Only the version and the grants can fail the context; the fields set above are then discarded.
  if (!version) return std::unexpected("invalid package version " + std::string(VERSION_TEXT));
  context.package = AppPackage{context.product_name, std::move(*version), "",
                               "Pinvale PC 바탕화면 위젯", "pinvale-desktop"};

  auto grants = build_command_grants();
  if (!grants) return std::unexpected(std::move(grants.error()));
  context.grants = std::move(*grants);

  context.assets = embedded_assets();
  return context;
}

}  // namespace pv
