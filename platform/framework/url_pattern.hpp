#pragma once
// URL patterns of the WHATWG URL Pattern Standard, made from a constructor string without a base
// URL ("https://app.pinvale.example/*"), and tested against parsed URLs.
//
// Supported: the whole constructor-string syntax and the pattern syntax of each component —
// fixed text (canonicalised per component as the standard's encoding callbacks do), escapes,
// the "*" full wildcard, named groups (":name", a segment wildcard), "{...}" groups, and the
// modifiers "?", "*" and "+". Components that the string leaves out take the standard's
// defaults: username, password and any later component (search, hash, ...) that does not
// appear become "*"; a hostname given without a port makes the port "" (the default port
// only), so "https://app.pinvale.example/*" does not match "https://app.pinvale.example:8443/".
//
// Not supported, refused at compile time with an error: regular-expression groups ("(\\d+)"),
// except the two that the standard itself treats as wildcards ("(.*)" and the component's
// segment wildcard), relative patterns (no protocol; there is no base URL), and group names
// with non-ASCII code points. Matching is case-sensitive (the standard's default options).
//
// Matching runs a small automaton over the component text: linear in the URL's length.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/framework/url.hpp"

namespace pv::fw {

class UrlPattern {
 public:
  // True when every component of `url` matches (the standard's "test" with a URL).
  bool test(const Url& url) const;

  // The text the pattern was compiled from.
  const std::string& source() const;
  // The normalised component pattern strings, as the standard's getters give them.
  const std::string& protocol() const;
  const std::string& username() const;
  const std::string& password() const;
  const std::string& hostname() const;
  const std::string& port() const;
  const std::string& pathname() const;
  const std::string& search() const;
  const std::string& hash() const;

  struct Impl;

 private:
  friend std::expected<UrlPattern, std::string> compile_url_pattern(std::string_view);
  explicit UrlPattern(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;  // immutable, shared by copies
};

// Compiles a constructor string. The error names what is wrong with the pattern.
std::expected<UrlPattern, std::string> compile_url_pattern(std::string_view pattern);

}  // namespace pv::fw
