// The URL Pattern Standard: tokenizer, constructor-string parser, pattern parser, the encoding
// callbacks, pattern-string generation, and matching. Where the standard generates a regular
// expression from a component's part list, this builds the same language as a Thompson
// automaton (no regular-expression engine, so no backtracking and no deep recursion).

#include "platform/framework/url_pattern.hpp"
#include "platform/framework/utf8.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pv::fw {
namespace {

// Thrown inside the compiler where the standard throws a TypeError; caught at its boundary.
struct PatternError {
  std::string message;
};

[[noreturn]] void fail(std::string message) {
  throw PatternError{std::move(message)};
}

// ---------------------------------------------------------------------------------------------
// Text helpers.

// Lenient UTF-8 decoding of the code point at `i` (advanced past it): a byte that does not begin
// a valid sequence stands for U+FFFD on its own.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  if (auto decoded = decode_utf8_at(text, i)) {
    i += decoded->length;
    return decoded->code_point;
  }
  ++i;
  return 0xFFFD;
}

std::u32string to_code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) out.push_back(next_code_point(text, i));
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t cp : text) fw::append_utf8(out, cp);
  return out;
}

std::string without_tab_or_newline(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

bool is_ascii_digit(char32_t c) {
  return c >= U'0' && c <= U'9';
}

// IdentifierStart / IdentifierPart, restricted to ASCII (and the two joiners).
bool is_valid_name_code_point(char32_t c, bool first) {
  const bool start = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || c == U'$' || c == U'_';
  if (first) return start;
  return start || is_ascii_digit(c) || c == 0x200C || c == 0x200D;
}

// ---------------------------------------------------------------------------------------------
// Tokens.

enum class TokenType {
  Open,
  Close,
  Regexp,
  Name,
  Char,
  EscapedChar,
  OtherModifier,
  Asterisk,
  End,
  InvalidChar
};

struct Token {
  TokenType type = TokenType::InvalidChar;
  std::size_t index = 0;
  std::u32string value;
};

enum class Policy { Strict, Lenient };

std::vector<Token> tokenize(const std::u32string& input, Policy policy) {
  std::vector<Token> tokens;
  const std::size_t length = input.size();
  std::size_t index = 0;
  std::size_t next_index = 0;
  char32_t code_point = 0;

  const auto get_next = [&] { code_point = input[next_index++]; };
  const auto seek_next = [&](std::size_t at) {
    next_index = at;
    get_next();
  };
  const auto add = [&](TokenType type, std::size_t next_position, std::size_t value_position,
                       std::size_t value_length) {
    tokens.push_back(Token{type, index, input.substr(value_position, value_length)});
    index = next_position;
  };
  const auto add_default_length = [&](TokenType type, std::size_t next_position,
                                      std::size_t value_position) {
    add(type, next_position, value_position, next_position - value_position);
  };
  const auto add_default = [&](TokenType type) { add_default_length(type, next_index, index); };
  const auto error = [&](std::size_t next_position, std::size_t value_position) {
    if (policy == Policy::Strict) {
      fail("invalid pattern syntax in \"" + to_utf8(input) + "\" at code point " +
           std::to_string(value_position));
    }
    add_default_length(TokenType::InvalidChar, next_position, value_position);
  };

  while (index < length) {
    seek_next(index);
    if (code_point == U'*') {
      add_default(TokenType::Asterisk);
      continue;
    }
    if (code_point == U'+' || code_point == U'?') {
      add_default(TokenType::OtherModifier);
      continue;
    }
    if (code_point == U'\\') {
      if (index == length - 1) {
        error(next_index, index);
        continue;
      }
      const std::size_t escaped_index = next_index;
      get_next();
      add_default_length(TokenType::EscapedChar, next_index, escaped_index);
      continue;
    }
    if (code_point == U'{') {
      add_default(TokenType::Open);
      continue;
    }
    if (code_point == U'}') {
      add_default(TokenType::Close);
      continue;
    }
    if (code_point == U':') {
      std::size_t name_position = next_index;
      const std::size_t name_start = name_position;
      while (name_position < length) {
        seek_next(name_position);
        if (!is_valid_name_code_point(code_point, name_position == name_start)) break;
        name_position = next_index;
      }
      // IdentifierPart has non-ASCII members that this tokenizer does not know: a name that runs
      // into a non-ASCII code point is refused rather than cut short.
      if (policy == Policy::Strict && name_position < length && code_point >= 0x80) {
        fail("group names with non-ASCII code points are not supported");
      }
      if (name_position <= name_start) {
        error(name_start, index);
        continue;
      }
      add_default_length(TokenType::Name, name_position, name_start);
      continue;
    }
    if (code_point == U'(') {
      int depth = 1;
      std::size_t regexp_position = next_index;
      const std::size_t regexp_start = regexp_position;
      bool failed = false;
      while (regexp_position < length) {
        seek_next(regexp_position);
        if (code_point >= 0x80) {
          error(regexp_start, index);
          failed = true;
          break;
        }
        if (regexp_position == regexp_start && code_point == U'?') {
          error(regexp_start, index);
          failed = true;
          break;
        }
        if (code_point == U'\\') {
          if (regexp_position == length - 1) {
            error(regexp_start, index);
            failed = true;
            break;
          }
          get_next();
          if (code_point >= 0x80) {
            error(regexp_start, index);
            failed = true;
            break;
          }
          regexp_position = next_index;
          continue;
        }
        if (code_point == U')') {
          --depth;
          if (depth == 0) {
            regexp_position = next_index;
            break;
          }
        } else if (code_point == U'(') {
          ++depth;
          if (regexp_position == length - 1) {
            error(regexp_start, index);
            failed = true;
            break;
          }
          const std::size_t temporary_position = next_index;
          get_next();
          if (code_point != U'?') {
            error(regexp_start, index);
            failed = true;
            break;
          }
          next_index = temporary_position;
        }
        regexp_position = next_index;
      }
      if (failed) continue;
      if (depth != 0) {
        error(regexp_start, index);
        continue;
      }
      const std::size_t regexp_length = regexp_position - regexp_start - 1;
      if (regexp_length == 0) {
        error(regexp_start, index);
        continue;
      }
      add(TokenType::Regexp, regexp_position, regexp_start, regexp_length);
      continue;
    }
    add_default(TokenType::Char);
  }
  add_default_length(TokenType::End, index, index);
  return tokens;
}

// ---------------------------------------------------------------------------------------------
// Parts.

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
  PartType type = PartType::FixedText;
  std::string value;  // fixed text, or the regular expression of a regexp part
  Modifier modifier = Modifier::None;
  std::string name;
  std::string prefix;
  std::string suffix;
};

struct Options {
  std::optional<char32_t> delimiter;  // none: the empty string
  std::optional<char32_t> prefix;
};

constexpr Options kDefaultOptions{};
constexpr Options kHostnameOptions{U'.', std::nullopt};
constexpr Options kPathnameOptions{U'/', U'/'};

using EncodingCallback = std::string (*)(std::string_view);

constexpr std::u32string_view kFullWildcardRegexp = U".*";

std::u32string escape_regexp_code_point(std::optional<char32_t> c) {
  std::u32string out;
  if (!c) return out;
  static constexpr std::u32string_view kSpecial = U".+*?^${}()[]|/\\";
  if (kSpecial.find(*c) != std::u32string_view::npos) out.push_back(U'\\');
  out.push_back(*c);
  return out;
}

std::u32string segment_wildcard_regexp(const Options& options) {
  return U"[^" + escape_regexp_code_point(options.delimiter) + U"]+?";
}

class PatternParser {
 public:
  PatternParser(const Options& options, EncodingCallback encode)
      : options_(options), encode_(encode), segment_wildcard_(segment_wildcard_regexp(options)) {}

  std::vector<Part> parse(const std::u32string& input) {
    tokens_ = tokenize(input, Policy::Strict);
    while (index_ < tokens_.size()) {
      const Token* char_token = try_consume(TokenType::Char);
      const Token* name_token = try_consume(TokenType::Name);
      const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      if (name_token || regexp_or_wildcard) {
        std::u32string prefix;
        if (char_token) prefix = char_token->value;
        if (!prefix.empty() &&
            !(options_.prefix && prefix.size() == 1 && prefix[0] == *options_.prefix)) {
          pending_ += prefix;
          prefix.clear();
        }
        maybe_add_part_from_pending();
        const Token* modifier = try_consume_modifier();
        add_part(prefix, name_token, regexp_or_wildcard, U"", modifier);
        continue;
      }
      const Token* fixed = char_token;
      if (!fixed) fixed = try_consume(TokenType::EscapedChar);
      if (fixed) {
        pending_ += fixed->value;
        continue;
      }
      if (try_consume(TokenType::Open)) {
        const std::u32string prefix = consume_text();
        name_token = try_consume(TokenType::Name);
        regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
        const std::u32string suffix = consume_text();
        consume_required(TokenType::Close);
        const Token* modifier = try_consume_modifier();
        add_part(prefix, name_token, regexp_or_wildcard, suffix, modifier);
        continue;
      }
      maybe_add_part_from_pending();
      consume_required(TokenType::End);
    }
    return std::move(parts_);
  }

 private:
  const Token* try_consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  const Token* try_consume_modifier() {
    const Token* token = try_consume(TokenType::OtherModifier);
    if (token) return token;
    return try_consume(TokenType::Asterisk);
  }
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* token = try_consume(TokenType::Regexp);
    if (!name_token && !token) token = try_consume(TokenType::Asterisk);
    return token;
  }
  void consume_required(TokenType type) {
    if (!try_consume(type)) fail("unexpected token in pattern (unbalanced \"{\" or \"}\"?)");
  }
  std::u32string consume_text() {
    std::u32string result;
    for (;;) {
      const Token* token = try_consume(TokenType::Char);
      if (!token) token = try_consume(TokenType::EscapedChar);
      if (!token) break;
      result += token->value;
    }
    return result;
  }
  void maybe_add_part_from_pending() {
    if (pending_.empty()) return;
    Part part;
    part.type = PartType::FixedText;
    part.value = encode_(to_utf8(pending_));
    pending_.clear();
    parts_.push_back(std::move(part));
  }
  void add_part(const std::u32string& prefix, const Token* name_token,
                const Token* regexp_or_wildcard, const std::u32string& suffix,
                const Token* modifier_token) {
    Modifier modifier = Modifier::None;
    if (modifier_token) {
      if (modifier_token->value == U"?") {
        modifier = Modifier::Optional;
      } else if (modifier_token->value == U"*") {
        modifier = Modifier::ZeroOrMore;
      } else if (modifier_token->value == U"+") {
        modifier = Modifier::OneOrMore;
      }
    }
    if (!name_token && !regexp_or_wildcard && modifier == Modifier::None) {
      pending_ += prefix;
      return;
    }
    maybe_add_part_from_pending();
    if (!name_token && !regexp_or_wildcard) {
      if (prefix.empty()) return;
      Part part;
      part.type = PartType::FixedText;
      part.value = encode_(to_utf8(prefix));
      part.modifier = modifier;
      parts_.push_back(std::move(part));
      return;
    }
    std::u32string regexp_value;
    if (!regexp_or_wildcard) {
      regexp_value = segment_wildcard_;
    } else if (regexp_or_wildcard->type == TokenType::Asterisk) {
      regexp_value = kFullWildcardRegexp;
    } else {
      regexp_value = regexp_or_wildcard->value;
    }
    PartType type = PartType::Regexp;
    if (regexp_value == segment_wildcard_) {
      type = PartType::SegmentWildcard;
      regexp_value.clear();
    } else if (regexp_value == kFullWildcardRegexp) {
      type = PartType::FullWildcard;
      regexp_value.clear();
    }
    if (type == PartType::Regexp) {
      fail("regular-expression groups are not supported: (" + to_utf8(regexp_value) + ")");
    }
    std::string name;
    if (name_token) {
      name = to_utf8(name_token->value);
    } else {
      name = std::to_string(next_numeric_name_++);
    }
    for (const Part& part : parts_) {
      if (part.name == name) fail("duplicate group name \"" + name + "\"");
    }
    Part part;
    part.type = type;
    part.value = to_utf8(regexp_value);
    part.modifier = modifier;
    part.name = std::move(name);
    part.prefix = encode_(to_utf8(prefix));
    part.suffix = encode_(to_utf8(suffix));
    parts_.push_back(std::move(part));
  }

  Options options_;
  EncodingCallback encode_;
  std::u32string segment_wildcard_;
  std::vector<Token> tokens_;
  std::vector<Part> parts_;
  std::u32string pending_;
  std::size_t index_ = 0;
  std::size_t next_numeric_name_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Pattern strings (the standard's "generate a pattern string").

std::string escape_pattern_string(std::string_view input) {
  std::string out;
  for (const char c : input) {
    switch (c) {
      case '+':
      case '*':
      case '?':
      case ':':
      case '{':
      case '}':
      case '(':
      case ')':
      case '\\':
        out.push_back('\\');
        break;
      default:
        break;
    }
    out.push_back(c);
  }
  return out;
}

std::string modifier_string(Modifier modifier) {
  switch (modifier) {
    case Modifier::ZeroOrMore:
      return "*";
    case Modifier::Optional:
      return "?";
    case Modifier::OneOrMore:
      return "+";
    case Modifier::None:
      break;
  }
  return "";
}

char32_t first_code_point(std::string_view text) {
  const auto points = to_code_points(text);
  return points.empty() ? char32_t{0} : points.front();
}

std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
  std::string result;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const Part& part = parts[index];
    const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
    const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        result += escape_pattern_string(part.value);
        continue;
      }
      result += "{" + escape_pattern_string(part.value) + "}" + modifier_string(part.modifier);
      continue;
    }
    const bool custom_name = !part.name.empty() && !is_ascii_digit(char32_t(part.name[0]));
    const bool prefix_is_code_point = options.prefix && part.prefix.size() == 1 &&
                                      static_cast<unsigned char>(part.prefix[0]) == *options.prefix;
    bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && !prefix_is_code_point);
    if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
        part.modifier == Modifier::None && next && next->prefix.empty() && next->suffix.empty()) {
      if (next->type == PartType::FixedText) {
        needs_grouping = is_valid_name_code_point(first_code_point(next->value), false);
      } else {
        needs_grouping = !next->name.empty() && is_ascii_digit(char32_t(next->name[0]));
      }
    }
    if (!needs_grouping && part.prefix.empty() && previous &&
        previous->type == PartType::FixedText && !previous->value.empty() && options.prefix &&
        static_cast<unsigned char>(previous->value.back()) == *options.prefix) {
      needs_grouping = true;
    }
    if (needs_grouping) result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) result += ":" + part.name;
    if (part.type == PartType::SegmentWildcard && !custom_name) {
      result += "(" + to_utf8(segment_wildcard_regexp(options)) + ")";
    } else if (part.type == PartType::FullWildcard) {
      if (!custom_name &&
          (!previous || previous->type == PartType::FixedText ||
           previous->modifier != Modifier::None || needs_grouping || !part.prefix.empty())) {
        result += "*";
      } else {
        result += "(.*)";
      }
    }
    if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(first_code_point(part.suffix), false)) {
      result += "\\";
    }
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    result += modifier_string(part.modifier);
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Matching: a Thompson automaton per component.

bool is_line_terminator(char32_t c) {
  return c == U'\n' || c == U'\r' || c == 0x2028 || c == 0x2029;
}

class Matcher {
 public:
  Matcher() = default;

  explicit Matcher(const std::vector<Part>& parts, const Options& options) {
    // Fixed text only: compared as a whole. Fixed text around one plain full wildcard ("*",
    // "/*", "a*b"): compared at both ends. Anything else runs the automaton.
    std::size_t wildcards = 0;
    std::size_t others = 0;
    for (const Part& part : parts) {
      if (part.type == PartType::FixedText && part.modifier == Modifier::None) continue;
      if (part.type == PartType::FullWildcard && part.modifier == Modifier::None) {
        ++wildcards;
      } else {
        ++others;
      }
    }
    if (others == 0 && wildcards <= 1) {
      bool after = false;
      for (const Part& part : parts) {
        if (part.type == PartType::FixedText) {
          (after ? tail_ : head_) += part.value;
        } else {
          head_ += part.prefix;
          tail_ += part.suffix;
          after = true;
        }
      }
      kind_ = wildcards == 0 ? Kind::Exact : Kind::Affix;
      return;
    }
    kind_ = Kind::Automaton;
    delimiter_ = options.delimiter;
    Fragment whole = empty();
    for (const Part& part : parts) whole = sequence(whole, build_part(part));
    const int match = add_node(Node::Match);
    patch(whole, match);
    start_ = whole.start;
  }

  bool matches(std::string_view input) const {
    switch (kind_) {
      case Kind::Exact:
        return input == head_;
      case Kind::Affix:
        return input.size() >= head_.size() + tail_.size() && input.starts_with(head_) &&
               input.ends_with(tail_) &&
               !has_line_terminator(
                   input.substr(head_.size(), input.size() - head_.size() - tail_.size()));
      case Kind::Automaton:
        break;
    }
    return run(input);
  }

 private:
  enum class Kind { Exact, Affix, Automaton };

  // "\n", "\r", U+2028 and U+2029 (E2 80 A8/A9 in UTF-8): what "." does not match.
  static bool has_line_terminator(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '\n' || c == '\r') return true;
      if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
          (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
        return true;
      }
    }
    return false;
  }

  struct Node {
    enum Type : std::uint8_t {
      Literal,
      AnyButDelimiter,
      AnyButLineTerminator,
      Split,
      Epsilon,
      Match
    };
    Type type = Epsilon;
    char32_t ch = 0;
    int out = -1;
    int out2 = -1;
  };

  struct Fragment {
    int start = -1;
    std::vector<std::pair<int, int>> outs;  // (node, which arrow) left open
  };

  int add_node(Node::Type type, char32_t ch = 0) {
    nodes_.push_back(Node{type, ch, -1, -1});
    return static_cast<int>(nodes_.size() - 1);
  }

  void patch(const Fragment& fragment, int target) {
    for (const auto& [node, which] : fragment.outs) {
      if (which == 0) {
        nodes_[static_cast<std::size_t>(node)].out = target;
      } else {
        nodes_[static_cast<std::size_t>(node)].out2 = target;
      }
    }
  }

  Fragment empty() {
    const int node = add_node(Node::Epsilon);
    return Fragment{node, {{node, 0}}};
  }

  Fragment single(Node::Type type, char32_t ch = 0) {
    const int node = add_node(type, ch);
    return Fragment{node, {{node, 0}}};
  }

  Fragment sequence(const Fragment& a, const Fragment& b) {
    patch(a, b.start);
    return Fragment{a.start, b.outs};
  }

  Fragment literal(std::string_view text) {
    Fragment fragment = empty();
    for (const char32_t c : to_code_points(text)) {
      fragment = sequence(fragment, single(Node::Literal, c));
    }
    return fragment;
  }

  Fragment optional(const Fragment& a) {
    const int split = add_node(Node::Split);
    nodes_[static_cast<std::size_t>(split)].out = a.start;
    Fragment result{split, a.outs};
    result.outs.emplace_back(split, 1);
    return result;
  }

  Fragment star(const Fragment& a) {
    const int split = add_node(Node::Split);
    nodes_[static_cast<std::size_t>(split)].out = a.start;
    patch(a, split);
    return Fragment{split, {{split, 1}}};
  }

  Fragment plus(const Fragment& a) {
    const int split = add_node(Node::Split);
    nodes_[static_cast<std::size_t>(split)].out = a.start;
    patch(a, split);
    return Fragment{a.start, {{split, 1}}};
  }

  Fragment quantify(const Fragment& a, Modifier modifier) {
    switch (modifier) {
      case Modifier::Optional:
        return optional(a);
      case Modifier::ZeroOrMore:
        return star(a);
      case Modifier::OneOrMore:
        return plus(a);
      case Modifier::None:
        break;
    }
    return a;
  }

  // The group's own expression: "[^<delimiter>]+?" or ".*".
  Fragment group(PartType type) {
    if (type == PartType::SegmentWildcard) return plus(single(Node::AnyButDelimiter));
    return star(single(Node::AnyButLineTerminator));
  }

  Fragment build_part(const Part& part) {
    if (part.type == PartType::FixedText) return quantify(literal(part.value), part.modifier);
    const bool repeated =
        part.modifier == Modifier::ZeroOrMore || part.modifier == Modifier::OneOrMore;
    if (part.prefix.empty() && part.suffix.empty()) {
      return quantify(group(part.type), part.modifier);
    }
    if (!repeated) {
      Fragment f = sequence(sequence(literal(part.prefix), group(part.type)), literal(part.suffix));
      return part.modifier == Modifier::Optional ? optional(f) : f;
    }
    // prefix (group) (suffix prefix (group))* suffix, itself optional for "*".
    Fragment again =
        sequence(sequence(literal(part.suffix), literal(part.prefix)), group(part.type));
    Fragment f = sequence(sequence(literal(part.prefix), group(part.type)), star(again));
    f = sequence(f, literal(part.suffix));
    return part.modifier == Modifier::ZeroOrMore ? optional(f) : f;
  }

  bool accepts(const Node& node, char32_t c) const {
    switch (node.type) {
      case Node::Literal:
        return node.ch == c;
      case Node::AnyButDelimiter:
        return !delimiter_ || c != *delimiter_;
      case Node::AnyButLineTerminator:
        return !is_line_terminator(c);
      default:
        return false;
    }
  }

  bool run(std::string_view input) const {
    struct Scratch {
      std::vector<int> current, next, stack;
      std::vector<std::size_t> mark;
      std::size_t generation = 0;
    };
    thread_local Scratch scratch;
    Scratch& w = scratch;
    w.current.clear();
    w.next.clear();
    w.stack.clear();
    if (w.mark.size() < nodes_.size()) w.mark.assign(nodes_.size(), 0);
    // Marks from an earlier run (of any automaton) are all below the new generation.
    w.generation += 1;
    if (w.generation == 0) {
      std::fill(w.mark.begin(), w.mark.end(), 0);
      w.generation = 1;
    }
    const auto add = [&](std::vector<int>& list, int start) {
      w.stack.push_back(start);
      while (!w.stack.empty()) {
        const int s = w.stack.back();
        w.stack.pop_back();
        if (s < 0 || w.mark[static_cast<std::size_t>(s)] == w.generation) continue;
        w.mark[static_cast<std::size_t>(s)] = w.generation;
        const Node& node = nodes_[static_cast<std::size_t>(s)];
        if (node.type == Node::Split) {
          w.stack.push_back(node.out2);
          w.stack.push_back(node.out);
        } else if (node.type == Node::Epsilon) {
          w.stack.push_back(node.out);
        } else {
          list.push_back(s);
        }
      }
    };
    add(w.current, start_);
    std::size_t i = 0;
    while (i < input.size()) {
      const char32_t c = next_code_point(input, i);
      w.generation += 1;
      w.next.clear();
      for (const int s : w.current) {
        const Node& node = nodes_[static_cast<std::size_t>(s)];
        if (accepts(node, c)) add(w.next, node.out);
      }
      w.current.swap(w.next);
      if (w.current.empty()) return false;
    }
    for (const int s : w.current) {
      if (nodes_[static_cast<std::size_t>(s)].type == Node::Match) return true;
    }
    return false;
  }

  Kind kind_ = Kind::Exact;
  std::string head_;  // Exact: the whole text; Affix: the text before the wildcard
  std::string tail_;  // Affix: the text after it
  std::optional<char32_t> delimiter_;
  std::vector<Node> nodes_;
  int start_ = -1;
};

// ---------------------------------------------------------------------------------------------
// Encoding callbacks (the standard's canonicalisation of fixed text, per component).

std::string canonicalize_protocol(std::string_view value) {
  if (value.empty()) return "";
  auto url = parse_url(std::string(value) + "://dummy.invalid/");
  if (!url) fail("invalid protocol \"" + std::string(value) + "\"");
  return url->scheme;
}

std::string canonicalize_userinfo(std::string_view value) {
  std::string out;
  url_detail::percent_encode(value, url_detail::EncodeSet::Userinfo, out);
  return out;
}

// The basic URL parser in the hostname state with a state override, on a special URL.
std::string canonicalize_hostname(std::string_view raw) {
  if (raw.empty()) return "";
  const std::string value = without_tab_or_newline(raw);
  std::string buffer;
  bool inside_brackets = false;
  for (const char c : value) {
    if (c == '/' || c == '?' || c == '#' || c == '\\') break;
    if (c == ':' && !inside_brackets) fail("invalid hostname \"" + std::string(raw) + "\"");
    if (c == '[') inside_brackets = true;
    if (c == ']') inside_brackets = false;
    buffer.push_back(c);
  }
  if (buffer.empty()) fail("invalid hostname \"" + std::string(raw) + "\"");
  auto host = url_detail::parse_host(buffer, false);
  if (!host) fail("invalid hostname \"" + std::string(raw) + "\"");
  return *host;
}

std::string canonicalize_ipv6_hostname(std::string_view value) {
  std::string out;
  for (const char c : value) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '[' && c != ']' && c != ':') {
      fail("invalid IPv6 hostname \"" + std::string(value) + "\"");
    }
    out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

// The port state with a state override. The scheme's default port is not removed here: the
// pattern's own protocol already settled that before the component is compiled.
std::string canonicalize_port(std::string_view raw) {
  if (raw.empty()) return "";
  const std::string value = without_tab_or_newline(raw);
  std::uint32_t port = 0;
  std::size_t digits = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') break;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    if (port > 65535) fail("invalid port \"" + std::string(raw) + "\"");
    ++digits;
  }
  if (digits == 0) fail("invalid port \"" + std::string(raw) + "\"");
  return std::to_string(port);
}

std::string canonicalize_pathname(std::string_view raw) {
  if (raw.empty()) return "";
  const std::string value = without_tab_or_newline(raw);
  const bool leading_slash = !value.empty() && value[0] == '/';
  const std::string modified = (leading_slash ? std::string() : std::string("/-")) + value;
  std::string result = url_detail::parse_path(modified, true);
  if (!leading_slash) result = result.size() >= 2 ? result.substr(2) : std::string();
  return result;
}

std::string canonicalize_opaque_pathname(std::string_view raw) {
  if (raw.empty()) return "";
  const std::string value = without_tab_or_newline(raw);
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '?' || c == '#') break;
    if (c == ' ') {
      const bool before = i + 1 < value.size() && (value[i + 1] == '?' || value[i + 1] == '#');
      out += before ? "%20" : " ";
      continue;
    }
    url_detail::percent_encode(std::string_view(&value[i], 1), url_detail::EncodeSet::C0Control,
                               out);
  }
  return out;
}

std::string canonicalize_search(std::string_view raw) {
  std::string out;
  url_detail::percent_encode(without_tab_or_newline(raw), url_detail::EncodeSet::SpecialQuery, out);
  return out;
}

std::string canonicalize_hash(std::string_view raw) {
  std::string out;
  url_detail::percent_encode(without_tab_or_newline(raw), url_detail::EncodeSet::Fragment, out);
  return out;
}

struct Component {
  std::string pattern;
  Matcher matcher;
};

Component compile_component(const std::string& input, EncodingCallback encode,
                            const Options& options) {
  PatternParser parser(options, encode);
  const std::vector<Part> parts = parser.parse(to_code_points(input));
  return Component{generate_pattern_string(parts, options), Matcher(parts, options)};
}

constexpr std::array<std::string_view, 6> kSpecialSchemes = {"ftp",   "file", "http",
                                                             "https", "ws",   "wss"};

bool matches_a_special_scheme(const Component& protocol) {
  for (const std::string_view scheme : kSpecialSchemes) {
    if (protocol.matcher.matches(scheme)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// The constructor string parser.

struct Init {
  std::optional<std::u32string> protocol, username, password, hostname, port, pathname, search,
      hash;
};

class ConstructorParser {
 public:
  explicit ConstructorParser(std::u32string input)
      : input_(std::move(input)), tokens_(tokenize(input_, Policy::Lenient)) {}

  Init parse() {
    while (token_index_ < tokens_.size()) {
      token_increment_ = 1;
      if (tokens_[token_index_].type == TokenType::End) {
        if (state_ == State::Init) {
          rewind();
          if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else {
            change_state(State::Pathname, 0);
          }
          token_index_ += token_increment_;
          continue;
        }
        if (state_ == State::Authority) {
          rewind_and_set_state(State::Hostname);
          token_index_ += token_increment_;
          continue;
        }
        change_state(State::Done, 0);
        break;
      }
      if (is_group_open()) {
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (is_group_close()) {
          --group_depth_;
        } else {
          token_index_ += token_increment_;
          continue;
        }
      }
      switch (state_) {
        case State::Init:
          if (is_protocol_suffix()) rewind_and_set_state(State::Protocol);
          break;
        case State::Protocol:
          if (is_protocol_suffix()) {
            compute_protocol_matches_special_scheme();
            State next = State::Pathname;
            std::size_t skip = 1;
            if (next_is_authority_slashes()) {
              next = State::Authority;
              skip = 3;
            } else if (protocol_is_special_) {
              next = State::Authority;
            }
            change_state(next, skip);
          }
          break;
        case State::Authority:
          if (is_identity_terminator()) {
            rewind_and_set_state(State::Username);
          } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
            rewind_and_set_state(State::Hostname);
          }
          break;
        case State::Username:
          if (is_password_prefix()) {
            change_state(State::Password, 1);
          } else if (is_identity_terminator()) {
            change_state(State::Hostname, 1);
          }
          break;
        case State::Password:
          if (is_identity_terminator()) change_state(State::Hostname, 1);
          break;
        case State::Hostname:
          if (is_ipv6_open()) {
            ++ipv6_bracket_depth_;
          } else if (is_ipv6_close()) {
            --ipv6_bracket_depth_;
          } else if (is_port_prefix() && ipv6_bracket_depth_ == 0) {
            change_state(State::Port, 1);
          } else if (is_pathname_start()) {
            change_state(State::Pathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          }
          break;
        case State::Port:
          if (is_pathname_start()) {
            change_state(State::Pathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          }
          break;
        case State::Pathname:
          if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          }
          break;
        case State::Search:
          if (is_hash_prefix()) change_state(State::Hash, 1);
          break;
        case State::Hash:
          break;
        case State::Done:
          break;
      }
      token_index_ += token_increment_;
    }
    if (result_.hostname && !result_.port) result_.port = std::u32string();
    return std::move(result_);
  }

 private:
  enum class State {
    Init,
    Protocol,
    Authority,
    Username,
    Password,
    Hostname,
    Port,
    Pathname,
    Search,
    Hash,
    Done
  };

  std::optional<std::u32string>* slot(State state) {
    switch (state) {
      case State::Protocol:
        return &result_.protocol;
      case State::Username:
        return &result_.username;
      case State::Password:
        return &result_.password;
      case State::Hostname:
        return &result_.hostname;
      case State::Port:
        return &result_.port;
      case State::Pathname:
        return &result_.pathname;
      case State::Search:
        return &result_.search;
      case State::Hash:
        return &result_.hash;
      default:
        return nullptr;
    }
  }

  static bool one_of(State s, std::initializer_list<State> states) {
    for (const State t : states) {
      if (s == t) return true;
    }
    return false;
  }

  void change_state(State new_state, std::size_t skip) {
    if (auto* target = slot(state_)) *target = make_component_string();
    if (state_ != State::Init && new_state != State::Done) {
      if (one_of(state_, {State::Protocol, State::Authority, State::Username, State::Password}) &&
          one_of(new_state, {State::Port, State::Pathname, State::Search, State::Hash}) &&
          !result_.hostname) {
        result_.hostname = std::u32string();
      }
      if (one_of(state_, {State::Protocol, State::Authority, State::Username, State::Password,
                          State::Hostname, State::Port}) &&
          one_of(new_state, {State::Search, State::Hash}) && !result_.pathname) {
        result_.pathname = protocol_is_special_ ? std::u32string(U"/") : std::u32string();
      }
      if (one_of(state_, {State::Protocol, State::Authority, State::Username, State::Password,
                          State::Hostname, State::Port, State::Pathname}) &&
          new_state == State::Hash && !result_.search) {
        result_.search = std::u32string();
      }
    }
    state_ = new_state;
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
  }

  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }

  void rewind_and_set_state(State state) {
    rewind();
    state_ = state;
  }

  const Token& safe_token(std::size_t index) const {
    if (index < tokens_.size()) return tokens_[index];
    return tokens_.back();  // the end token
  }

  bool is_non_special_pattern_char(std::size_t index, char32_t value) const {
    const Token& token = safe_token(index);
    if (token.value.size() != 1 || token.value[0] != value) return false;
    return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
           token.type == TokenType::InvalidChar;
  }

  bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index_, U':'); }
  bool next_is_authority_slashes() const {
    return is_non_special_pattern_char(token_index_ + 1, U'/') &&
           is_non_special_pattern_char(token_index_ + 2, U'/');
  }
  bool is_identity_terminator() const { return is_non_special_pattern_char(token_index_, U'@'); }
  bool is_password_prefix() const { return is_non_special_pattern_char(token_index_, U':'); }
  bool is_port_prefix() const { return is_non_special_pattern_char(token_index_, U':'); }
  bool is_pathname_start() const { return is_non_special_pattern_char(token_index_, U'/'); }
  bool is_search_prefix() const {
    if (is_non_special_pattern_char(token_index_, U'?')) return true;
    const Token& token = tokens_[token_index_];
    if (token.value != U"?") return false;
    if (token_index_ == 0) return true;
    const Token& previous = safe_token(token_index_ - 1);
    return previous.type != TokenType::Name && previous.type != TokenType::Regexp &&
           previous.type != TokenType::Close && previous.type != TokenType::Asterisk;
  }
  bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, U'#'); }
  bool is_group_open() const { return tokens_[token_index_].type == TokenType::Open; }
  bool is_group_close() const { return tokens_[token_index_].type == TokenType::Close; }
  bool is_ipv6_open() const { return is_non_special_pattern_char(token_index_, U'['); }
  bool is_ipv6_close() const { return is_non_special_pattern_char(token_index_, U']'); }

  std::u32string make_component_string() const {
    const Token& token = tokens_[token_index_];
    const std::size_t start = safe_token(component_start_).index;
    return input_.substr(start, token.index - start);
  }

  void compute_protocol_matches_special_scheme() {
    const Component protocol =
        compile_component(to_utf8(make_component_string()), canonicalize_protocol, kDefaultOptions);
    if (matches_a_special_scheme(protocol)) protocol_is_special_ = true;
  }

  std::u32string input_;
  std::vector<Token> tokens_;
  Init result_;
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t token_increment_ = 1;
  int group_depth_ = 0;
  int ipv6_bracket_depth_ = 0;
  bool protocol_is_special_ = false;
  State state_ = State::Init;
};

bool hostname_pattern_is_ipv6(std::string_view input) {
  if (input.size() < 2) return false;
  if (input[0] == '[') return true;
  if (input[0] == '{' && input[1] == '[') return true;
  if (input[0] == '\\' && input[1] == '[') return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

struct UrlPattern::Impl {
  std::string source;
  Component protocol, username, password, hostname, port, pathname, search, hash;
};

bool UrlPattern::test(const Url& url) const {
  const Impl& p = *impl_;
  if (!p.protocol.matcher.matches(url.scheme)) return false;
  if (!p.hostname.matcher.matches(url.host ? std::string_view(*url.host) : std::string_view()))
    return false;
  char digits[8];
  std::string_view port;
  if (url.port) {
    const auto end = std::to_chars(digits, digits + sizeof digits, *url.port).ptr;
    port = std::string_view(digits, static_cast<std::size_t>(end - digits));
  }
  if (!p.port.matcher.matches(port)) return false;
  if (!p.username.matcher.matches(url.username)) return false;
  if (!p.password.matcher.matches(url.password)) return false;
  if (!p.pathname.matcher.matches(url.path)) return false;
  if (!p.search.matcher.matches(url.query ? std::string_view(*url.query) : std::string_view()))
    return false;
  return p.hash.matcher.matches(url.fragment ? std::string_view(*url.fragment)
                                             : std::string_view());
}

const std::string& UrlPattern::source() const {
  return impl_->source;
}
const std::string& UrlPattern::protocol() const {
  return impl_->protocol.pattern;
}
const std::string& UrlPattern::username() const {
  return impl_->username.pattern;
}
const std::string& UrlPattern::password() const {
  return impl_->password.pattern;
}
const std::string& UrlPattern::hostname() const {
  return impl_->hostname.pattern;
}
const std::string& UrlPattern::port() const {
  return impl_->port.pattern;
}
const std::string& UrlPattern::pathname() const {
  return impl_->pathname.pattern;
}
const std::string& UrlPattern::search() const {
  return impl_->search.pattern;
}
const std::string& UrlPattern::hash() const {
  return impl_->hash.pattern;
}

std::expected<UrlPattern, std::string> compile_url_pattern(std::string_view pattern) {
  try {
    Init init = ConstructorParser(to_code_points(pattern)).parse();
    if (!init.protocol) {
      return std::unexpected("relative URL pattern \"" + std::string(pattern) +
                             "\": a protocol is required (there is no base URL)");
    }
    // Process the init as a pattern: strip the separators, default the rest to "*".
    const auto text = [](const std::optional<std::u32string>& v) {
      return v ? to_utf8(*v) : std::string("*");
    };
    std::string protocol = text(init.protocol);
    if (!protocol.empty() && protocol.back() == ':') protocol.pop_back();
    std::string search = text(init.search);
    if (init.search && !search.empty() && search.front() == '?') search.erase(0, 1);
    std::string hash = text(init.hash);
    if (init.hash && !hash.empty() && hash.front() == '#') hash.erase(0, 1);
    std::string port = text(init.port);
    if (is_special_scheme(protocol)) {
      const auto def = default_port(protocol);
      if (def && port == std::to_string(*def)) port.clear();
    }
    const std::string hostname = text(init.hostname);

    auto impl = std::make_shared<UrlPattern::Impl>();
    impl->source = std::string(pattern);
    impl->protocol = compile_component(protocol, canonicalize_protocol, kDefaultOptions);
    impl->username = compile_component(text(init.username), canonicalize_userinfo, kDefaultOptions);
    impl->password = compile_component(text(init.password), canonicalize_userinfo, kDefaultOptions);
    impl->hostname = compile_component(
        hostname,
        hostname_pattern_is_ipv6(hostname) ? canonicalize_ipv6_hostname : canonicalize_hostname,
        kHostnameOptions);
    impl->port = compile_component(port, canonicalize_port, kDefaultOptions);
    if (matches_a_special_scheme(impl->protocol)) {
      impl->pathname =
          compile_component(text(init.pathname), canonicalize_pathname, kPathnameOptions);
    } else {
      impl->pathname =
          compile_component(text(init.pathname), canonicalize_opaque_pathname, kDefaultOptions);
    }
    impl->search = compile_component(search, canonicalize_search, kDefaultOptions);
    impl->hash = compile_component(hash, canonicalize_hash, kDefaultOptions);
    return UrlPattern(std::move(impl));
  } catch (const PatternError& error) {
    return std::unexpected("URL pattern \"" + std::string(pattern) + "\": " + error.message);
  }
}

}  // namespace pv::fw
