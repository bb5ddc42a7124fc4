#pragma once
// URLs as the WHATWG URL Standard's basic URL parser gives them, for absolute addresses (no base
// URL, no state override): navigation targets, page addresses and the URL patterns' canonical
// forms. Scheme and host arrive normalised (lower case, the host without its port, a default
// port removed); special schemes have their "." and ".." segments resolved.
//
// Left out on purpose, and what happens instead:
// - Full IDNA (UTS #46 mapping and validation). A host whose text is ASCII is ASCII-lower-cased,
//   as the standard does. A host with non-ASCII code points gets the mapping's ASCII-relevant
//   subset (full-width forms of ASCII and the three ideographic full stops become their ASCII
//   forms) and then every label that still holds non-ASCII code points is Punycode-encoded
//   ("xn--") without further mapping or normalisation. Such a host can never equal an ASCII
//   host that carries no "xn--" label, so a grant or navigation rule naming such a host never
//   admits it by mistake; at worst an exotic host is refused that a browser would map onto an
//   allowed one. Labels already written as "xn--" are lower-cased but not validated.
// - Invalid UTF-8 in the input: each ill-formed sequence becomes U+FFFD before anything else, as
//   decoding the bytes into the standard's code points does; outside the host it is then
//   percent-encoded as "%EF%BF%BD", and a host holding it, or one that is not valid UTF-8 after
//   percent-decoding, fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pv::fw {

// The framework's local origin: plain http on its own local host name, where it serves the
// embedded assets, and the scheme name of its asset protocol. The navigation rule and the
// command bridge both use these.
inline constexpr std::string_view LOCAL_HOST = "pinvale.localhost";
inline constexpr std::string_view LOCAL_SCHEME = "pinvale";
inline constexpr std::string_view LOCAL_ORIGIN = "http://pinvale.localhost";

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  // Serialized host: a domain, a dotted IPv4 address, "[...]" for IPv6, an opaque host of a
  // non-special scheme, or "" (the empty host, e.g. "file:///x"). None when the URL has no host.
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // none for no port and for the scheme's default port
  // The URL path serialized: "/a/b" (every segment after "/"), or the opaque path's text.
  std::string path;
  bool opaque_path = false;             // "mailto:x", "data:...", "about:blank", "blob:..."
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // The URL serializer's output.
  std::string href() const;
  // The serialized origin: "scheme://host[:port]" for http, https, ws, wss and ftp, the inner
  // URL's origin for a blob URL over http(s), otherwise "null" (an opaque origin).
  std::string origin() const;
  bool is_special() const;

  bool operator==(const Url&) const = default;
};

// Parses an absolute URL. Nothing when the standard's parser fails for this input (no scheme,
// bad port, forbidden host code point, bad IP address, ...). Never throws for any input other
// than on memory exhaustion; its work is linear in the length of the input.
std::optional<Url> parse_url(std::string_view input);

// The scheme's default port, for the special schemes that have one.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

// True when the page at `url` lies on the application's local origin: its origin is exactly
// "http://pinvale.localhost" (default port), or its scheme is the framework's asset scheme.
bool is_local_origin(const Url& url);

// Building blocks of the standard that the URL patterns' canonicalisation also uses.
namespace url_detail {
enum class EncodeSet : std::uint8_t { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };
// Appends `input` to `out`, percent-encoding the bytes that the set names (every byte >= 0x80).
void percent_encode(std::string_view input, EncodeSet set, std::string& out);
// The host parser; the serialized host, or nothing on failure.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);
// The path state's work on `input` alone (the "path start" state with a state override):
// segments joined as the URL path serializer writes them.
std::string parse_path(std::string_view input, bool special);
}  // namespace url_detail

}  // namespace pv::fw
