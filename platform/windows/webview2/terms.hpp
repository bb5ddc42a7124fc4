#pragma once
// The engine's event terms and the framework's hooks, both ways: what a permission request,
// a navigation and a page load become for `PlatformEvents`, and what the answer becomes for the
// engine. Plain values only (no Windows header), so the tables are checked on every platform.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/framework/platform.hpp"
#include "platform/framework/types.hpp"

namespace pv::windows::webview2 {

// The engine's permission kinds (its published enumeration, by value).
enum class EnginePermission : std::int32_t {
  Unknown = 0,
  Microphone = 1,
  Camera = 2,
  Geolocation = 3,
  Notifications = 4,
  OtherSensors = 5,
  ClipboardRead = 6,
  MultipleAutomaticDownloads = 7,
  FileReadWrite = 8,
  Autoplay = 9,
  LocalFonts = 10,
  MidiSystemExclusiveMessages = 11,
  WindowManagement = 12,
};

// The engine's answers to a permission request.
enum class EnginePermissionState : std::int32_t { Default = 0, Allow = 1, Deny = 2 };

// Kinds the framework has no name for, and values a newer engine may add, are Unknown.
inline fw::PermissionKind permission_kind(std::int32_t engine_kind) {
  switch (static_cast<EnginePermission>(engine_kind)) {
    case EnginePermission::Microphone:
      return fw::PermissionKind::Microphone;
    case EnginePermission::Camera:
      return fw::PermissionKind::Camera;
    case EnginePermission::Geolocation:
      return fw::PermissionKind::Geolocation;
    case EnginePermission::Notifications:
      return fw::PermissionKind::Notifications;
    case EnginePermission::OtherSensors:
      return fw::PermissionKind::OtherSensors;
    case EnginePermission::ClipboardRead:
      return fw::PermissionKind::ClipboardRead;
    case EnginePermission::MultipleAutomaticDownloads:
      return fw::PermissionKind::MultipleDownloads;
    case EnginePermission::LocalFonts:
      return fw::PermissionKind::LocalFonts;
    case EnginePermission::WindowManagement:
      return fw::PermissionKind::WindowManagement;
    default:
      return fw::PermissionKind::Unknown;
  }
}

inline EnginePermissionState permission_state(fw::PermissionResponse response) {
  switch (response) {
    case fw::PermissionResponse::Allow:
      return EnginePermissionState::Allow;
    case fw::PermissionResponse::Deny:
      return EnginePermissionState::Deny;
    case fw::PermissionResponse::Default:
      break;
  }
  return EnginePermissionState::Default;
}

// The engine's events, raised on the framework's hooks and answered in the engine's terms.

// NavigationStarting: whether to cancel it.
inline bool cancel_navigation(fw::PlatformEvents& events, fw::WindowId window,
                              const std::string& uri) {
  return !events.navigation(window, uri);
}

// ContentLoading starts a page load and NavigationCompleted finishes it, both at the address
// of the document the web view shows.
inline void content_loading(fw::PlatformEvents& events, fw::WindowId window,
                            const std::string& source) {
  events.page_load(window, source, fw::PageLoadEvent::Started);
}

inline void navigation_completed(fw::PlatformEvents& events, fw::WindowId window,
                                 const std::string& source) {
  events.page_load(window, source, fw::PageLoadEvent::Finished);
}

// The engine reports a navigation it cancelled on the hook's word as completed, too; that is no
// page load, so the cancelled ones are remembered until their completion arrives.
class RefusedNavigations {
 public:
  void refused(std::uint64_t navigation) {
    // A completion that never comes must not make the list grow for ever.
    if (ids_.size() == LIMIT) ids_.erase(ids_.begin());
    ids_.push_back(navigation);
  }
  // Whether the completion of `navigation` finishes a page load.
  bool finishes_load(std::uint64_t navigation) {
    auto it = std::find(ids_.begin(), ids_.end(), navigation);
    if (it == ids_.end()) return true;
    ids_.erase(it);
    return false;
  }

 private:
  static constexpr std::size_t LIMIT = 64;
  std::vector<std::uint64_t> ids_;
};

// PermissionRequested: the state to put on the request.
inline EnginePermissionState permission_requested(fw::PlatformEvents& events, fw::WindowId window,
                                                  std::int32_t engine_kind) {
  return permission_state(events.permission(window, permission_kind(engine_kind)));
}

}  // namespace pv::windows::webview2
