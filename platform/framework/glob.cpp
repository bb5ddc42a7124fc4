// Shell-style globs for window labels: compiled once, matched with the classic two-pointer
// algorithm that backtracks only to the last "*" (O(pattern x label) at worst, no recursion).

#include "platform/framework/glob.hpp"
#include "platform/framework/utf8.hpp"

#include <cstddef>
#include <cstdint>

namespace pv::fw {
namespace {

// Lenient UTF-8: a byte that does not begin a valid sequence is one character (its own value
// with the high bit marking it, so it never equals a valid code point).
char32_t next_char(std::string_view text, std::size_t& i) {
  if (auto decoded = decode_utf8_at(text, i)) {
    i += decoded->length;
    return decoded->code_point;
  }
  return 0x80000000u | static_cast<unsigned char>(text[i++]);
}

void append_utf8(char32_t cp, std::string& out) {
  if (cp & 0x80000000u) {
    out.push_back(static_cast<char>(cp & 0xFF));
  } else {
    fw::append_utf8(out, cp);
  }
}

bool element_accepts(const WindowPattern::Element& e, char32_t c) {
  using Kind = WindowPattern::Element::Kind;
  switch (e.kind) {
    case Kind::Literal:
      return e.ch == c;
    case Kind::AnyOne:
      return true;
    case Kind::Class: {
      bool in = false;
      for (const auto& [lo, hi] : e.ranges) {
        if (c >= lo && c <= hi) {
          in = true;
          break;
        }
      }
      return in != e.negated;
    }
    case Kind::AnyRun:
      break;
  }
  return false;
}

}  // namespace

std::expected<WindowPattern, std::string> compile_window_pattern(std::string_view pattern) {
  using Element = WindowPattern::Element;
  using Kind = Element::Kind;
  WindowPattern result;
  result.source_ = std::string(pattern);
  const auto error = [&](std::string what) {
    return std::unexpected("window pattern \"" + std::string(pattern) + "\": " + std::move(what));
  };
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char32_t c = next_char(pattern, i);
    Element e;
    if (c == U'\\') {
      if (i >= pattern.size()) return error("trailing \"\\\"");
      e.ch = next_char(pattern, i);
    } else if (c == U'*') {
      e.kind = Kind::AnyRun;
      result.literal_ = false;
      // Consecutive stars are one star.
      if (!result.elements_.empty() && result.elements_.back().kind == Kind::AnyRun) continue;
    } else if (c == U'?') {
      e.kind = Kind::AnyOne;
      result.literal_ = false;
    } else if (c == U'[') {
      e.kind = Kind::Class;
      result.literal_ = false;
      if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
        e.negated = true;
        ++i;
      }
      bool first = true;
      bool closed = false;
      while (i < pattern.size()) {
        char32_t lo = next_char(pattern, i);
        if (lo == U']' && !first) {
          closed = true;
          break;
        }
        first = false;
        if (lo == U'\\') {
          if (i >= pattern.size()) return error("trailing \"\\\"");
          lo = next_char(pattern, i);
        }
        char32_t hi = lo;
        if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
          ++i;
          hi = next_char(pattern, i);
          if (hi == U'\\') {
            if (i >= pattern.size()) return error("trailing \"\\\"");
            hi = next_char(pattern, i);
          }
          if (hi < lo) return error("reversed range in a class");
        }
        e.ranges.emplace_back(lo, hi);
      }
      if (!closed) return error("unclosed \"[\"");
    } else {
      e.ch = c;
    }
    if (e.kind == Kind::Literal) append_utf8(e.ch, result.text_);
    result.elements_.push_back(std::move(e));
  }
  return result;
}

bool WindowPattern::matches(std::string_view label) const {
  if (literal_) return label == text_;
  using Kind = Element::Kind;
  std::size_t p = 0;              // element index
  std::size_t s = 0;              // byte index in label
  std::size_t star_p = SIZE_MAX;  // element after the last star
  std::size_t star_s = 0;         // label position that star currently covers up to
  while (s < label.size()) {
    if (p < elements_.size() && elements_[p].kind == Kind::AnyRun) {
      star_p = ++p;
      star_s = s;
      continue;
    }
    if (p < elements_.size()) {
      std::size_t next = s;
      const char32_t c = next_char(label, next);
      if (element_accepts(elements_[p], c)) {
        ++p;
        s = next;
        continue;
      }
    }
    if (star_p == SIZE_MAX) return false;
    // Let the last star take one more character and retry from there.
    p = star_p;
    next_char(label, star_s);
    s = star_s;
  }
  while (p < elements_.size() && elements_[p].kind == Kind::AnyRun) ++p;
  return p == elements_.size();
}

}  // namespace pv::fw
