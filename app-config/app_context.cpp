#include "app-config/app_context.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>
#include <utility>

#include "app-config/grants.hpp"
#include "pv/version.h"
#include "platform/winapi/winapi.hpp"

namespace pv {
namespace {

constexpr std::string_view VERSION_TEXT = PV_VERSION_TEXT;
constexpr std::uint16_t DEFAULT_ICON_ID = 32512;
constexpr int FALLBACK_ICON_SIZE = 32;

// ---- Semantic versions --------------------------------------------------------------------------

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// A numeric part: digits, no leading zero unless it is "0", within 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = s.find(sep, start);
    parts.push_back(s.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::weak_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_num = is_digits(a);
  const bool b_num = is_digits(b);
  if (a_num && b_num) {
    // No leading zeros, so the longer number is the larger one.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_num != b_num) return a_num ? std::weak_ordering::less : std::weak_ordering::greater;
  return a.compare(b) <=> 0;  // ASCII order
}

// ---- The default window icon --------------------------------------------------------------------

// Releases, on every path, what loading the icon acquired.
struct IconHandles {
  win::WinApi& api;
  win::HICON icon = 0;
  win::ICONINFO info{};

  ~IconHandles() {
    if (info.hbmColor != 0) api.DeleteObject(info.hbmColor);
    if (info.hbmMask != 0) api.DeleteObject(info.hbmMask);
    if (icon != 0) api.DestroyIcon(icon);
  }
};

// A bitmap as top-down 32-bit BGRA rows; nothing unless exactly `height` lines were copied.
std::optional<std::vector<std::uint8_t>> read_bitmap(win::WinApi& api, win::HBITMAP bitmap,
                                                     int width, int height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) *
                                   static_cast<std::size_t>(height) * 4);
  win::BITMAPINFO info{};
  info.bmiHeader.biSize = 40;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = win::BI_RGB;

  const win::HDC dc = api.CreateCompatibleDC(0);
  if (dc == 0) return std::nullopt;
  const int copied = api.GetDIBits(dc, bitmap, 0, static_cast<win::UINT>(height), pixels.data(),
                                   &info, win::DIB_RGB_COLORS);
  api.DeleteDC(dc);
  if (copied != height) return std::nullopt;
  return pixels;
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer version;
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (const std::string_view id : split(text.substr(plus + 1), '.')) {
      if (!is_identifier(id)) return std::nullopt;
      version.build.emplace_back(id);
    }
    text = text.substr(0, plus);
  }
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    for (const std::string_view id : split(text.substr(dash + 1), '.')) {
      if (!is_identifier(id) || (is_digits(id) && !parse_number(id))) return std::nullopt;
      version.pre_release.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  const std::vector<std::string_view> core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = parse_number(core[0]);
  const auto minor = parse_number(core[1]);
  const auto patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::weak_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (const auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
      c != 0) {
    return c;
  }
  // A pre-release comes before its release.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
  }
  const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  return a.pre_release.size() <=> b.pre_release.size();
}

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

  IconHandles handles{api, loaded};
  if (!api.GetIconInfo(handles.icon, &handles.info)) {
    handles.info = {};  // a failed call leaves nothing of ours in it
    return std::nullopt;
  }
  if (handles.info.hbmColor == 0) return std::nullopt;  // monochrome

  auto pixels = read_bitmap(api, handles.info.hbmColor, cx, cy);
  if (!pixels) return std::nullopt;

  const bool no_alpha = [&] {
    for (std::size_t i = 3; i < pixels->size(); i += 4) {
      if ((*pixels)[i] != 0) return false;
    }
    return true;
  }();
  if (no_alpha) {
    const auto mask = read_bitmap(api, handles.info.hbmMask, cx, cy);
    if (!mask) return std::nullopt;
    const std::size_t count = std::min(pixels->size(), mask->size()) / 4;
    for (std::size_t i = 0; i < count; ++i) {
      (*pixels)[i * 4 + 3] = (*mask)[i * 4] == 0 ? 255 : 0;
    }
  }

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

  context.default_icon = load_default_window_icon();

  auto version = SemVer::parse(VERSION_TEXT);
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
