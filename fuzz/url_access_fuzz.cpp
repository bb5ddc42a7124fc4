// The URL parser and the access check with the program's grants: whatever the page's address,
// command name and window, a call is granted only from the three origins, for the granted
// names, and from the window "main".

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app-config/grants.hpp"
#include "platform/framework/access.hpp"
#include "platform/framework/url.hpp"
#include "pv/hosts.hpp"

namespace {

struct Granted {
  pv::fw::CommandGrants grants;
  std::vector<std::string> names;
};

const Granted& granted() {
  static const Granted g = [] {
    auto built = pv::build_command_grants();
    if (!built) std::abort();
    Granted result{std::move(*built), {}};
    for (const auto& [name, list] : result.grants.allowed) result.names.push_back(name);
    if (result.names.size() != 101) std::abort();
    return result;
  }();
  return g;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Granted& g = granted();
  FuzzedDataProvider in(data, size);
  const std::size_t pick = in.ConsumeIntegralInRange<std::size_t>(0, g.names.size());
  const std::string name =
      pick < g.names.size() ? g.names[pick] : in.ConsumeRandomLengthString(40);
  static const char* const windows[] = {"main", "Main", "main ", "other", ""};
  const std::string window = in.ConsumeBool() ? in.PickValueInArray(windows)
                                              : in.ConsumeRandomLengthString(12);
  const std::string webview = in.ConsumeBool() ? window : in.ConsumeRandomLengthString(12);
  const std::string address = in.ConsumeRemainingBytesAsString();

  const auto page = pv::fw::parse_url(address);
  const pv::fw::CallOrigin call{name, window, webview, page ? &*page : nullptr};
  if (!pv::fw::is_allowed(pv::fw::check_command_access(g.grants, call))) return 0;

  if (!page) std::abort();
  const std::string origin = page->origin();
  const bool known_origin = origin == pv::APP_ORIGIN || origin == pv::OLD_ORIGIN ||
                            pv::fw::is_local_origin(*page);
  if (!known_origin) std::abort();
  if (window != "main") std::abort();
  if (std::find(g.names.begin(), g.names.end(), name) == g.names.end()) std::abort();
  return 0;
}
