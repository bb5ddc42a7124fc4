// The WHATWG URL Standard's basic URL parser for absolute URLs (no base URL, no state override),
// its host parser (domains, IPv4, IPv6, opaque hosts), the URL serializer and origins. Works on
// the bytes of UTF-8 text; every step is linear in the input.

#include "platform/framework/url.hpp"
#include "platform/framework/utf8.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace pv::fw {
namespace {

// Past-the-end marker returned by the at() lambdas; bytes are read as unsigned char (0 to 255), so
// it never collides with a real byte.
constexpr int kEof = -1;

constexpr bool is_ascii_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_digit(int c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_ascii_hex(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool is_ascii_alnum(int c) {
  return is_ascii_alpha(c) || is_ascii_digit(c);
}
constexpr char to_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
// Meaningful only after is_ascii_hex has accepted c; every caller in this file checks that first.
constexpr int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Folds only A to Z, which is all the "%2e" dot-segment checks need.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  }
  return true;
}

// U+0000, tab, LF, CR, space, # / : < > ? @ [ \ ] ^ |
constexpr bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// The forbidden host code points, the C0 controls, "%" and U+007F.
constexpr bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Keeps empty parts, so the result is never empty: "" gives one empty part, "a." gives "a" and "",
// and "a..b" gives "a", "", "b". Callers rely on this when they read parts.back() without a check.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// A "%" that is not followed by two hex digits is copied as is. Example: "a%41%zz" becomes
// "aA%zz".
std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (c == '%' && i + 2 < input.size() && is_ascii_hex(input[i + 1]) &&
        is_ascii_hex(input[i + 2])) {
      out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Strict UTF-8 decoding: no overlong forms, no surrogates, nothing above U+10FFFF.
bool decode_utf8(std::string_view input, std::u32string& out) {
  for (std::size_t i = 0; i < input.size();) {
    auto decoded = decode_utf8_at(input, i);
    if (!decoded) return false;
    out.push_back(decoded->code_point);
    i += decoded->length;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Punycode (RFC 3492), the encoder only.

constexpr std::uint64_t kPunyBase = 36;
constexpr std::uint64_t kPunyTmin = 1;
constexpr std::uint64_t kPunyTmax = 26;
constexpr std::uint64_t kPunySkew = 38;
constexpr std::uint64_t kPunyDamp = 700;
// A label that needs Punycode and is longer than this fails: the encoder's work grows with the
// square of the label's length, and no real host comes near it.
constexpr std::size_t kMaxPunycodeLabel = 4096;

// Bias adaptation: the first delta is divided by the damping factor 700, later ones are halved,
// and each is then scaled for the number of code points handled. The loop runs while delta exceeds
// ((36 - 1) * 26) / 2 = 455.
std::uint64_t puny_adapt(std::uint64_t delta, std::uint64_t points, bool first) {
  delta = first ? delta / kPunyDamp : delta / 2;
  delta += delta / points;
  std::uint64_t k = 0;
  while (delta > ((kPunyBase - kPunyTmin) * kPunyTmax) / 2) {
    delta /= kPunyBase - kPunyTmin;
    k += kPunyBase;
  }
  return k + (((kPunyBase - kPunyTmin + 1) * delta) / (delta + kPunySkew));
}

// Digits 0 to 25 map to a to z, and 26 to 35 map to 0 to 9; for example 27 gives '1'.
char puny_digit(std::uint64_t d) {
  return d < 26 ? static_cast<char>('a' + d) : static_cast<char>('0' + (d - 26));
}

// Basic code points are copied first in their order, followed by "-" only if there were any. Each
// non-basic code point is then inserted in ascending order as a variable-length delta. Example:
// "bücher" encodes to "bcher-kva".
std::optional<std::string> punycode_encode(const std::u32string& input) {
  if (input.size() > kMaxPunycodeLabel) return std::nullopt;
  std::string out;
  for (const char32_t c : input) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
  }
  const std::uint64_t basic = out.size();
  std::uint64_t handled = basic;
  if (basic > 0) out.push_back('-');
  std::uint64_t n = 0x80;
  std::uint64_t delta = 0;
  std::uint64_t bias = 72;
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 62;
  while (handled < input.size()) {
    // 0x110000 lies above every code point that decode_utf8 accepts, so the search always finds
    // the next smallest unhandled code point.
    std::uint64_t m = 0x110000;
    for (const char32_t c : input) {
      if (c >= n && c < m) m = c;
    }
    // (m - n) is below 0x110000 and handled + 1 is at most 4097, so the product fits easily;
    // kLimit then bounds the running sum.
    delta += (m - n) * (handled + 1);
    if (delta > kLimit) return std::nullopt;
    n = m;
    for (const char32_t c : input) {
      if (c < n) {
        if (++delta > kLimit) return std::nullopt;
      }
      if (c == n) {
        std::uint64_t q = delta;
        // Each threshold t is clamped between tmin (1) and tmax (26) relative to the current bias;
        // a digit below its threshold ends the number.
        for (std::uint64_t k = kPunyBase;; k += kPunyBase) {
          const std::uint64_t t =
              k <= bias ? kPunyTmin : (k >= bias + kPunyTmax ? kPunyTmax : k - bias);
          if (q < t) break;
          out.push_back(puny_digit(t + (q - t) % (kPunyBase - t)));
          q = (q - t) / (kPunyBase - t);
        }
        out.push_back(puny_digit(q));
        // Only the first insertion (handled == basic) uses the 700 damping factor.
        bias = puny_adapt(delta, handled + 1, handled == basic);
        delta = 0;
        ++handled;
      }
    }
    ++delta;
    ++n;
  }
  return out;
}

// Domain to ASCII (see url.hpp for the subset of UTS #46 that is applied).
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  bool ascii = true;
  for (const char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  std::string result;
  if (ascii) {
    result.reserve(domain.size());
    for (const char c : domain) result.push_back(to_lower(c));
  } else {
    std::u32string points;
    if (!decode_utf8(domain, points)) return std::nullopt;
    for (char32_t& cp : points) {
      // parse_url turns ill-formed UTF-8 into U+FFFD, so a host that contained such bytes is
      // rejected here.
      if (cp == 0xFFFD) return std::nullopt;  // a replaced ill-formed sequence: disallowed
      // Subtracting 0xFEE0 maps U+FF01 to U+FF5E onto "!" to "~". Full-width "Ａ" (U+FF21) becomes
      // "A" here and then "a" on the next line.
      if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;  // full-width ASCII forms
      if (cp == 0x3002 || cp == 0xFF61) cp = U'.';     // ideographic full stops
      if (cp >= U'A' && cp <= U'Z') cp += U'a' - U'A';
    }
    std::u32string label;
    // Labels are split at "." after the mapping, so an ideographic full stop also separates
    // labels: "bücher。test" yields "xn--bcher-kva.test".
    auto flush = [&]() -> bool {
      bool label_ascii = true;
      for (const char32_t cp : label) label_ascii = label_ascii && cp < 0x80;
      if (label_ascii) {
        for (const char32_t cp : label) result.push_back(static_cast<char>(cp));
      } else {
        auto encoded = punycode_encode(label);
        if (!encoded) return false;
        result += "xn--";
        result += *encoded;
      }
      label.clear();
      return true;
    };
    for (const char32_t cp : points) {
      if (cp == U'.') {
        if (!flush()) return std::nullopt;
        result.push_back('.');
      } else {
        label.push_back(cp);
      }
    }
    if (!flush()) return std::nullopt;
  }
  if (result.empty()) return std::nullopt;
  return result;
}

// ---------------------------------------------------------------------------------------------
// IPv4 and IPv6.

// The IPv4 number parser; saturates far above 2^32 (any such value fails later).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  std::uint64_t radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char c : input) {
    std::uint64_t digit = 0;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = static_cast<std::uint64_t>(hex_value(c));
    } else if (radix == 10 && is_ascii_digit(c)) {
      digit = static_cast<std::uint64_t>(c - '0');
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = static_cast<std::uint64_t>(c - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
  }
  return value;
}

// Decides whether a domain must be parsed as IPv4. One trailing empty label is ignored, so
// "1.2.3." looks at "3". An all-digit last label counts even when it is not valid octal: "foo.09"
// returns true, and parse_ipv4 then rejects it.
bool ends_in_a_number(std::string_view input) {
  auto parts = split(input, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (const char c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

// Up to four numbers. All but the last must fit in a byte, and the last fills the remaining bytes,
// so with count parts it must be below 2^(8 * (5 - count)). Example: "127.1" has count 2, the last
// value 1 is below 2^24, and the result is 1 + (127 << 24), which is 127.0.0.1.
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  auto parts = split(input, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto n = parse_ipv4_number(parts[i]);
    if (!n) return std::nullopt;
    numbers[i] = *n;
  }
  const std::size_t count = parts.size();
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i != 0) out.push_back('.');
  }
  return out;
}

using Ipv6 = std::array<std::uint16_t, 8>;

// Fills eight 16-bit pieces. compress records the piece index where "::" stood; afterwards the
// pieces parsed after it are swapped to the end. Example: "1::2" stores 1 at index 0 and 2 at
// index 2 with compress 2, and the swap moves the 2 to index 7, giving 1:0:0:0:0:0:0:2.
std::optional<Ipv6> parse_ipv6(std::string_view input) {
  Ipv6 address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : kEof;
  };
  // A leading colon is only valid as "::"; piece 0 stays zero and compress becomes 1.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(p) != kEof) {
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits per piece, so "12345" stops after four digits and then fails on the
    // fifth.
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[static_cast<std::size_t>(piece_index)] = static_cast<std::uint16_t>(
            address[static_cast<std::size_t>(piece_index)] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      // The IPv4 tail must end the address.
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon may not end the address, so "1:" fails.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[static_cast<std::size_t>(piece_index)] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece_index)],
                address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

// Pieces are written in lowercase hex without leading zeros, and a zero piece is written "0".
// Example: [1,0,0,2,0,0,0,3] has runs of length 2 and 3, compresses the second, and gives
// "[1:0:0:2::3]".
std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces is compressed.
  int compress = -1;
  // Starting at 1 means a single zero piece is never compressed; the strict > keeps the first of
  // equal runs.
  int best = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    const std::uint16_t piece = address[static_cast<std::size_t>(i)];
    if (ignore0 && piece == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // At index 0 both colons are written here; otherwise the colon after the previous piece
      // supplies the first one. All zeros give "[::]".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (piece >> shift) & 0xFu;
      if (nibble != 0 || started || shift == 0) {
        out.push_back(kHex[nibble]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ---------------------------------------------------------------------------------------------
// Paths.

bool is_single_dot(std::string_view s) {
  return s == "." || equals_ignore_ascii_case(s, "%2e");
}

bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignore_ascii_case(s, ".%2e") || equals_ignore_ascii_case(s, "%2e.") ||
         equals_ignore_ascii_case(s, "%2e%2e");
}

// "|" is accepted as the separator here, and normalization later turns "C|" into "C:".
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// The path state's segment handling.
struct PathBuilder {
  bool special = false;
  bool file = false;
  std::vector<std::string> segments;
  std::string buffer;

  void shorten() {
    if (file && segments.size() == 1 && is_normalized_windows_drive_letter(segments[0])) return;
    if (!segments.empty()) segments.pop_back();
  }

  // Ends a segment at `c`: EOF, "/", "\" (special), "?" or "#".
  void end_segment(int c) {
    const bool slash = c == '/' || (special && c == '\\');
    if (is_double_dot(buffer)) {
      shorten();
      if (!slash) segments.emplace_back();
    } else if (is_single_dot(buffer) && !slash) {
      segments.emplace_back();
    } else if (!is_single_dot(buffer)) {
      // Only the first segment of a file URL is normalized: "C|" becomes "C:".
      if (file && segments.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
      segments.push_back(buffer);
    }
    buffer.clear();
  }

  // An empty list gives "", and a single empty segment gives "/".
  std::string serialize() const {
    std::string out;
    for (const auto& s : segments) {
      out.push_back('/');
      out += s;
    }
    return out;
  }
};

// Only the states an absolute URL without a base or state override passes through.
enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

}  // namespace

// ---------------------------------------------------------------------------------------------

namespace url_detail {

// Encode sets grow by inclusion: C0Control encodes only bytes below 0x20 or above 0x7E, Query adds
// space, quote, "#", "<" and ">", Path adds "?", "^", "`", "{" and "}", and Userinfo adds more
// still. Fragment is a separate set. Hex is uppercase and each byte of a multi-byte character is
// encoded alone, so "é" becomes "%C3%A9".
void percent_encode(std::string_view input, EncodeSet set, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    bool encode = c < 0x20 || c > 0x7E;
    if (!encode) {
      const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
      const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
      switch (set) {
        case EncodeSet::C0Control:
          break;
        case EncodeSet::Fragment:
          encode = c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
          break;
        case EncodeSet::Query:
          encode = query;
          break;
        case EncodeSet::SpecialQuery:
          encode = query || c == '\'';
          break;
        case EncodeSet::Path:
          encode = path;
          break;
        case EncodeSet::Userinfo:
          encode = path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                   (c >= '[' && c <= '^') || c == '|';
          break;
      }
    }
    if (encode) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (is_opaque) {
    for (const char c : input) {
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    }
    std::string out;
    percent_encode(input, EncodeSet::C0Control, out);
    return out;
  }
  // An empty opaque host is allowed and returns ""; an empty domain is not.
  if (input.empty()) return std::nullopt;
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return std::nullopt;
  for (const char c : *ascii) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::nullopt;
    return serialize_ipv4(*v4);
  }
  return ascii;
}

// Parses a whole path as if a state override were set: one leading "/" (or "\" for special
// schemes) is skipped, and the file drive letter rules never apply because file stays false. Empty
// input gives "" for non-special schemes but "/" for special ones, since the loop still ends one
// empty segment.
std::string parse_path(std::string_view input, bool special) {
  PathBuilder path;
  path.special = special;
  std::size_t i = 0;
  // Path start state with a state override.
  if (special) {
    if (!input.empty() && (input[0] == '/' || input[0] == '\\')) i = 1;
  } else if (!input.empty()) {
    if (input[0] == '/') i = 1;
  } else {
    return "";
  }
  for (;; ++i) {
    const int c = i < input.size() ? static_cast<unsigned char>(input[i]) : kEof;
    if (c == kEof || c == '/' || (special && c == '\\')) {
      path.end_segment(c);
      if (c == kEof) break;
    } else {
      const char byte = static_cast<char>(c);
      percent_encode(std::string_view(&byte, 1), EncodeSet::Path, path.buffer);
    }
  }
  return path.serialize();
}

}  // namespace url_detail

// ---------------------------------------------------------------------------------------------

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// file is special but has no default port, and neither do non-special schemes; the nullopt then
// never equals a parsed port.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const {
  return is_special_scheme(scheme);
}

// Userinfo is written only when non-empty. A path that starts with "//" and has no host gets "/."
// in front, so that parsing the result again does not read its first segment as a host: a URL with
// scheme "web+demo", no host and path "//x" gives "web+demo:/.//x".
std::string Url::href() const {
  std::string out = scheme;
  out.push_back(':');
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out.push_back(':');
        out += password;
      }
      out.push_back('@');
    }
    out += *host;
    if (port) {
      out.push_back(':');
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    out += "/.";
  }
  out += path;
  if (query) {
    out.push_back('?');
    out += *query;
  }
  if (fragment) {
    out.push_back('#');
    out += *fragment;
  }
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    auto inner = parse_url(path);
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
      scheme == "ftp") {
    std::string out = scheme + "://" + host.value_or("");
    if (port) out += ":" + std::to_string(*port);
    return out;
  }
  return "null";
}

bool is_local_origin(const Url& url) {
  if (url.scheme == LOCAL_SCHEME) return true;
  return url.scheme == "http" && url.host && *url.host == LOCAL_HOST && !url.port;
}

std::optional<Url> parse_url(std::string_view raw) {
  using url_detail::EncodeSet;
  using url_detail::percent_encode;

  // The standard parses code points: the bytes are decoded first, each ill-formed sequence
  // becoming U+FFFD, so that removing a tab or newline can never join the bytes around it into
  // a character that was not there.
  std::string decoded;
  // The decoding happens before any tab or newline is removed.
  if (!is_valid_utf8(raw)) {
    decoded = utf8_lossy(raw);
    raw = decoded;
  }
  // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  input.reserve(raw.size());
  for (const char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }

  Url url;
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  bool special = false;
  PathBuilder path;
  std::string opaque;

  const auto n = static_cast<std::ptrdiff_t>(input.size());
  // Any index outside the input reads as kEof. A state that steps back with --p makes the loop's
  // ++p hand the same character, EOF included, to the next state.
  const auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : kEof;
  };
  const auto encode_byte = [](int c, EncodeSet set, std::string& out) {
    const char byte = static_cast<char>(c);
    percent_encode(std::string_view(&byte, 1), set, out);
  };

  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      // There is no base URL, so a relative reference such as "/x" or "1abc:" fails here.
      case State::SchemeStart:
        if (!is_ascii_alpha(c)) return std::nullopt;  // no scheme, and there is no base
        buffer.push_back(to_lower(static_cast<char>(c)));
        state = State::Scheme;
        break;

      // Reaching EOF or any other byte before ":" fails, so "example.com" is not a URL.
      case State::Scheme:
        if (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(to_lower(static_cast<char>(c)));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          special = is_special_scheme(url.scheme);
          path.special = special;
          path.file = url.scheme == "file";
          if (path.file) {
            state = State::File;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          return std::nullopt;
        }
        break;

      // When "//" follows, the second slash is skipped. Otherwise the character is handed back,
      // and the next state skips any mix of slashes and backslashes, so "http:example.com" and
      // "https:\\\\host" both reach Authority.
      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      // The buffer collects authority text. At each "@" the buffer so far becomes userinfo: the
      // first ":" splits username from password, and later colons are encoded as "%3A", so
      // "u:p:q@h" gives password "p%3Aq". A second "@" is kept as "%40": "a@b@c" gives username
      // "a%40b" and host "c".
      case State::Authority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (const char b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            encode_byte(static_cast<unsigned char>(b), EncodeSet::Userinfo,
                        password_token_seen ? url.password : url.username);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          // Rewinds by the buffer plus one, so Host re-reads the text after the last "@" from its
          // start: for "host/" p lands just before "h".
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = url_detail::parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return std::nullopt;
          auto host = url_detail::parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (const char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return std::nullopt;
            }
            const auto value = static_cast<std::uint16_t>(port);
            if (default_port(url.scheme) == value) {
              url.port.reset();
            } else {
              url.port = value;
            }
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return std::nullopt;
        }
        break;

      case State::File:
        // A file URL always has a host, empty unless FileHost parses another.
        url.host = std::string();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // The drive letter quirk: the buffer becomes the first path segment.
            path.buffer = std::move(buffer);
            buffer.clear();
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = std::string();
            state = State::PathStart;
          } else {
            auto host = url_detail::parse_host(buffer, false);
            if (!host) return std::nullopt;
            if (*host == "localhost") host->clear();
            url.host = std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      // Special schemes always enter Path, consuming one slash or backslash. For non-special
      // schemes, "?" or "#" starts a query or fragment with an empty path, and EOF leaves the path
      // empty.
      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          // The segment ends before "?" or "#" as well, so "/a/..?q" gives path "/a/".
          path.end_segment(c);
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          encode_byte(c, EncodeSet::Path, path.buffer);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c == ' ') {
          const int next = at(p + 1);
          opaque += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          encode_byte(c, EncodeSet::C0Control, opaque);
        }
        break;

      case State::Query:
        if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          // Special schemes also encode the apostrophe in the query.
          encode_byte(c, special ? EncodeSet::SpecialQuery : EncodeSet::Query, *url.query);
        }
        break;

      case State::Fragment:
        if (c != kEof) encode_byte(c, EncodeSet::Fragment, *url.fragment);
        break;
    }
    // Placed after the switch, so the state that is current at EOF still runs once on kEof before
    // the loop ends.
    if (p >= n) break;
  }

  url.path = url.opaque_path ? std::move(opaque) : path.serialize();
  return url;
}

}  // namespace pv::fw
