#pragma once
// Starting the engine: the SDK's loader library when one sits beside the program, else the newest
// installed runtime's client library, found through the registry (runtime_search.hpp).

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/framework/types.hpp"
#include "platform/windows/web_engine.hpp"
#include "platform/windows/webview2/runtime_search.hpp"
#include "platform/windows/webview2/webview2_com.hpp"

namespace pv::windows::webview2 {

// What `create` reports when there is no engine to start.
inline constexpr std::string_view ENGINE_MISSING =
    "the Microsoft Edge WebView2 Runtime is not installed";

// Starts creating an environment; the engine answers `handler` later, on this thread's messages.
using StartEnvironment = std::function<HRESULT(
    LPCWSTR user_data_folder, EnvironmentOptions* options, EnvironmentCreated* handler)>;

// The registry and the file system of this machine.
class MachineInstallView final : public InstallView {
 public:
  std::optional<std::wstring> registry_string(RegistryRoot root, const std::wstring& key,
                                              const std::wstring& value) override;
  bool file_exists(const std::wstring& path) override;
};

// The engine's entry, loaded (the library stays loaded for the life of the process), or
// ENGINE_MISSING.
fw::Result<StartEnvironment> load_engine(InstallView& view);

// A web view whose browser process ended is built again in its window, after `pause`, at most
// `tries` times in a row; then, or when the pause cannot be timed, the program ends with the last
// error. A restart counts as in a row when the browser process of the web view it replaces ended
// less than `settled` after that web view was opened, or when the rebuild itself failed; only a
// web view that stayed up longer starts the count afresh. A finished navigation proves nothing:
// the engine finishes failed ones too, and a browser process that ends soon after every page
// load would be rebuilt forever. `now` is the clock this is measured by.
struct Restarts {
  int tries = 3;
  std::chrono::milliseconds pause{2000};
  std::chrono::milliseconds settled{60000};
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// A page whose render process ended, or that stayed unresponsive for `unresponsive`, is loaded
// again after a pause that doubles with each reload in a row, at most `tries` times in a row; then
// it is left as it is and the error goes to standard error. A reload counts as in a row when its
// page fails again less than `settled` after it; a page that stays up longer starts the count
// afresh.
//
// The engine reports an unresponsive page again and again while it stays so; of the period it
// says only "every few seconds", with 15 s as an example, and the browser beneath calls a page
// hung after 15 s. A spell runs from its first report to its latest: one report is never enough,
// and reports up to `report_gap` apart (three such periods) belong to one spell, so that a page
// hung for good is reloaded at any period up to that. Reports further apart, or with a page that
// finished loading between them, are separate spells; two short hangs less than `report_gap`
// apart count as one. `now` is the clock all this is measured by.
struct Reloads {
  std::chrono::milliseconds unresponsive{15000};
  std::chrono::milliseconds report_gap{45000};
  int tries = 3;
  std::chrono::milliseconds pause{1000};
  std::chrono::milliseconds settled{60000};
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// How long each of the engine's answers is waited for while a web view is built. The engine
// starts its browser process on first use; a cold start on a slow disk takes seconds, so the
// limits are generous.
struct Limits {
  std::chrono::milliseconds environment{60000};
  std::chrono::milliseconds controller{60000};
  std::chrono::milliseconds script{15000};
};

// The engine over `load`, called whenever a web view is created and no environment runs: at the
// first creation, and again after a browser process ended (the runtime found anew, as an update
// may have removed the version in use). The program's engine (make_webview2_engine) loads from
// this machine; the wine tests give an engine of their own.
using LoadEngine = std::function<fw::Result<StartEnvironment>()>;
std::shared_ptr<WebEngine> make_engine(LoadEngine load, Restarts restarts = {}, Limits limits = {},
                                       Reloads reloads = {});

}  // namespace pv::windows::webview2
