// Languages of the tray texts: reading a page's language tag, the text table, and the Windows
// user-interface language.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "host.hpp"
#include "platform/framework/utf8.hpp"

namespace pv {
namespace {

// Code points with the Unicode White_Space property.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

constexpr std::size_t kTextIds = 11;
constexpr std::array<std::string_view, kTextIds> kIds = {
    "peek",      "edit",     "bar",    "bar:auto",  "bar:left", "bar:right",
    "bar:top",   "reload",   "autostart", "quit",   "tooltip",
};
// Columns in the order of `Lang`: Korean, English, Vietnamese. Vietnamese letters are
// precomposed; the Korean "edit" text has U+00B7 between two plain spaces.
constexpr std::array<std::array<std::string_view, 3>, kTextIds> kTexts = {{
    {"앞으로 보기", "Bring to front", "Đưa lên trước"},
    {"위치 \u00B7 크기 조절", "Move and resize", "Dời và đổi kích thước"},
    {"막대 위치", "Toolbar position", "Vị trí thanh công cụ"},
    {"자동 (화면 가장자리 쪽)", "Auto (screen edge side)", "Tự động (phía mép màn hình)"},
    {"왼쪽", "Left", "Trái"},
    {"오른쪽", "Right", "Phải"},
    {"위", "Top", "Trên"},
    {"새로고침", "Reload", "Tải lại"},
    {"Windows 시작 시 실행", "Start with Windows", "Chạy khi mở Windows"},
    {"종료", "Quit", "Thoát"},
    {"Pinvale 위젯", "Pinvale widget", "Widget Pinvale"},
}};

}  // namespace

std::optional<Lang> parse_lang(std::string_view tag) {
  // One pass: the whole tag must be well-formed UTF-8; remember where the first and after the
  // last non-white-space character lie.
  std::size_t begin = tag.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < tag.size();) {
    const auto decoded = fw::decode_utf8_at(tag, at);
    if (!decoded) return std::nullopt;
    if (!is_white_space(decoded->code_point)) {
      if (begin == tag.size()) begin = at;
      end = at + decoded->length;
    }
    at += decoded->length;
  }
  if (begin >= end || end - begin < 2) return std::nullopt;
  // The three codes are ASCII, so comparing the first two bytes compares the first two
  // characters: a non-ASCII character never matches.
  const char first = ascii_lower(tag[begin]);
  const char second = ascii_lower(tag[begin + 1]);
  if (first == 'k' && second == 'o') return Lang::Ko;
  if (first == 'e' && second == 'n') return Lang::En;
  if (first == 'v' && second == 'i') return Lang::Vi;
  return std::nullopt;
}

std::string_view tr(std::string_view id, Lang lang) {
  const auto column = static_cast<std::size_t>(lang);
  if (column >= 3) return {};
  for (std::size_t row = 0; row < kTextIds; ++row) {
    if (kIds[row] == id) return kTexts[row][column];
  }
  return {};
}

std::string_view lang_code(Lang lang) {
  switch (lang) {
    case Lang::Ko:
      return "ko";
    case Lang::En:
      return "en";
    case Lang::Vi:
      return "vi";
  }
  return "en";
}

Lang lang_from_ui_language(std::uint16_t langid) {
  switch (langid & win::USER_DEFAULT_LANG_MASK) {
    case 0x12:
      return Lang::Ko;
    case 0x2A:
      return Lang::Vi;
    default:
      return Lang::En;
  }
}

}  // namespace pv
