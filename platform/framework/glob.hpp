#pragma once
// Window-label patterns: shell-style globs matched against a whole label, letter case included.
//   *      any run of characters, the empty one included
//   ?      exactly one character
//   [...]  one character of the class: single characters and ranges "a-z"; "[!...]" or "[^...]"
//          negates; a "]" right after "[" (or after "[!"/"[^") is a member; "-" first or last is
//          a member
//   \c     the character c itself (so "\*" matches a star)
// Characters are Unicode code points (UTF-8); a byte that is not valid UTF-8 counts as one
// character of its own. A pattern without wildcards matches exactly its own text.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pv::fw {

class WindowPattern {
 public:
  bool matches(std::string_view label) const;
  const std::string& source() const { return source_; }

  struct Element {
    enum class Kind { Literal, AnyOne, AnyRun, Class };
    Kind kind = Kind::Literal;
    char32_t ch = 0;                                    // Literal
    std::vector<std::pair<char32_t, char32_t>> ranges;  // Class: inclusive ranges
    bool negated = false;                               // Class
  };

 private:
  friend std::expected<WindowPattern, std::string> compile_window_pattern(std::string_view);
  std::string source_;
  bool literal_ = true;  // no wildcards: compare `source_` (unescaped in `text_`) as a whole
  std::string text_;
  std::vector<Element> elements_;
};

// Compiles a glob. Errors: an unclosed "[" (so "[]" alone too, its "]" being a member), a
// reversed range "[z-a]", a trailing "\".
std::expected<WindowPattern, std::string> compile_window_pattern(std::string_view pattern);

}  // namespace pv::fw
