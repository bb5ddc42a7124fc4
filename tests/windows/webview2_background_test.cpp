// The engine's first frame: a transparent web view's engine starts with the engine's default
// background set to transparent in this process, whatever the process inherited; an opaque web
// view leaves the variable as it found it.

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "../support/quiet_events.hpp"
#include "platform/framework/event_loop.hpp"
#include "platform/windows/web_engine.hpp"
#include "platform/windows/webview2/runtime.hpp"

namespace pv::test {
namespace {

namespace wv = windows::webview2;

constexpr wchar_t kVariable[] = L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR";

std::optional<std::wstring> variable() {
  wchar_t value[64] = {};
  const DWORD length = GetEnvironmentVariableW(kVariable, value, 64);
  if (length == 0 || length >= 64) return std::nullopt;
  return std::wstring(value, length);
}

TEST(WebView2Background, ATransparentWebViewsEngineStartsWithATransparentDefaultBackground) {
  struct Case {
    bool transparent;
    const wchar_t* inherited;  // null: not set
    std::optional<std::wstring> at_start;
  };
  const Case cases[] = {
      {true, nullptr, L"00000000"},
      {true, L"FF202020", L"00000000"},  // the user's colour for other programs
      {false, L"FF202020", L"FF202020"},
      {false, nullptr, std::nullopt},
  };
  HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 320, 200, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  fw::EventLoop loop;
  QuietEvents events;
  for (const Case& c : cases) {
    SetEnvironmentVariableW(kVariable, c.inherited);
    std::optional<std::wstring> seen = L"(not started)";
    auto engine = wv::make_engine([&]() -> fw::Result<wv::StartEnvironment> {
      return wv::StartEnvironment([&](LPCWSTR, wv::EnvironmentOptions*, wv::EnvironmentCreated*) {
        seen = variable();  // what the engine reads as it starts
        return E_FAIL;
      });
    });
    engine->attach(events, loop);
    fw::NativeWindowSpec desc;
    desc.label = "main";
    desc.webview_transparent = c.transparent;
    EXPECT_FALSE(engine->create(1, reinterpret_cast<std::uintptr_t>(window), desc).has_value());
    EXPECT_EQ(seen, c.at_start) << "transparent " << c.transparent;
  }
  SetEnvironmentVariableW(kVariable, nullptr);
  DestroyWindow(window);
}

}  // namespace
}  // namespace pv::test
