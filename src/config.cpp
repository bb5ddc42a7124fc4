// Settings file "config.json".
//
// The reader is a small hand-written strict JSON reader rather than nlohmann-json: the parse rules
// need a leading byte-order mark rejected, repeated keys rejected, unknown keys skipped whatever
// their value, `mon_w`/`mon_h` told apart by their written form (no fraction, exponent or minus
// sign, "-0" included) and a nesting limit of 127 counted from the outer object. nlohmann's DOM
// parser skips a BOM and lets repeated keys through, and its SAX events do not carry the written
// form of integers; its writer prints exponents as "e-06" and 0.00001 as "1e-05", against the text
// rules. The reader here parses straight into `Config`, recurses at most 127 levels, and checks
// everything the rules name.
#include "config.hpp"

#include "platform/framework/files.hpp"
#include "platform/framework/utf8.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace pv {

std::string default_bar() {
  return "auto";
}

namespace {

namespace fs = std::filesystem;

// More than this many arrays or objects nested in one another, the outer one counted, is an error.
constexpr int kMaxDepth = 127;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// ---------------------------------------------------------------------------------------------
// Strict reader (Parse rules 1-6). Every member function returns false on a parse error and may
// then leave the position anywhere; the caller gives up at once.

// A number token exactly as written, checked against JSON's grammar.
struct NumberToken {
  std::string_view text;
  bool negative = false;
  bool integral = true;  // no fraction and no exponent
};

class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<Config> run() {
    Config config;
    skip_ws();
    if (peek('{')) {
      if (!config_object(config)) return std::nullopt;
    } else if (peek('[')) {
      if (!config_array(config)) return std::nullopt;
    } else {
      return std::nullopt;  // any other value, null included, an empty text, a BOM
    }
    skip_ws();
    if (p_ != end_) return std::nullopt;  // anything after the value
    return config;
  }

 private:
  const char* p_;
  const char* end_;

  void skip_ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool peek(char c) const { return p_ != end_ && *p_ == c; }
  bool eat(char c) {
    if (!peek(c)) return false;
    ++p_;
    return true;
  }
  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();
    return true;
  }

  // With the position at '{': reads each key and hands it to `on_member` with the position at the
  // start of the member's value, which `on_member` consumes. No trailing comma, keys are strings.
  template <class OnMember>
  bool object_members(OnMember&& on_member) {
    ++p_;
    skip_ws();
    if (eat('}')) return true;
    std::string key;
    for (;;) {
      if (!peek('"')) return false;
      key.clear();
      if (!string(&key)) return false;
      skip_ws();
      if (!eat(':')) return false;
      skip_ws();
      if (!on_member(std::as_const(key))) return false;
      skip_ws();
      if (eat('}')) return true;
      if (!eat(',')) return false;
      skip_ws();
    }
  }

  // With the position at '[': hands each element's index to `on_element` with the position at the
  // element, which `on_element` consumes. `count` is the number of elements.
  template <class OnElement>
  bool array_elements(size_t& count, OnElement&& on_element) {
    ++p_;
    count = 0;
    skip_ws();
    if (eat(']')) return true;
    for (;;) {
      if (!on_element(count)) return false;
      ++count;
      skip_ws();
      if (eat(']')) return true;
      if (!eat(',')) return false;
      skip_ws();
    }
  }

  // With the position at '"': reads a string, unescaped into `out` when it is not null. Raw
  // control characters, unknown escapes and lone surrogates are errors; other bytes are copied
  // as they are (load_config has checked the whole text as UTF-8 already).
  bool string(std::string* out) {
    ++p_;
    for (;;) {
      const char* run = p_;
      while (p_ != end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20)
        ++p_;
      if (out) out->append(run, p_);
      if (p_ == end_) return false;
      const char c = *p_++;
      if (c == '"') return true;
      if (c != '\\') return false;  // a control character
      if (p_ == end_) return false;
      const char e = *p_++;
      char plain;
      switch (e) {
        case '"':
          plain = '"';
          break;
        case '\\':
          plain = '\\';
          break;
        case '/':
          plain = '/';
          break;
        case 'b':
          plain = '\b';
          break;
        case 'f':
          plain = '\f';
          break;
        case 'n':
          plain = '\n';
          break;
        case 'r':
          plain = '\r';
          break;
        case 't':
          plain = '\t';
          break;
        case 'u': {
          uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low;
            if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
          }
          if (out) fw::append_utf8(*out, cp);
          continue;
        }
        default:
          return false;
      }
      if (out) *out += plain;
    }
  }

  bool hex4(uint32_t& value) {
    if (end_ - p_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      uint32_t d;
      if (c >= '0' && c <= '9')
        d = static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        d = static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        d = static_cast<uint32_t>(c - 'A' + 10);
      else
        return false;
      value = (value << 4) | d;
    }
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? and nothing else: no "+", no leading zeros,
  // no ".5", no "1.", no NaN or Infinity.
  bool number(NumberToken& n) {
    const char* start = p_;
    n.negative = eat('-');
    n.integral = true;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ != end_ && is_digit(*p_)) ++p_;
    } else {
      return false;
    }
    if (eat('.')) {
      n.integral = false;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    if (peek('e') || peek('E')) {
      ++p_;
      n.integral = false;
      if (peek('+') || peek('-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    n.text = std::string_view(start, static_cast<size_t>(p_ - start));
    return true;
  }

  // The double nearest to a number token (correctly rounded). A magnitude too large for a double
  // (1e999) is an error; one too small for the smallest subnormal gives a zero of the same sign.
  static bool to_double(const NumberToken& n, double& out) {
    const char* first = n.text.data();
    const char* last = first + n.text.size();
    const auto [ptr, ec] = std::from_chars(first, last, out);
    if (ec == std::errc{} && ptr == last) return true;
    if (ec != std::errc::result_out_of_range) return false;
    // Out of range: overflow or underflow. Estimate the decimal exponent of the leading
    // significant digit; the mantissa has a non-zero digit, or the value would have been 0.
    const char* p = first + (n.negative ? 1 : 0);
    long long magnitude = 0;
    if (*p != '0') {
      const char* q = p;
      while (q != last && is_digit(*q)) ++q;
      magnitude = (q - p) - 1;
      p = q;
    } else {
      ++p;  // "0"
      if (p != last && *p == '.') {
        ++p;
        long long zeros = 0;
        while (p != last && *p == '0') ++p, ++zeros;
        magnitude = -(zeros + 1);
      }
    }
    while (p != last && *p != 'e' && *p != 'E') ++p;
    long long exponent = 0;
    if (p != last) {
      ++p;
      const bool negative_exponent = *p == '-';
      if (*p == '+' || *p == '-') ++p;
      for (; p != last; ++p) {
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (*p - '0');
      }
      if (negative_exponent) exponent = -exponent;
    }
    if (magnitude + exponent > 0) return false;  // overflow: a parse error
    out = n.negative ? -0.0 : 0.0;               // underflow
    return true;
  }

  // Skips any JSON value, checking its grammar, that its strings unescape to Unicode text, that
  // its numbers fit a double, and the nesting limit. `depth` is that of the enclosing container.
  bool skip_value(int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        if (depth + 1 > kMaxDepth) return false;
        return object_members([&](const std::string&) { return skip_value(depth + 1); });
      case '[': {
        if (depth + 1 > kMaxDepth) return false;
        size_t count;
        return array_elements(count, [&](size_t) { return skip_value(depth + 1); });
      }
      case '"':
        return string(nullptr);
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default: {
        NumberToken n;
        double ignored;
        return number(n) && to_double(n, ignored);
      }
    }
  }

  // ---- typed values (Parse rule 5) ----

  bool boolean(bool& out) {
    if (literal("true")) {
      out = true;
      return true;
    }
    if (literal("false")) {
      out = false;
      return true;
    }
    return false;
  }

  bool text(std::string& out) {
    if (!peek('"')) return false;
    out.clear();
    return string(&out);
  }

  bool optional_text(std::optional<std::string>& out) {
    if (literal("null")) {
      out.reset();
      return true;
    }
    std::string value;
    if (!text(value)) return false;
    out = std::move(value);
    return true;
  }

  bool float64(double& out) {
    NumberToken n;
    if (p_ == end_ || (*p_ != '-' && !is_digit(*p_))) return false;
    return number(n) && to_double(n, out);
  }

  // A JSON integer from 0 to 4294967295 as written: no minus sign (not even "-0"), no fraction,
  // no exponent.
  bool uint32(uint32_t& out) {
    NumberToken n;
    if (p_ == end_ || !is_digit(*p_)) return false;
    if (!number(n) || !n.integral || n.text.size() > 10) return false;
    uint64_t value = 0;
    for (const char c : n.text) value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > 0xFFFF'FFFFULL) return false;
    out = static_cast<uint32_t>(value);
    return true;
  }

  // Parse rule 6. `depth` is that of the enclosing container.
  bool placement(Placement& out, int depth) {
    if (depth + 1 > kMaxDepth) return false;
    if (peek('{')) {
      std::array<bool, 7> seen{};
      const bool ok = object_members([&](const std::string& key) {
        int index = -1;
        if (key == "monitor")
          index = 0;
        else if (key == "mon_w")
          index = 1;
        else if (key == "mon_h")
          index = 2;
        else if (key == "x")
          index = 3;
        else if (key == "y")
          index = 4;
        else if (key == "w")
          index = 5;
        else if (key == "h")
          index = 6;
        if (index < 0) return skip_value(depth + 1);
        if (seen[static_cast<size_t>(index)]) return false;  // a repeated key
        seen[static_cast<size_t>(index)] = true;
        return placement_field(out, index);
      });
      if (!ok) return false;
      for (const bool s : seen)
        if (!s) return false;  // a missing key
      return true;
    }
    if (peek('[')) {
      size_t count;
      const bool ok = array_elements(count, [&](size_t index) {
        if (index >= 7) return false;
        return placement_field(out, static_cast<int>(index));
      });
      return ok && count == 7;
    }
    return false;
  }

  bool placement_field(Placement& out, int index) {
    switch (index) {
      case 0:
        return text(out.monitor);
      case 1:
        return uint32(out.mon_w);
      case 2:
        return uint32(out.mon_h);
      case 3:
        return float64(out.x);
      case 4:
        return float64(out.y);
      case 5:
        return float64(out.w);
      default:
        return float64(out.h);
    }
  }

  bool optional_placement(std::optional<Placement>& out, int depth) {
    if (literal("null")) {
      out.reset();
      return true;
    }
    Placement value;
    if (!placement(value, depth)) return false;
    out = std::move(value);
    return true;
  }

  // Config fields by index in declaration order. The outer container has depth 1.
  bool config_field(Config& config, int index) {
    switch (index) {
      case 0:
        return optional_placement(config.placement, 1);
      case 1:
        return boolean(config.autostart);
      case 2:
        return text(config.bar);
      case 3:
        return optional_text(config.lang);
      default:
        return boolean(config.moved);
    }
  }

  // Parse rule 3.
  bool config_object(Config& config) {
    std::array<bool, 5> seen{};
    return object_members([&](const std::string& key) {
      int index = -1;
      if (key == "placement")
        index = 0;
      else if (key == "autostart")
        index = 1;
      else if (key == "bar")
        index = 2;
      else if (key == "lang")
        index = 3;
      else if (key == "moved")
        index = 4;
      if (index < 0) return skip_value(1);                 // any other key, skipped with its value
      if (seen[static_cast<size_t>(index)]) return false;  // a repeated key
      seen[static_cast<size_t>(index)] = true;
      return config_field(config, index);
    });
  }

  // Parse rule 4: one to five elements, the first (placement) required.
  bool config_array(Config& config) {
    size_t count;
    const bool ok = array_elements(count, [&](size_t index) {
      if (index >= 5) return false;
      return config_field(config, static_cast<int>(index));
    });
    return ok && count >= 1;
  }
};

// ---------------------------------------------------------------------------------------------
// Text rules.

void append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const char* escape;
    switch (c) {
      case '"':
        escape = "\\\"";
        break;
      case '\\':
        escape = "\\\\";
        break;
      case '\b':
        escape = "\\b";
        break;
      case '\t':
        escape = "\\t";
        break;
      case '\n':
        escape = "\\n";
        break;
      case '\f':
        escape = "\\f";
        break;
      case '\r':
        escape = "\\r";
        break;
      default:
        if (c >= 0x20) continue;  // everything else unchanged, "/", U+007F and non-ASCII included
        escape = nullptr;
    }
    out.append(s.data() + run, i - run);
    run = i + 1;
    if (escape) {
      out += escape;
    } else {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

// Text rule 5: shortest round-trip digits; plain notation for magnitudes in [0.00001, 1e16) with
// ".0" on whole values; otherwise d[.ddd]e±x without leading exponent zeros; NaN/inf as null.
void append_double(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  const double magnitude = std::fabs(v);
  if (magnitude == 0.0) {
    out += std::signbit(v) ? "-0.0" : "0.0";  // -0.0 reads back as -0.0
    return;
  }
  char buf[64];
  if (magnitude >= 0.00001 && magnitude < 1e16) {
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    out.append(buf, r.ptr);
    if (std::memchr(buf, '.', static_cast<size_t>(r.ptr - buf)) == nullptr) out += ".0";
    return;
  }
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  // buf holds [-]d[.ddd]e(+|-)dd[d]
  const std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  const size_t e = sci.find('e');
  out += sci.substr(0, e + 2);  // through the exponent's sign
  size_t digits = e + 2;
  while (digits + 1 < sci.size() && sci[digits] == '0') ++digits;
  out += sci.substr(digits);
}

void append_uint(std::string& out, uint32_t v) {
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

std::optional<Config> parse_config(std::string_view text) {
  return Reader(text).run();
}

Config load_config(const std::filesystem::path& path) {
  Config unreadable;
  unreadable.moved = true;
  try {
    std::string bytes;
    if (!fw::read_file(path, bytes) || !fw::is_valid_utf8(bytes)) return unreadable;
    if (auto config = parse_config(bytes)) return *std::move(config);
    return Config{};
  } catch (const std::exception&) {
    // Only allocation failures can get here (a file too large for memory): the file could not
    // be read.
    return unreadable;
  }
}

std::string config_text(const Config& config) {
  std::string out;
  out.reserve(256);
  out += "{\n  \"placement\": ";
  if (const auto& p = config.placement) {
    out += "{\n    \"monitor\": ";
    append_string(out, p->monitor);
    out += ",\n    \"mon_w\": ";
    append_uint(out, p->mon_w);
    out += ",\n    \"mon_h\": ";
    append_uint(out, p->mon_h);
    out += ",\n    \"x\": ";
    append_double(out, p->x);
    out += ",\n    \"y\": ";
    append_double(out, p->y);
    out += ",\n    \"w\": ";
    append_double(out, p->w);
    out += ",\n    \"h\": ";
    append_double(out, p->h);
    out += "\n  }";
  } else {
    out += "null";
  }
  out += ",\n  \"autostart\": ";
  out += config.autostart ? "true" : "false";
  out += ",\n  \"bar\": ";
  append_string(out, config.bar);
  out += ",\n  \"lang\": ";
  if (config.lang)
    append_string(out, *config.lang);
  else
    out += "null";
  out += ",\n  \"moved\": ";
  out += config.moved ? "true" : "false";
  out += "\n}";
  return out;
}

bool write_config_file(const std::filesystem::path& path, std::string_view text) {
  return fw::replace_file(path, text);
}

}  // namespace pv
