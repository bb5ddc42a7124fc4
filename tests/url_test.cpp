// URL parsing (WHATWG URL Standard), URL patterns (WHATWG URL Pattern Standard) and the globs of
// window labels: tables of cases.

#include "platform/framework/url.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/glob.hpp"
#include "platform/framework/url_pattern.hpp"

namespace {

using pv::fw::compile_url_pattern;
using pv::fw::compile_window_pattern;
using pv::fw::parse_url;
using pv::fw::Url;

// ---------------------------------------------------------------------------------------------
// Parsing: input -> serialization (or failure).

struct HrefCase {
  std::string_view input;
  std::optional<std::string_view> href;  // none: the parser fails
};

const HrefCase kHrefCases[] = {
    // Scheme and host case, default ports.
    {"HTTPS://App.Pinvale.Example/Path", "https://app.pinvale.example/Path"},
    {"https://app.pinvale.example:443/", "https://app.pinvale.example/"},
    {"http://app.pinvale.example:80/x", "http://app.pinvale.example/x"},
    {"ws://x:80/", "ws://x/"},
    {"wss://x:443", "wss://x/"},
    {"ftp://x:21/", "ftp://x/"},
    {"https://x:80/", "https://x:80/"},
    {"http://x:443/", "http://x:443/"},
    // Ports.
    {"https://app.pinvale.example:8443/x", "https://app.pinvale.example:8443/x"},
    {"http://x:0/", "http://x:0/"},
    {"http://x:00080/", "http://x/"},
    {"http://x:65535/", "http://x:65535/"},
    {"http://x:65536/", std::nullopt},
    {"http://x:99999999999999999999/", std::nullopt},
    {"http://x:8a/", std::nullopt},
    {"http://x:-1/", std::nullopt},
    {"http://x:/", "http://x/"},
    {"foo://x:1234/", "foo://x:1234/"},
    // Userinfo.
    {"https://user:pa%20ss@host/", "https://user:pa%20ss@host/"},
    {"https://us er:p@ss@host/", "https://us%20er:p%40ss@host/"},
    {"https://:@host/", "https://host/"},
    {"https://user@host/", "https://user@host/"},
    {"https://:pw@host/", "https://:pw@host/"},
    {"http://@/", std::nullopt},
    {"http://user@/", std::nullopt},
    {"http://a:b@/", std::nullopt},
    // Paths with dot segments.
    {"http://x/a/./b/../c", "http://x/a/c"},
    {"http://x/a/%2e/b/%2E%2e/c", "http://x/a/c"},
    {"http://x/../../a", "http://x/a"},
    {"http://x/a/..", "http://x/"},
    {"http://x/a/.", "http://x/a/"},
    {"http://x/a/.%2E/b", "http://x/b"},
    {"http://x/a/..b/c", "http://x/a/..b/c"},
    {"http://x//a//", "http://x//a//"},
    {"foo://host/a/../b", "foo://host/b"},
    {"non-special:/..", "non-special:/"},
    {"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/"},
    // Backslashes count as slashes in special URLs only.
    {"https:\\\\x\\y\\z", "https://x/y/z"},
    {"http://x\\a\\..\\b", "http://x/b"},
    {"foo://x/a\\b", "foo://x/a\\b"},
    {"http:example.com", "http://example.com/"},
    {"https:///app.pinvale.example/a", "https://app.pinvale.example/a"},
    // Opaque paths.
    {"mailto:someone@example.com", "mailto:someone@example.com"},
    {"data:text/html,<p>Hi there</p>", "data:text/html,<p>Hi there</p>"},
    {"data:,a b ?c", "data:,a b%20?c"},
    {"about:blank", "about:blank"},
    {"about:srcdoc#x", "about:srcdoc#x"},
    {"blob:https://app.pinvale.example/0f1e", "blob:https://app.pinvale.example/0f1e"},
    {"javascript:alert(1)", "javascript:alert(1)"},
    {"mailto:\x01x\x7f", "mailto:%01x%7F"},
    // Queries and fragments.
    {"http://x/a b?c d'#e f`", "http://x/a%20b?c%20d%27#e%20f%60"},
    {"foo:/x?'\"", "foo:/x?'%22"},
    {"http://x/?#", "http://x/?#"},
    {"http://x/p^q{r}", "http://x/p%5Eq%7Br%7D"},
    {"http://x/\xC3\xA9", "http://x/%C3%A9"},
    // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
    {"  \x01https://x/ \x1f", "https://x/"},
    {"ht\ttps://ex\nample.com/a\rb", "https://example.com/ab"},
    {" \t\n\r https://x/ \t", "https://x/"},
    // IPv4.
    {"http://0x7f.1/", "http://127.0.0.1/"},
    {"http://2130706433/", "http://127.0.0.1/"},
    {"http://127.1/", "http://127.0.0.1/"},
    {"http://0300.0250.1.1/", "http://192.168.1.1/"},
    {"http://1.2.3.4./", "http://1.2.3.4/"},
    {"http://256.0.0.1/", std::nullopt},
    {"http://1.2.3.4.5/", std::nullopt},
    {"http://4294967296/", std::nullopt},
    {"http://0..0x300/", std::nullopt},
    {"http://a.b.0x/", std::nullopt},
    {"http://09.1/", std::nullopt},
    {"http://1.2.3.09a/", "http://1.2.3.09a/"},
    // IPv6.
    {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
    {"http://[2001:DB8::1]:8080/", "http://[2001:db8::1]:8080/"},
    {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
    {"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/"},
    {"http://[::]/", "http://[::]/"},
    {"http://[::1/", std::nullopt},
    {"http://[::1::]/", std::nullopt},
    {"http://[1:2:3:4:5:6:7:8:9]/", std::nullopt},
    {"http://[::1.2.3]/", std::nullopt},
    {"http://[::01.2.3.4]/", std::nullopt},
    // Hosts: percent-decoding, forbidden code points, the empty host.
    {"http://%41pp.pinvale.example/", "http://app.pinvale.example/"},
    {"http://a%2Fb/", std::nullopt},
    {"http://exa%00mple/", std::nullopt},
    {"http://%zz/", std::nullopt},
    {"http://a b/", std::nullopt},
    {"http://a<b/", std::nullopt},
    {"http://a^b/", std::nullopt},
    {"http://a%25b/", std::nullopt},
    {"http://example.com./", "http://example.com./"},
    {"http://a..b/", "http://a..b/"},
    {"http://%ff/", std::nullopt},
    {"http://%C3%BC.example/", "http://xn--tda.example/"},
    {"foo://%C3%BC/", "foo://%C3%BC/"},
    {"foo://a b/", std::nullopt},
    {"foo:///x", "foo:///x"},
    {"foo://", "foo://"},
    {"sc://\xC3\xB1.test/", "sc://%C3%B1.test/"},
    // Internationalised hosts (Punycode without UTS #46 mapping; see url.hpp).
    {"https://m\xC3\xBC"
     "nchen.example/",
     "https://xn--mnchen-3ya.example/"},
    {"https://b\xC3\xBC"
     "cher.example/",
     "https://xn--bcher-kva.example/"},
    {"https://\xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88/",
     "https://xn--r8jz45g.xn--zckzah/"},
    {"https://\xEF\xBD\x81\xEF\xBD\x90\xEF\xBD\x90\xE3\x80\x82pinvale\xE3\x80\x82"
     "example/",
     "https://app.pinvale.example/"},
    {"https://xn--NXASMQ6B.com", "https://xn--nxasmq6b.com/"},
    {"https://\xEF\xBC\x8F/", std::nullopt},  // a full-width solidus becomes "/": forbidden
    {"https://\xC3/", std::nullopt},          // not UTF-8
    // Decoded before tabs and newlines go: a tab inside one character's bytes cannot re-join
    // them (each ill-formed part becomes U+FFFD, which no host may hold).
    {"https://app.pinvale.exampl\xEF\t\xBD\x85/", std::nullopt},
    {"https://app.pinvale.exampl\xEF\xBD\x85/", "https://app.pinvale.example/"},
    {"http://x/a\xEF\n\xBD\x85" "b", "http://x/a%EF%BF%BD%EF%BF%BD%EF%BF%BDb"},
    {"http://x/\xC3?\xFF#\x80", "http://x/%EF%BF%BD?%EF%BF%BD#%EF%BF%BD"},
    // File URLs.
    {"file:///C:/x/../y", "file:///C:/y"},
    {"file:///C|/x/../..", "file:///C:/"},
    {"file://localhost/etc/hosts", "file:///etc/hosts"},
    {"file:/etc", "file:///etc"},
    {"file:c:\\x", "file:///c:/x"},
    {"file://server/share", "file://server/share"},
    // Not URLs.
    {"", std::nullopt},
    {"   ", std::nullopt},
    {"app.pinvale.example", std::nullopt},
    {"//app.pinvale.example/", std::nullopt},
    {"/index.html", std::nullopt},
    {"1http://x", std::nullopt},
    {"ht tp://x", std::nullopt},
    {"http://", std::nullopt},
    {"https:", std::nullopt},
    {"http:///", std::nullopt},
    {"http://?x", std::nullopt},
};

TEST(UrlParse, SerializationTable) {
  for (const HrefCase& c : kHrefCases) {
    SCOPED_TRACE(std::string(c.input));
    const auto url = parse_url(c.input);
    if (!c.href) {
      EXPECT_FALSE(url.has_value()) << url->href();
      continue;
    }
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), *c.href);
    // Serialising and parsing again changes nothing.
    const auto again = parse_url(url->href());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *url);
  }
}

struct FieldCase {
  std::string_view input;
  std::string_view scheme;
  std::string_view username;
  std::string_view password;
  std::optional<std::string_view> host;
  std::optional<std::uint16_t> port;
  std::string_view path;
  bool opaque_path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
  std::string_view origin;
};

const FieldCase kFieldCases[] = {
    {"HTTPS://u:p@App.Pinvale.Example:8443/a/../b?q=1#top", "https", "u", "p",
     "app.pinvale.example", 8443, "/b", false, "q=1", "top", "https://app.pinvale.example:8443"},
    {"https://app.pinvale.example", "https", "", "", "app.pinvale.example", std::nullopt, "/",
     false, std::nullopt, std::nullopt, "https://app.pinvale.example"},
    {"http://pinvale.localhost/index.html", "http", "", "", "pinvale.localhost", std::nullopt,
     "/index.html", false, std::nullopt, std::nullopt, "http://pinvale.localhost"},
    {"https://x/?", "https", "", "", "x", std::nullopt, "/", false, "", std::nullopt, "https://x"},
    {"https://x/#", "https", "", "", "x", std::nullopt, "/", false, std::nullopt, "", "https://x"},
    {"mailto:a@b.c?subject=hi", "mailto", "", "", std::nullopt, std::nullopt, "a@b.c", true,
     "subject=hi", std::nullopt, "null"},
    {"about:blank", "about", "", "", std::nullopt, std::nullopt, "blank", true, std::nullopt,
     std::nullopt, "null"},
    {"data:text/plain,hi", "data", "", "", std::nullopt, std::nullopt, "text/plain,hi", true,
     std::nullopt, std::nullopt, "null"},
    {"blob:https://app.pinvale.example/0f1e", "blob", "", "", std::nullopt, std::nullopt,
     "https://app.pinvale.example/0f1e", true, std::nullopt, std::nullopt,
     "https://app.pinvale.example"},
    {"blob:ftp://x/y", "blob", "", "", std::nullopt, std::nullopt, "ftp://x/y", true, std::nullopt,
     std::nullopt, "null"},
    {"blob:null/x", "blob", "", "", std::nullopt, std::nullopt, "null/x", true, std::nullopt,
     std::nullopt, "null"},
    {"file:///etc/hosts", "file", "", "", "", std::nullopt, "/etc/hosts", false, std::nullopt,
     std::nullopt, "null"},
    {"pinvale://localhost/index.html", "pinvale", "", "", "localhost", std::nullopt, "/index.html",
     false, std::nullopt, std::nullopt, "null"},
    {"ws://x:81/s", "ws", "", "", "x", 81, "/s", false, std::nullopt, std::nullopt, "ws://x:81"},
    {"http://[::1]:8080/", "http", "", "", "[::1]", 8080, "/", false, std::nullopt, std::nullopt,
     "http://[::1]:8080"},
};

TEST(UrlParse, FieldTable) {
  for (const FieldCase& c : kFieldCases) {
    SCOPED_TRACE(std::string(c.input));
    const auto url = parse_url(c.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->username, c.username);
    EXPECT_EQ(url->password, c.password);
    EXPECT_EQ(url->host, c.host ? std::optional<std::string>(std::string(*c.host)) : std::nullopt);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->opaque_path, c.opaque_path);
    EXPECT_EQ(url->query,
              c.query ? std::optional<std::string>(std::string(*c.query)) : std::nullopt);
    EXPECT_EQ(url->fragment,
              c.fragment ? std::optional<std::string>(std::string(*c.fragment)) : std::nullopt);
    EXPECT_EQ(url->origin(), c.origin);
  }
}

TEST(UrlParse, LocalOrigin) {
  struct Case {
    std::string_view input;
    bool local;
  };
  const Case cases[] = {
      {"http://pinvale.localhost/", true},
      {"http://pinvale.localhost", true},
      {"http://PINVALE.localhost/index.html?x#y", true},
      {"http://pinvale.localhost:80/", true},
      {"http://user@pinvale.localhost/", true},
      {"pinvale://localhost/index.html", true},
      {"PINVALE://localhost/", true},
      {"https://pinvale.localhost/", false},
      {"http://pinvale.localhost:8080/", false},
      {"http://pinvale.localhost./", false},
      {"http://x.pinvale.localhost/", false},
      {"http://pinvale.localhost.evil.com/", false},
      {"http://localhost/", false},
      {"blob:http://pinvale.localhost/0f1e", false},
      {"about:blank", false},
      {"https://app.pinvale.example/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    const auto url = parse_url(c.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(pv::fw::is_local_origin(*url), c.local);
  }
  EXPECT_EQ(pv::fw::LOCAL_ORIGIN, std::string("http://") + std::string(pv::fw::LOCAL_HOST));
}

// Hostile input: huge, deep or random. The parser must answer (either way) without crashing and
// in time linear in the input.
TEST(UrlParse, HostileInputNeverCrashes) {
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::string> inputs;
  inputs.push_back(std::string(1 << 20, 'a'));
  inputs.push_back("http://" + std::string(1 << 20, 'a') + "/");
  inputs.push_back("https://x/" + [] {
    std::string s;
    for (int i = 0; i < 200000; ++i) s += "../";
    return s;
  }());
  inputs.push_back("https://x/" + std::string(1 << 20, '%'));
  inputs.push_back("http://" + [] {
    std::string s;
    for (int i = 0; i < 200000; ++i) s += "1.";
    return s;
  }());
  inputs.push_back("http://[" + std::string(100000, ':') + "]/");
  inputs.push_back("http://" + std::string(100000, '@') + "x/");
  inputs.push_back("http://x:" + std::string(100000, '9') + "/");
  inputs.push_back("https://" + [] {
    std::string s;
    for (int i = 0; i < 20000; ++i) s += "\xC3\xBC";  // a long non-ASCII label
    return s;
  }() + "/");
  inputs.push_back("https://" + [] {
    std::string s;
    for (int i = 0; i < 3000; ++i) {
      // 3000 distinct code points in one label (the Punycode encoder's worst case).
      const char32_t cp = 0x4E00 + static_cast<char32_t>(i);
      s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return s;
  }() + "/");
  inputs.push_back(std::string(100000, '\0'));
  inputs.push_back("blob:blob:blob:blob:https://x/");
  std::mt19937 random(20260101);
  std::uniform_int_distribution<int> byte(0, 255);
  const std::string_view alphabet = "ab:/\\?#@[]%.0x19 \t";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  for (int n = 0; n < 3000; ++n) {
    std::string s = n % 2 ? "http://" : "";
    const int length = n % 64;
    for (int i = 0; i < length; ++i) {
      s.push_back(n % 3 ? alphabet[pick(random)] : static_cast<char>(byte(random)));
    }
    inputs.push_back(std::move(s));
  }
  for (const std::string& input : inputs) {
    const auto url = parse_url(input);
    if (url) {
      // Whatever parses serialises to something that parses to the same URL.
      const auto again = parse_url(url->href());
      ASSERT_TRUE(again.has_value()) << url->href();
      EXPECT_EQ(*again, *url);
      (void)url->origin();
    }
  }
  // A generous bound: the point is that nothing is quadratic in the megabyte inputs.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

// ---------------------------------------------------------------------------------------------
// URL patterns.

struct MatchCase {
  std::string_view url;
  bool matches;
};

void expect_matches(const pv::fw::UrlPattern& pattern, std::span<const MatchCase> cases) {
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(pattern.source() + " against " + std::string(c.url));
    const auto url = parse_url(c.url);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(pattern.test(*url), c.matches);
  }
}

TEST(UrlPattern, AppOriginPattern) {
  // The shape of the grants' patterns, with the default hosts (grants_test covers the build's).
  const auto pattern = compile_url_pattern("https://app.pinvale.example/*");
  ASSERT_TRUE(pattern.has_value()) << pattern.error();
  // The components as the standard makes them from this constructor string.
  EXPECT_EQ(pattern->protocol(), "https");
  EXPECT_EQ(pattern->username(), "*");
  EXPECT_EQ(pattern->password(), "*");
  EXPECT_EQ(pattern->hostname(), "app.pinvale.example");
  EXPECT_EQ(pattern->port(), "");  // a hostname without a port: the default port only
  EXPECT_EQ(pattern->pathname(), "/*");
  EXPECT_EQ(pattern->search(), "*");
  EXPECT_EQ(pattern->hash(), "*");
  const MatchCase cases[] = {
      {"https://app.pinvale.example/", true},
      {"https://app.pinvale.example", true},
      {"https://app.pinvale.example/index.html", true},
      {"https://app.pinvale.example/notes/42?x=1&y=2#top", true},
      {"https://APP.PINVALE.EXAMPLE/x", true},         // the parsed host is lower case
      {"https://app.pinvale.example:443/x", true},     // the default port is no port
      {"https://user:pw@app.pinvale.example/", true},  // username and password are wildcards
      {"https:app.pinvale.example/x", true},
      {"https://app.pinvale.example/a/../../b", true},
      {"https://%61pp.pinvale.example/", true},
      {"http://app.pinvale.example/", false},  // plain http
      {"http://app.pinvale.example:443/", false},
      {"wss://app.pinvale.example/", false},
      {"ftp://app.pinvale.example/", false},
      {"https://app.pinvale.example:8443/", false},  // another port is another origin
      {"https://app.pinvale.example:80/", false},
      {"https://sub.app.pinvale.example/", false},  // a subdomain
      {"https://pinvale.example/", false},
      {"https://app.pinvale.example.evil.com/", false},
      {"https://app.pinvale.example%2eevil.com/", false},
      {"https://app.pinvale.example@evil.com/", false},  // userinfo trick: the host is evil.com
      {"https://app.pinvale.example:pw@evil.com/", false},
      {"https://evil.com/app.pinvale.example/", false},
      {"https://evil.com/?https://app.pinvale.example/", false},
      {"https://evil.com/#https://app.pinvale.example/", false},
      {"https://app.pinvale.example./", false},  // another host text
      {"https://app-pinvale.example/", false},
      {"https://apppinvale.example/", false},
      {"https://xn--app-pinvale.example/", false},
      {"blob:https://app.pinvale.example/0f1e", false},
      {"http://pinvale.localhost/", false},
  };
  expect_matches(*pattern, cases);
}

TEST(UrlPattern, OldOriginPattern) {
  const auto pattern = compile_url_pattern("https://pinvale.example/*");
  ASSERT_TRUE(pattern.has_value()) << pattern.error();
  EXPECT_EQ(pattern->hostname(), "pinvale.example");
  const MatchCase cases[] = {
      {"https://pinvale.example/", true},
      {"https://pinvale.example/any/path/at/all?q#f", true},
      {"http://pinvale.example/", false},
      {"https://app.pinvale.example/", false},
      {"https://evilpinvale.example/", false},
      {"https://pinvale.example.evil.com/", false},
      {"https://pinvale.example:8080/", false},
  };
  expect_matches(*pattern, cases);
}

TEST(UrlPattern, StandardExamples) {
  {
    const auto p = compile_url_pattern("https://example.com/:category/*");
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->pathname(), "/:category/*");
    const MatchCase cases[] = {
        {"https://example.com/products/", true},
        {"https://example.com/blog/our-greatest-product-ever", true},
        {"https://example.com/", false},
        {"http://example.com/products/", false},
        {"https://example.com:8443/blog/our-greatest-product-ever", false},
    };
    expect_matches(*p, cases);
  }
  {
    const auto p =
        compile_url_pattern("http{s}?://{:subdomain.}?shop.example/products/:id#reviews");
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->protocol(), "http{s}?");
    EXPECT_EQ(p->hostname(), "{:subdomain.}?shop.example");
    EXPECT_EQ(p->search(), "");
    EXPECT_EQ(p->hash(), "reviews");
    const MatchCase cases[] = {
        {"https://shop.example/products/74205#reviews", true},
        {"https://kathryn@voyager.shop.example/products/74656#reviews", true},
        {"http://insecure.shop.example/products/1701#reviews", true},
        {"https://shop.example/products/2000", false},
        {"http://shop.example:8080/products/0#reviews", false},
        {"https://nx.shop.example/products/01?speed=5#reviews", false},
        {"https://a.b.shop.example/products/1#reviews", false},
    };
    expect_matches(*p, cases);
  }
  {
    const auto p = compile_url_pattern("https://*");  // any HTTPS origin on port 443
    ASSERT_TRUE(p.has_value()) << p.error();
    const MatchCase cases[] = {{"https://a.example/x", true}, {"https://a.example:1/", false}};
    expect_matches(*p, cases);
  }
  {
    const auto p = compile_url_pattern("https://*:*");  // any port
    ASSERT_TRUE(p.has_value()) << p.error();
    const MatchCase cases[] = {{"https://a.example:1/", true}, {"http://a.example/", false}};
    expect_matches(*p, cases);
  }
  {
    const auto p = compile_url_pattern("https://example.com/foo/:bar?/baz");
    ASSERT_TRUE(p.has_value()) << p.error();
    const MatchCase cases[] = {
        {"https://example.com/foo/baz", true},
        {"https://example.com/foo/x/baz", true},
        {"https://example.com/foo/x/y/baz", false},
        {"https://example.com/foo//baz", false},
    };
    expect_matches(*p, cases);
  }
  {
    const auto p = compile_url_pattern("https://example.com/:seg+");
    ASSERT_TRUE(p.has_value()) << p.error();
    const MatchCase cases[] = {
        {"https://example.com/a", true},
        {"https://example.com/a/b/c", true},
        {"https://example.com/", false},
    };
    expect_matches(*p, cases);
  }
  {
    const auto p = compile_url_pattern("https://*.example.com/(.*)");  // "(.*)" is the wildcard
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->hostname(), "*.example.com");
    const MatchCase cases[] = {
        {"https://a.example.com/x", true},
        {"https://a.b.example.com/", true},
        {"https://example.com/", false},
    };
    expect_matches(*p, cases);
  }
  {
    // Fixed text is canonicalised as the URL parser would: case, dot segments.
    const auto p = compile_url_pattern("HTTPS://EXAMPLE.com/a/../b/*");
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->protocol(), "https");
    EXPECT_EQ(p->hostname(), "example.com");
    EXPECT_EQ(p->pathname(), "/b/*");
  }
  {
    const auto p = compile_url_pattern("https://example.com:443/*");
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->port(), "");
  }
  {
    const auto p = compile_url_pattern("https://example.com:8443/*");
    ASSERT_TRUE(p.has_value()) << p.error();
    const MatchCase cases[] = {{"https://example.com:8443/x", true},
                               {"https://example.com/x", false}};
    expect_matches(*p, cases);
  }
  {
    const auto p = compile_url_pattern("data\\:*");  // an opaque-path scheme
    ASSERT_TRUE(p.has_value()) << p.error();
    const MatchCase cases[] = {{"data:text/plain,hi", true}, {"about:blank", false}};
    expect_matches(*p, cases);
  }
  {
    // "?" after "*" is the wildcard's modifier, not a search prefix, unless escaped.
    const auto p = compile_url_pattern("https://example.com/*\\?q=1");
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->search(), "q=1");
    const MatchCase cases[] = {{"https://example.com/x?q=1", true},
                               {"https://example.com/x?q=2", false}};
    expect_matches(*p, cases);
  }
}

TEST(UrlPattern, CompileErrors) {
  const std::string_view bad[] = {
      "/relative/*",                    // no protocol, and there is no base URL
      "https://example.com/:id(\\d+)",  // regular-expression groups are refused
      "https://example.com/([a-z]+)",
      "https://example.com/{a",  // unbalanced group
      "https://example.com/a}",
      "https://example.com/:a/:a",    // duplicate names
      "https://exa mple.com/*",       // not a hostname
      "https://example.com:99999/*",  // not a port
      "https://example.com:-1/*",
      "ht%tp://example.com/*",            // not a protocol
      "https://example.com/\\",           // a trailing backslash
      "https://example.com/:id\xC3\xA4",  // a group name running into non-ASCII
  };
  for (const std::string_view source : bad) {
    SCOPED_TRACE(std::string(source));
    const auto p = compile_url_pattern(source);
    EXPECT_FALSE(p.has_value());
    if (!p) {
      EXPECT_NE(p.error().find(source), std::string::npos) << p.error();
    }
  }
}

TEST(UrlPattern, HostileUrlsAgainstPatterns) {
  const auto app = compile_url_pattern("https://app.pinvale.example/*");
  const auto named = compile_url_pattern("https://app.pinvale.example/:a+/x");
  ASSERT_TRUE(app && named);
  std::string path = "https://app.pinvale.example/";
  for (int i = 0; i < 100000; ++i) path += "seg/";
  const auto url = parse_url(path);
  ASSERT_TRUE(url.has_value());
  EXPECT_TRUE(app->test(*url));
  EXPECT_FALSE(named->test(*url));
  // A hand-made URL record with a line break: "*" (".*") does not match across it.
  Url odd = *parse_url("https://app.pinvale.example/");
  odd.path = "/a\nb";
  EXPECT_FALSE(app->test(odd));
}

// ---------------------------------------------------------------------------------------------
// Window-label globs.

TEST(WindowGlob, Table) {
  struct Case {
    std::string_view pattern;
    std::string_view label;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "MAIN", false},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "", false},
      {"main", " main", false},
      {"main", "main ", false},
      {"*", "", true},
      {"*", "anything at all", true},
      {"main*", "main", true},
      {"main*", "main-2", true},
      {"main*", "xmain", false},
      {"*main*", "the-main-one", true},
      {"ma?n", "main", true},
      {"ma?n", "man", false},
      {"ma?n", "ma\xC3\xA9n", true},  // "?" is one character, not one byte
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]x", "dx", true},
      {"[^a-c]x", "ax", false},
      {"[]]", "]", true},
      {"[a-]", "-", true},
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"a\\?", "a?", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"**a", "bba", true},
      {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"view-*", "view-1", true},
      {"", "", true},
      {"", "x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + std::string(c.label));
    const auto p = compile_window_pattern(c.pattern);
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->matches(c.label), c.matches);
  }
}

TEST(WindowGlob, Errors) {
  for (const std::string_view bad : {"[abc", "[", "[]", "a\\", "[z-a]", "[a\\"}) {
    SCOPED_TRACE(std::string(bad));
    EXPECT_FALSE(compile_window_pattern(bad).has_value());
  }
}

}  // namespace
