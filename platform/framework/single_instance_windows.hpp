#pragma once
// The names under which the Windows single-instance guard meets later launches: both carry the
// application identifier and the user's SID, so another user's instance never answers for ours;
// the pipe also carries the session, since pipe names are machine-wide.

#include <optional>
#include <string>
#include <string_view>

namespace pv::fw {

struct InstanceNames {
  std::wstring mutex;  // under "Local\", held by the serving instance's main thread
  std::wstring pipe;   // "\\.\pipe\...", where later launches hand over their command line
};

// Nothing when the user's identity cannot be read.
std::optional<InstanceNames> instance_names(std::string_view app_identifier);

// A later launch owns the foreground right that the user's launch gave it; before it hands over,
// it passes that right to the running instance (AllowSetForegroundWindow with the instance's
// process id), whose window could not come to the front otherwise. Tests put a recording call
// in front of the system's.
using ForegroundGrant = bool (*)(unsigned long process_id);
void set_foreground_grant(ForegroundGrant grant);

}  // namespace pv::fw
