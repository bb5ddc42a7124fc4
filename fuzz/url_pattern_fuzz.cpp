// The URL pattern compiler on any text: compiles or refuses, and a compiled pattern tests URLs.

#include <cstdint>
#include <string_view>

#include "platform/framework/url.hpp"
#include "platform/framework/url_pattern.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto pattern = pv::fw::compile_url_pattern(input);
  if (!pattern) return 0;
  static const pv::fw::Url probes[] = {
      *pv::fw::parse_url("https://app.pinvale.example/a/b?c=d#e"),
      *pv::fw::parse_url("http://pinvale.localhost/index.html"),
      *pv::fw::parse_url("file:///C:/x"),
  };
  for (const pv::fw::Url& url : probes) (void)pattern->test(url);
  // A pattern's own source, parsed as a URL where it is one, is tested too.
  if (const auto url = pv::fw::parse_url(input)) (void)pattern->test(*url);
  return 0;
}
