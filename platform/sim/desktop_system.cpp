// The simulated desktop's system services: language, package identity, the executable's icon
// resource with the GDI objects made from it, and the start-up task.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/framework/app.hpp"
#include "platform/sim/desktop.hpp"
#include "platform/sim/model.hpp"

namespace pv::sim {
namespace {

using detail::Model;

// Windows' invalid-parameter code, returned by GetCurrentPackageFullName when length is null, or
// when name is null while *length is non-zero.
constexpr long ERROR_INVALID_PARAMETER_ = 87;

// The image of the group that Windows would pick for the size, scaled to it.
detail::Icon icon_for_size(const std::vector<IconResource>& images, int cx, int cy) {
  // The casts rely on LoadImageW, which passes only positive sizes and an icon group that is not
  // empty, so best below is never null.
  const auto w = static_cast<std::uint32_t>(cx);
  const auto h = static_cast<std::uint32_t>(cy);
  // An exact match, else the smallest image that is large enough, else the largest.
  const IconResource* exact = nullptr;
  const IconResource* larger = nullptr;
  const IconResource* largest = nullptr;
  for (const auto& image : images) {
    // When several images match exactly, the first one in the group wins.
    if (exact == nullptr && image.width == w && image.height == h) exact = &image;
    // Among the images that cover both dimensions, the narrowest one is kept, and on equal widths
    // the earlier one stays.
    if (image.width >= w && image.height >= h &&
        (larger == nullptr || image.width < larger->width)) {
      larger = &image;
    }
    // The fallback is the widest image, used only when none is large enough.
    if (largest == nullptr || image.width > largest->width) largest = &image;
  }
  const IconResource* best = exact != nullptr ? exact : larger != nullptr ? larger : largest;
  detail::Icon icon;
  icon.width = w;
  icon.height = h;
  icon.mask.assign(std::size_t{w} * h, 0);
  // A source with no colour pixels gives a mask-only icon, which GetIconInfo later treats as
  // monochrome.
  if (!best->bgra.empty()) icon.bgra.emplace(std::size_t{w} * h * 4, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // This is nearest-neighbour sampling. For example, scaling a 32x32 image to 16x16, target
      // x=5, y=3 reads source column 10 of row 6, so from = 6*32+10 = 202.
      const std::size_t from =
          std::size_t{y * best->height / h} * best->width + x * best->width / w;
      const std::size_t to = std::size_t{y} * w + x;
      // A source mask or colour buffer shorter than width*height leaves the remaining target
      // pixels at zero instead of reading out of range.
      if (from < best->mask.size()) icon.mask[to] = best->mask[from] != 0 ? 1 : 0;
      if (icon.bgra && from * 4 + 3 < best->bgra.size()) {
        std::memcpy(&(*icon.bgra)[to * 4], &best->bgra[from * 4], 4);
      }
    }
  }
  return icon;
}

// A mask read back as 32-bit colour: black where opaque, white where transparent.
std::vector<std::uint8_t> mask_pixels(const std::vector<std::uint8_t>& mask, std::size_t extra) {
  // The extra pixels stay zero, which is black. GetIconInfo uses them as the zeroed XOR half of a
  // monochrome mask. Alpha is left at 0 throughout.
  std::vector<std::uint8_t> bgra((mask.size() + extra) * 4, 0);
  for (std::size_t i = 0; i < mask.size(); ++i) {
    const std::uint8_t v = mask[i] != 0 ? 0xFF : 0x00;
    bgra[i * 4] = v;
    bgra[i * 4 + 1] = v;
    bgra[i * 4 + 2] = v;
  }
  return bgra;
}

}  // namespace

// ---- Language and package identity
// ---------------------------------------------------------------

std::uint16_t Desktop::GetUserDefaultUILanguage() {
  count(Api::GetUserDefaultUILanguage);
  return with_model([](Model& m) { return m.ui_language; });
}

long Desktop::GetCurrentPackageFullName(std::uint32_t* length, char16_t* name) {
  count(Api::GetCurrentPackageFullName);
  return with_model([&](Model& m) -> long {
    // A forced answer is returned before any parameter is checked, so it overrides even a null
    // length.
    if (m.package_answer) return *m.package_answer;
    if (!m.package) return win::APPMODEL_ERROR_NO_PACKAGE;
    // A null name is allowed only as a size query with *length equal to 0.
    if (length == nullptr || (name == nullptr && *length != 0)) return ERROR_INVALID_PARAMETER_;
    // The count includes the terminator, so a name "ab" needs 3.
    const auto needed = static_cast<std::uint32_t>(m.package->size() + 1);
    if (*length < needed) {
      *length = needed;
      return win::ERROR_INSUFFICIENT_BUFFER;
    }
    std::copy(m.package->begin(), m.package->end(), name);
    name[m.package->size()] = u'\0';
    *length = needed;
    return win::ERROR_SUCCESS;
  });
}

void Desktop::set_ui_language(std::uint16_t langid) {
  with_model([&](Model& m) { m.ui_language = langid; });
}

// Passing nullopt makes GetCurrentPackageFullName report APPMODEL_ERROR_NO_PACKAGE.
void Desktop::set_package(std::optional<std::u16string> full_name) {
  with_model([&](Model& m) { m.package = std::move(full_name); });
}

void Desktop::set_package_answer(std::optional<long> code) {
  with_model([&](Model& m) { m.package_answer = code; });
}

// ---- Icon resource and GDI
// -----------------------------------------------------------------------

int Desktop::GetSystemMetrics(int index) {
  count(Api::GetSystemMetrics);
  return with_model([&](Model& m) {
    // Any index other than these three returns 0.
    if (index == win::SM_CXICON) return m.icon_cx;
    if (index == win::SM_CYICON) return m.icon_cy;
    if (index == win::SM_SWAPBUTTON) return m.buttons_swapped ? 1 : 0;
    return 0;
  });
}

win::HMODULE Desktop::GetModuleHandleW(const char16_t* module_name) {
  count(Api::GetModuleHandleW);
  // Only the running executable is known to the model.
  return module_name == nullptr ? detail::MODULE_HANDLE : 0;
}

win::HANDLE Desktop::LoadImageW(win::HMODULE module, std::uintptr_t name, win::UINT type, int cx,
                                int cy, win::UINT) {
  count(Api::LoadImageW);
  // The fault is checked after the call is counted and before the model is touched, so a tripped
  // fault still shows up in the counts.
  if (faults_.load_image.trip()) return 0;
  return with_model([&](Model& m) -> win::HANDLE {
    // The trailing flags argument is ignored.
    if (module != detail::MODULE_HANDLE || type != win::IMAGE_ICON || cx < 0 || cy < 0) return 0;
    if (name != win::MAKEINTRESOURCEW(detail::DEFAULT_ICON_GROUP)) return 0;
    if (!m.icon_group || m.icon_group->empty()) return 0;
    // A size of 0 takes the size of the first image.
    const IconResource& first = m.icon_group->front();
    // For example, cx=0 and cy=16 with a first image of 48x32 give a 48x16 icon.
    const int width = cx > 0 ? cx : static_cast<int>(first.width);
    const int height = cy > 0 ? cy : static_cast<int>(first.height);
    // This covers a first image that declares a zero dimension while the caller asked for size 0.
    if (width == 0 || height == 0) return 0;
    // The handle stays in m.icons until DestroyIcon, and live_gdi_objects counts it as an icon.
    const win::HICON handle = m.new_handle();
    m.icons.emplace(handle, icon_for_size(*m.icon_group, width, height));
    return handle;
  });
}

bool Desktop::GetIconInfo(win::HICON icon, win::ICONINFO* info) {
  count(Api::GetIconInfo);
  if (info == nullptr || faults_.icon_info.trip()) return false;
  return with_model([&](Model& m) {
    auto it = m.icons.find(icon);
    if (it == m.icons.end()) return false;
    const detail::Icon& source = it->second;
    // Fresh bitmaps every time; the caller deletes them. A monochrome icon's mask holds the
    // AND mask above the XOR mask, so it is twice as high.
    detail::Bitmap mask;
    mask.width = source.width;
    // For example, a 32x32 monochrome icon gets a 32x64 mask, and mask_pixels receives 1024 extra
    // pixels so it fills 2048.
    mask.height = source.bgra ? source.height : source.height * 2;
    mask.bgra = mask_pixels(source.mask, source.bgra ? 0 : source.mask.size());
    const win::HBITMAP mask_handle = m.new_handle();
    // Each successful call adds one or two bitmaps that count as live until DeleteObject removes
    // them.
    m.bitmaps.emplace(mask_handle, std::move(mask));
    // Handle 0 marks a monochrome icon, which has no colour bitmap.
    win::HBITMAP colour_handle = 0;
    if (source.bgra) {
      colour_handle = m.new_handle();
      m.bitmaps.emplace(colour_handle, detail::Bitmap{source.width, source.height, *source.bgra});
    }
    *info = win::ICONINFO{true, source.width / 2, source.height / 2, mask_handle, colour_handle};
    return true;
  });
}

win::HDC Desktop::CreateCompatibleDC(win::HDC dc) {
  count(Api::CreateCompatibleDC);
  return with_model([&](Model& m) -> win::HDC {
    // Zero asks for a new DC without a source DC. A non-zero dc must be one created here and not
    // yet deleted.
    if (dc != 0 && std::find(m.dcs.begin(), m.dcs.end(), dc) == m.dcs.end()) return 0;
    const win::HDC handle = m.new_handle();
    m.dcs.push_back(handle);
    return handle;
  });
}

int Desktop::GetDIBits(win::HDC dc, win::HBITMAP bitmap, win::UINT start, win::UINT lines,
                       void* bits, win::BITMAPINFO* info, win::UINT) {
  count(Api::GetDIBits);
  // A null info fails before the model is consulted.
  if (info == nullptr) return 0;
  return with_model([&](Model& m) -> int {
    if (std::find(m.dcs.begin(), m.dcs.end(), dc) == m.dcs.end()) return 0;
    auto it = m.bitmaps.find(bitmap);
    if (it == m.bitmaps.end()) return 0;
    const detail::Bitmap& source = it->second;
    win::BITMAPINFOHEADER& header = info->bmiHeader;
    // This test rejects a header only when biSize is below the header size and also not 40.
    if (header.biSize < sizeof(win::BITMAPINFOHEADER) && header.biSize != 40) return 0;
    // In a query only the header is written, and the result is 1.
    if (bits == nullptr) {  // a query of the bitmap's format
      header.biWidth = static_cast<std::int32_t>(source.width);
      header.biHeight = static_cast<std::int32_t>(source.height);
      header.biPlanes = 1;
      header.biBitCount = 32;
      header.biCompression = win::BI_RGB;
      // For example, a 32x64 mask bitmap reports 8192 bytes.
      header.biSizeImage = source.width * source.height * 4;
      return 1;
    }
    // The model converts to 32-bit uncompressed pixels only.
    if (header.biPlanes != 1 || header.biBitCount != 32 || header.biCompression != win::BI_RGB ||
        header.biWidth <= 0 || header.biHeight == 0) {
      return 0;
    }
    const auto dib_width = static_cast<std::uint32_t>(header.biWidth);
    const auto dib_height = static_cast<std::uint32_t>(std::abs(header.biHeight));
    const bool top_down = header.biHeight < 0;
    // A start past the last scan line copies nothing.
    if (start >= source.height) return 0;
    std::uint32_t copied = std::min({lines, source.height - start, dib_height});
    // The partial-bits fault removes one line, so the caller sees a short count.
    if (copied > 0 && faults_.partial_bits.trip()) --copied;
    // The destination stride stays dib_width*4. Bytes beyond the copied columns in a wider
    // destination row are never written.
    const std::uint32_t columns = std::min(dib_width, source.width);
    auto* out = static_cast<std::uint8_t*>(bits);
    for (std::uint32_t i = 0; i < copied; ++i) {
      const std::uint32_t line = start + i;  // scan lines count from the top or the bottom
      const std::uint32_t row = top_down ? line : source.height - 1 - line;
      std::memcpy(out + std::size_t{i} * dib_width * 4,
                  &source.bgra[std::size_t{row} * source.width * 4], std::size_t{columns} * 4);
    }
    // The return value is the number of scan lines actually written.
    return static_cast<int>(copied);
  });
}

bool Desktop::DeleteDC(win::HDC dc) {
  count(Api::DeleteDC);
  // Every copy of the handle is removed, and an unknown DC gives false.
  return with_model([&](Model& m) { return std::erase(m.dcs, dc) > 0; });
}

bool Desktop::DeleteObject(win::HGDIOBJ object) {
  count(Api::DeleteObject);
  // Only bitmaps are removed here. Icons need DestroyIcon and DCs need DeleteDC.
  return with_model([&](Model& m) { return m.bitmaps.erase(object) > 0; });
}

bool Desktop::DestroyIcon(win::HICON icon) {
  count(Api::DestroyIcon);
  return with_model([&](Model& m) { return m.icons.erase(icon) > 0; });
}

// Setting nullopt or an empty group makes LoadImageW fail.
void Desktop::set_icon_group(std::optional<std::vector<IconResource>> images) {
  with_model([&](Model& m) { m.icon_group = std::move(images); });
}

// These values only feed GetSystemMetrics. LoadImageW takes its sizes from its arguments or the
// first image.
void Desktop::set_icon_metrics(int cx, int cy) {
  with_model([&](Model& m) {
    m.icon_cx = cx;
    m.icon_cy = cy;
  });
}

// The counts come in the order icons, bitmaps, DCs, and the call itself is not counted.
GdiCounts Desktop::live_gdi_objects() const {
  return with_model([](Model& m) {
    return GdiCounts{static_cast<int>(m.icons.size()), static_cast<int>(m.bitmaps.size()),
                     static_cast<int>(m.dcs.size())};
  });
}

// ---- Threads
// -------------------------------------------------------------------------------------

fw::Result<fw::Thread> Desktop::spawn_thread(std::function<void()> body,
                                             const fw::ThreadOptions& options) {
  // The start fault is checked first, so when it trips the abnormal-end fault is not consulted.
  if (faults_.thread_start.trip()) return fw::fail("Resource temporarily unavailable");
  if (faults_.thread_abnormal.trip()) {
    // The thread starts and fails before its work is done, as when its body raises.
    body = [] { throw std::runtime_error("the thread ended abnormally"); };
  }
  return fw::spawn_thread(std::move(body), options);
}

// ---- Start-up task
// -------------------------------------------------------------------------------

std::shared_ptr<win::IStartupTaskStatics> Desktop::StartupTaskStatics() {
  count(Api::StartupTaskStatics);
  // The call is counted, and the result comes from startup_task_ as it is.
  return startup_task_.statics();
}

}  // namespace pv::sim
