/*
 * Tests default window icon loading, the build's application context, and semantic version parsing
 * and ordering. Icon tests install IconDesktop as the Windows API: it answers only the calls an
 * icon load needs, aborts on any other call, and records every icon, bitmap and device context it
 * hands out. The DefaultIcon fixture then checks that each one was released exactly once.
 * Parameterised cases cover the icon size taken from system metrics, the BGRA-to-RGBA conversion,
 * the mask fallback when there is no alpha, and each failure path. The remaining tests check the
 * context's fields and SemVer parsing and precedence.
 */
#include "app-config/app_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <compare>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/winapi/winapi.hpp"

namespace pv {
namespace fw {

// Lets gtest print a SemVer in failure messages. For example, {1,0,0,{"rc","1"},{"build","1"}}
// prints as 1.0.0-rc.1+build.1, with "-" before the first pre-release part, "+" before the first
// build part and "." between parts.
void PrintTo(const SemVer& v, std::ostream* os) {
  *os << v.major << '.' << v.minor << '.' << v.patch;
  for (std::size_t i = 0; i < v.pre_release.size(); ++i) *os << (i ? '.' : '-') << v.pre_release[i];
  for (std::size_t i = 0; i < v.build.size(); ++i) *os << (i ? '.' : '+') << v.build[i];
}

}  // namespace fw

namespace {

using win::HANDLE;
using win::HBITMAP;
using win::HDC;
using win::HICON;
using win::HMODULE;

// ---- A desktop that knows only icon resources and the GDI calls that read them ----------------

using Bgra = std::array<std::uint8_t, 4>;

// The icon resource in the module, drawn at whatever size it is loaded at (as Windows picks and
// scales an image of the group). A mask pixel is 0 (opaque) or 0xFF (transparent) in every byte,
// as a 1-bit mask reads at 32 bits per pixel.
struct IconResource {
  // Both functions are sampled per pixel when GetIconInfo makes bitmaps. A null mask makes
  // GetIconInfo return no mask bitmap.
  std::function<Bgra(int x, int y)> color;  // empty: a monochrome icon
  std::function<std::uint8_t(int x, int y)> mask;
};

class IconDesktop : public win::WinApi {
 public:
  // The situation.
  int metric_cx = 32;
  int metric_cy = 32;
  // GetModuleHandleW returns this only for a null name, which asks for the calling module. Setting
  // it to 0 makes the load fail.
  HMODULE module = 0x400000;
  std::optional<IconResource> resource;  // icon group 32512
  bool load_gives_invalid_handle = false;
  bool icon_info_fails = false;
  bool dc_fails = false;
  // Lets a test make GetDIBits return fewer rows than the bitmap has, as a short read.
  std::optional<int> color_lines;  // GetDIBits copies at most this many lines of the colour bitmap
  std::optional<int> mask_lines;

  // What happened.
  int color_reads = 0;
  int mask_reads = 0;
  // Also counts a second release of the same handle, because the first release erases it.
  int bad_releases = 0;  // releases of handles that were not live
  // Every handle type counts, so zero at the end means nothing leaked.
  std::size_t live() const { return icons_.size() + bitmaps_.size() + dcs_.size(); }

  // Any other metric reads as 0.
  int GetSystemMetrics(int index) override {
    if (index == win::SM_CXICON) return metric_cx;
    if (index == win::SM_CYICON) return metric_cy;
    return 0;
  }
  HMODULE GetModuleHandleW(const char16_t* name) override { return name == nullptr ? module : 0; }

  HANDLE LoadImageW(HMODULE from, std::uintptr_t name, win::UINT type, int cx, int cy,
                    win::UINT flags) override {
    // Only the exact request succeeds: this module, the fixed resource id, the icon type, no
    // flags, a present resource and a positive size. Anything else returns 0, as a failed load
    // does.
    if (from == 0 || from != module || name != win::MAKEINTRESOURCEW(32512) ||
        type != win::IMAGE_ICON || flags != 0 || !resource || cx <= 0 || cy <= 0) {
      return 0;
    }
    // This handle is never recorded, so if the code under test destroyed it, bad_releases would
    // count it.
    if (load_gives_invalid_handle) return win::INVALID_HANDLE_VALUE;
    // One counter serves icons, bitmaps and device contexts, so no two live handles share a value
    // and a release of the wrong kind is caught.
    const HICON icon = next_++;
    icons_[icon] = {cx, cy};
    return icon;
  }

  // Each call makes fresh bitmaps that the caller must delete. An unknown icon, or
  // icon_info_fails, returns false without making any.
  bool GetIconInfo(HICON icon, win::ICONINFO* info) override {
    const auto found = icons_.find(icon);
    if (found == icons_.end() || icon_info_fails) return false;
    const auto [w, h] = found->second;
    *info = {};
    // A null colour function leaves hbmColor empty, which stands for a monochrome icon.
    if (resource->color) info->hbmColor = make_bitmap(Role::Color, w, h);
    if (resource->mask) info->hbmMask = make_bitmap(Role::Mask, w, h);
    return true;
  }

  HDC CreateCompatibleDC(HDC dc) override {
    // Only a context compatible with the screen (a null argument) is made.
    if (dc != 0 || dc_fails) return 0;
    const HDC made = next_++;
    dcs_.insert(made);
    return made;
  }

  int GetDIBits(HDC dc, HBITMAP bitmap, win::UINT start, win::UINT lines, void* bits,
                win::BITMAPINFO* info, win::UINT usage) override {
    const auto found = bitmaps_.find(bitmap);
    if (!dcs_.contains(dc) || found == bitmaps_.end() || bits == nullptr || info == nullptr) {
      return 0;
    }
    Bitmap& bmp = found->second;
    const win::BITMAPINFOHEADER& head = info->bmiHeader;
    // Accepts only a 40-byte header asking for the bitmap at its own width, with negative height
    // (rows from the top), 32 bits, uncompressed RGB colours and starting at row 0. Any other
    // request copies nothing.
    if (head.biSize != 40 || head.biWidth != bmp.width || head.biHeight != -bmp.height ||
        head.biPlanes != 1 || head.biBitCount != 32 || head.biCompression != win::BI_RGB ||
        usage != win::DIB_RGB_COLORS || start != 0) {
      return 0;
    }
    // The copy is capped by the rows asked for and by the test's limit. For example, color_lines
    // of 31 on a 32-row icon returns 31, which the loader must treat as a failed read.
    int copy = std::min(static_cast<int>(lines), bmp.height);
    if (bmp.role == Role::Color) {
      ++color_reads;
      if (color_lines) copy = std::min(copy, *color_lines);
    } else {
      ++mask_reads;
      if (mask_lines) copy = std::min(copy, *mask_lines);
    }
    // The stored rows are already top-down, matching the negative height asked for, so they copy
    // as they are.
    std::memcpy(bits, bmp.bgra.data(), static_cast<std::size_t>(copy) * bmp.width * 4);
    return copy;
  }

  // Each release erases from its own map. Erasing nothing, because the handle is unknown or
  // already released, counts as a bad release.
  bool DeleteDC(HDC dc) override { return release(dcs_.erase(dc)); }
  bool DeleteObject(win::HGDIOBJ object) override { return release(bitmaps_.erase(object)); }
  bool DestroyIcon(HICON icon) override { return release(icons_.erase(icon)); }

  // Nothing else is called while the icon loads.
  bool SetWindowPos(win::HWND, win::HWND, int, int, int, int, win::UINT) override { std::abort(); }
  win::LONG_PTR GetWindowLongPtrW(win::HWND, int) override { std::abort(); }
  win::LONG_PTR SetWindowLongPtrW(win::HWND, int, win::LONG_PTR) override { std::abort(); }
  bool SetForegroundWindow(win::HWND) override { std::abort(); }
  bool ShowWindow(win::HWND, int) override { std::abort(); }
  bool IsIconic(win::HWND) override { std::abort(); }
  bool SetWindowSubclass(win::HWND, win::SUBCLASSPROC, win::UINT_PTR, win::DWORD_PTR) override {
    std::abort();
  }
  win::LRESULT DefSubclassProc(win::HWND, win::UINT, win::WPARAM, win::LPARAM) override {
    std::abort();
  }
  bool GetCursorPos(win::POINT*) override { std::abort(); }
  std::int16_t GetAsyncKeyState(int) override { std::abort(); }
  bool GetWindowRect(win::HWND, win::RECT*) override { std::abort(); }
  win::HWND WindowFromPoint(win::POINT) override { std::abort(); }
  win::HWND GetAncestor(win::HWND, win::UINT) override { std::abort(); }
  win::HWND GetForegroundWindow() override { std::abort(); }
  int GetClassNameW(win::HWND, char16_t*, int) override { std::abort(); }
  win::HWND FindWindowW(const char16_t*, const char16_t*) override { std::abort(); }
  win::HWND FindWindowExW(win::HWND, win::HWND, const char16_t*, const char16_t*) override {
    std::abort();
  }
  win::HWND GetWindow(win::HWND, win::UINT) override { std::abort(); }
  bool IsWindowVisible(win::HWND) override { std::abort(); }
  win::UINT GetDpiForWindow(win::HWND) override { std::abort(); }
  std::uint16_t GetUserDefaultUILanguage() override { std::abort(); }
  long GetCurrentPackageFullName(std::uint32_t*, char16_t*) override { std::abort(); }
  std::shared_ptr<win::IStartupTaskStatics> StartupTaskStatics() override { std::abort(); }

 private:
  enum class Role { Color, Mask };
  struct Bitmap {
    Role role;
    int width;
    int height;
    std::vector<std::uint8_t> bgra;  // rows from the top
  };

  HBITMAP make_bitmap(Role role, int w, int h) {
    // Four bytes per pixel, in rows from the top.
    Bitmap bmp{role, w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        std::uint8_t* px = &bmp.bgra[(static_cast<std::size_t>(y) * w + x) * 4];
        if (role == Role::Color) {
          const Bgra c = resource->color(x, y);
          std::copy(c.begin(), c.end(), px);
        } else {
          // The mask byte fills all four bytes, as a 1-bit mask reads back at 32 bits.
          std::fill(px, px + 4, resource->mask(x, y));
        }
      }
    }
    const HBITMAP handle = next_++;
    bitmaps_.emplace(handle, std::move(bmp));
    return handle;
  }

  bool release(std::size_t erased) {
    if (erased == 0) ++bad_releases;
    return erased != 0;
  }

  // The start value only keeps handles away from 0, which every call above treats as a failure or
  // a null handle.
  std::uintptr_t next_ = 0x1000;
  std::map<HICON, std::pair<int, int>> icons_;
  std::map<HBITMAP, Bitmap> bitmaps_;
  std::set<HDC> dcs_;
};

class DefaultIcon : public ::testing::Test {
 protected:
  void SetUp() override { win::install_api(&desktop); }
  // TearDown runs after every test, failures included, so the balance check covers each failure
  // path.
  void TearDown() override {
    // Every path, success or failure, gives back each icon, bitmap and device context once.
    EXPECT_EQ(desktop.live(), 0u);
    EXPECT_EQ(desktop.bad_releases, 0);
    // Uninstalls the fake API so that later tests do not call into a destroyed fixture.
    win::install_api(nullptr);
  }

  IconDesktop desktop;
};

IconResource opaque(Bgra color) {
  // A mask of 0 everywhere means fully opaque.
  return {[color](int, int) { return color; }, [](int, int) -> std::uint8_t { return 0; }};
}

// ---- Size --------------------------------------------------------------------------------------

struct SizeCase {
  // The two metrics are the test input, and width and height are the expected icon size.
  int metric_cx, metric_cy;
  std::uint32_t width, height;
};
void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << "metrics " << c.metric_cx << "x" << c.metric_cy;
}

class DefaultIconSize : public DefaultIcon, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(DefaultIconSize, FollowsTheLargeIconMetricsWith32ForEachUnusableOne) {
  const SizeCase c = GetParam();
  desktop.metric_cx = c.metric_cx;
  desktop.metric_cy = c.metric_cy;
  desktop.resource = opaque({10, 20, 30, 255});

  const auto icon = load_default_window_icon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, c.width);
  EXPECT_EQ(icon->height, c.height);
  EXPECT_EQ(icon->rgba.size(), std::size_t{c.width} * c.height * 4);
}

// Each axis falls back to 32 on its own when its metric is zero or negative. {0,64} gives 32x64
// and {24,-7} gives 24x32.
INSTANTIATE_TEST_SUITE_P(Metrics, DefaultIconSize,
                         ::testing::Values(SizeCase{48, 48, 48, 48}, SizeCase{0, 0, 32, 32},
                                           SizeCase{-4, -1, 32, 32}, SizeCase{0, 64, 32, 64},
                                           SizeCase{24, -7, 24, 32}));

// ---- Pixels ------------------------------------------------------------------------------------

TEST_F(DefaultIcon, ComesOutAsRedGreenBlueAlpha) {
  // Bytes B,G,R,A = 255,0,0,255 must come out as R,G,B,A = 0,0,255,255, which shows the loader
  // swaps the first and third bytes.
  desktop.resource = opaque({255, 0, 0, 255});  // pure blue, as Windows stores it
  const auto icon = load_default_window_icon();
  ASSERT_TRUE(icon);
  for (std::size_t i = 0; i < icon->rgba.size(); i += 4) {
    ASSERT_EQ((Bgra{icon->rgba[i], icon->rgba[i + 1], icon->rgba[i + 2], icon->rgba[i + 3]}),
              (Bgra{0, 0, 255, 255}))
        << "pixel " << i / 4;
  }
}

// Every alpha byte is 0, so the loader reads the mask once instead. At x=1, y=2 the colour B,G,R =
// 1,2,9 becomes R,G,B = 9,2,1, and (1+2)%3 is 0, so the mask byte is 0xFF and alpha comes out 0.
TEST_F(DefaultIcon, WithoutAnyAlphaTakesTransparencyFromTheMask) {
  desktop.metric_cx = 8;
  desktop.metric_cy = 4;
  desktop.resource =
      IconResource{[](int x, int y) {
                     return Bgra{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 9, 0};
                   },
                   [](int x, int y) -> std::uint8_t { return (x + y) % 3 == 0 ? 0xFF : 0; }};

  const auto icon = load_default_window_icon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(desktop.mask_reads, 1);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      const std::uint8_t* px = &icon->rgba[static_cast<std::size_t>(y * 8 + x) * 4];
      const std::uint8_t alpha = (x + y) % 3 == 0 ? 0 : 255;
      EXPECT_EQ((Bgra{px[0], px[1], px[2], px[3]}),
                (Bgra{9, static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x), alpha}))
          << x << "," << y;
    }
  }
}

// A single nonzero alpha, 7 at x=2, y=3 (pixel 3*4+2 = 14), is enough for the colour alpha to be
// kept. All other pixels stay at alpha 0 and the mask is never read.
TEST_F(DefaultIcon, WithOneAlphaKeepsItsAlphaAndNeverReadsTheMask) {
  desktop.metric_cx = 4;
  desktop.metric_cy = 4;
  desktop.resource =
      IconResource{[](int x, int y) {
                     return Bgra{1, 2, 3, static_cast<std::uint8_t>(x == 2 && y == 3 ? 7 : 0)};
                   },
                   [](int, int) -> std::uint8_t { return 0; }};

  const auto icon = load_default_window_icon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(desktop.mask_reads, 0);
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(icon->rgba[i * 4 + 3], i == 3 * 4 + 2 ? 7 : 0) << "pixel " << i;
  }
}

// ---- Failures ----------------------------------------------------------------------------------

struct FailureCase {
  const char* name;
  std::function<void(IconDesktop&)> arrange;
};
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class DefaultIconFailure : public DefaultIcon, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DefaultIconFailure, GivesNoIconAndReleasesWhatItGot) {
  // Starts from an icon that would load, so each case fails only through the one change it
  // arranges.
  desktop.resource = opaque({1, 2, 3, 255});
  GetParam().arrange(desktop);
  EXPECT_FALSE(load_default_window_icon());
}

// Every alpha byte is 0, which forces the mask path that the last two cases break.
const auto no_alpha = [](IconDesktop& d) {
  d.resource->color = [](int, int) { return Bgra{1, 2, 3, 0}; };
};

// ColourReadShort stops one row short of 32. MaskReadShort returns a single row.
// MonochromeWithoutMask has neither a colour nor a mask function.
INSTANTIATE_TEST_SUITE_P(
    Paths, DefaultIconFailure,
    ::testing::Values(
        FailureCase{"NoModule", [](IconDesktop& d) { d.module = 0; }},
        FailureCase{"NoIconResource", [](IconDesktop& d) { d.resource.reset(); }},
        FailureCase{"InvalidHandle", [](IconDesktop& d) { d.load_gives_invalid_handle = true; }},
        FailureCase{"NoIconInfo", [](IconDesktop& d) { d.icon_info_fails = true; }},
        FailureCase{"Monochrome", [](IconDesktop& d) { d.resource->color = nullptr; }},
        FailureCase{"MonochromeWithoutMask", [](IconDesktop& d) { d.resource = IconResource{}; }},
        FailureCase{"NoDeviceContext", [](IconDesktop& d) { d.dc_fails = true; }},
        FailureCase{"ColourReadShort", [](IconDesktop& d) { d.color_lines = 31; }},
        FailureCase{"ColourReadNothing", [](IconDesktop& d) { d.color_lines = 0; }},
        FailureCase{"MaskReadShort",
                    [](IconDesktop& d) {
                      no_alpha(d);
                      d.mask_lines = 1;
                    }},
        FailureCase{"NoAlphaAndNoMask",
                    [](IconDesktop& d) {
                      no_alpha(d);
                      d.resource->mask = nullptr;
                    }}),
    [](const auto& c) { return std::string(c.param.name); });

// ---- The context -------------------------------------------------------------------------------

TEST(AppContext, CarriesTheIdentityOfThisBuild) {
  // Uses its own fake desktop instead of the fixture, with a resource so that the default icon
  // loads at the default 32x32 metrics.
  IconDesktop desktop;
  desktop.resource = opaque({0, 0, 0, 255});
  win::install_api(&desktop);
  const auto context = build_app_context();
  win::install_api(nullptr);
  ASSERT_TRUE(context) << context.error();

  EXPECT_EQ(context->product_name, "Pinvale 위젯");
  EXPECT_EQ(context->executable_name, "PinvaleWidget");
  EXPECT_EQ(context->version, "0.1.5");
  EXPECT_EQ(context->app_identifier, "com.corrow.pinvale.desktop");
  EXPECT_EQ(context->start_page_folder, "../offline");
  EXPECT_EQ(context->bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                      "icons/128x128@2x.png", "icons/icon.ico"}));
  EXPECT_EQ(context->package.name, context->product_name);
  // The version text is also parsed into the package's SemVer, with no pre-release or build parts.
  EXPECT_EQ(context->package.version, (SemVer{0, 1, 5, {}, {}}));
  EXPECT_EQ(context->package.authors, "");
  EXPECT_EQ(context->package.description, "Pinvale PC 바탕화면 위젯");
  EXPECT_EQ(context->package.package_name, "pinvale-desktop");
  ASSERT_TRUE(context->default_icon);
  EXPECT_EQ(context->default_icon->width, 32u);
  ASSERT_EQ(context->assets.size(), 1u);
  EXPECT_TRUE(context->assets.contains("/index.html"));
  EXPECT_TRUE(context->grants.allowed.contains("pv_hit"));
  // Building the context releases every icon handle it used.
  EXPECT_EQ(desktop.live(), 0u);
}

TEST(AppContext, HasNoDefaultIconWhenTheResourceIsMissing) {
  IconDesktop desktop;
  win::install_api(&desktop);
  // A missing icon resource does not make building the context fail; only the icon field is left
  // empty.
  const auto context = build_app_context();
  win::install_api(nullptr);
  ASSERT_TRUE(context);
  EXPECT_FALSE(context->default_icon);
}

// ---- Semantic versions -------------------------------------------------------------------------

TEST(SemVer, ParsesValidVersions) {
  struct Case {
    const char* text;
    SemVer want;
  };
  // Identifiers made only of hyphens are valid. Build metadata may have leading zeros ("001"),
  // which the reject list refuses in a pre-release ("1.0.0-01"). The last case is the largest
  // major accepted, and one more is rejected below.
  const Case cases[] = {
      {"0.1.5", {0, 1, 5, {}, {}}},
      {"10.20.30", {10, 20, 30, {}, {}}},
      {"1.0.0-alpha.1", {1, 0, 0, {"alpha", "1"}, {}}},
      {"1.0.0-0a.x-y-z.--", {1, 0, 0, {"0a", "x-y-z", "--"}, {}}},
      {"1.0.0+001.sha-5114f85", {1, 0, 0, {}, {"001", "sha-5114f85"}}},
      {"1.0.0-rc.1+build.1", {1, 0, 0, {"rc", "1"}, {"build", "1"}}},
      {"18446744073709551615.0.0", {18446744073709551615u, 0, 0, {}, {}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SemVer::parse(c.text), c.want) << c.text;
  }
}

TEST(SemVer, RejectsInvalidVersions) {
  // Covers missing or extra parts, a leading "v", leading zeros in numbers, empty or illegal
  // identifiers, a second "+", surrounding spaces, a negative part, overflow of the major, and a
  // non-ASCII byte.
  for (const char* text : {"", "1", "1.0", "1.0.0.0", "v1.0.0", "01.0.0", "1.00.0", "1.0.0-",
                           "1.0.0-01", "1.0.0-a..b", "1.0.0-a_b", "1.0.0+", "1.0.0+a+b", "1.0.0 ",
                           " 1.0.0", "1.-1.0", "18446744073709551616.0.0", "1.0.0-é"}) {
    EXPECT_FALSE(SemVer::parse(text)) << text;
  }
}

TEST(SemVer, OrdersByPrecedence) {
  // Each is lower than the next.
  const char* chain[] = {"0.1.4",      "0.1.5-alpha",  "0.1.5-alpha.1", "0.1.5-alpha.beta",
                         "0.1.5-beta", "0.1.5-beta.2", "0.1.5-beta.11", "0.1.5-rc.1",
                         "0.1.5",      "0.1.10",       "0.2.0",         "1.0.0-0",
                         "1.0.0-1",    "1.0.0-1a",     "1.0.0",         "10.0.0"};
  // Checks neighbours along the chain: numeric identifiers compare as numbers (beta.2 < beta.11),
  // a numeric identifier sorts before an alphanumeric one, a longer pre-release with an equal
  // prefix is higher (alpha < alpha.1), and any pre-release is lower than its release.
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    const auto low = SemVer::parse(chain[i]);
    const auto high = SemVer::parse(chain[i + 1]);
    ASSERT_TRUE(low && high) << chain[i] << " " << chain[i + 1];
    // Both operators are checked, so < and > must agree for each pair.
    EXPECT_LT(*low, *high) << chain[i] << " < " << chain[i + 1];
    EXPECT_GT(*high, *low) << chain[i + 1] << " > " << chain[i];
  }
}

TEST(SemVer, IgnoresBuildMetadataInPrecedence) {
  const auto a = SemVer::parse("0.1.5+a");
  const auto b = SemVer::parse("0.1.5+b");
  ASSERT_TRUE(a && b);
  // Build metadata plays no part in ordering, yet == still compares it, so the two are equivalent
  // under <=> but not equal.
  EXPECT_TRUE(std::is_eq(*a <=> *b));
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(std::is_eq(*SemVer::parse("0.1.5") <=> SemVer{0, 1, 5, {}, {}}));
}

}  // namespace
}  // namespace pv
