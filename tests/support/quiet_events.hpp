#pragma once
// Platform events that take no decisions: every navigation goes, nothing else happens. Tests
// that record some events derive from it and override those.

#include <functional>
#include <optional>
#include <string>

#include "platform/framework/platform.hpp"

namespace pv::test {

class QuietEvents : public fw::PlatformEvents {
 public:
  void window_event(fw::WindowId, const fw::WindowEvent&) override {}
  bool navigation(fw::WindowId, const std::string&) override { return true; }
  void page_load(fw::WindowId, const std::string&, fw::PageLoadEvent) override {}
  fw::PermissionResponse permission(fw::WindowId, fw::PermissionKind) override {
    return fw::PermissionResponse::Default;
  }
  void page_call(fw::WindowId, fw::PageCall, std::function<void(fw::PageReply)>) override {}
  std::optional<Asset> local_request(const std::string&) override { return std::nullopt; }
  void tray_event(const fw::TrayIconEvent&) override {}
  void menu_event(const std::string&) override {}
};

}  // namespace pv::test
