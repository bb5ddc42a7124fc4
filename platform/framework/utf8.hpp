#pragma once
// UTF-8 as the standards define it: no overlong forms, no surrogates, nothing above U+10FFFF.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pv::fw {

struct Utf8Char {
  char32_t code_point;
  std::size_t length;  // bytes
};

// The well-formed sequence that begins at `at` (< text.size()); nothing when it is truncated,
// overlong, a surrogate, beyond U+10FFFF or a stray continuation byte.
std::optional<Utf8Char> decode_utf8_at(std::string_view text, std::size_t at);
bool is_valid_utf8(std::string_view text);
// Valid UTF-8 passes unchanged; each maximal ill-formed subpart becomes U+FFFD, the way browsers
// and the Unicode standard's recommended practice replace them.
std::string utf8_lossy(std::string_view text);
void append_utf8(std::string& out, char32_t code_point);

}  // namespace pv::fw
