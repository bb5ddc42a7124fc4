// Languages of the tray texts: reading a page's language tag, the text table, and the Windows
// user-interface language.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "host.hpp"

namespace pv {
namespace {

// Code points with the Unicode White_Space property.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Decodes one UTF-8 sequence at `at`; nothing when it is not well-formed (truncated, overlong,
// a surrogate, beyond U+10FFFF, a stray continuation byte).
struct Decoded {
  char32_t code_point;
  std::size_t length;
};
std::optional<Decoded> decode_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1Fu, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0Fu, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07u, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - at < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t next = byte(at + i);
    if ((next & 0xC0u) != 0x80u) return std::nullopt;
    value = (value << 6) | (next & 0x3Fu);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  return Decoded{value, length};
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
    const auto decoded = decode_at(tag, at);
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
