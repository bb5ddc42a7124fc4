// The WebView2 engine on wine, where no runtime is installed: creation fails with the error that
// names the engine and leaves the window to its owner; a registered runtime that cannot load is
// no engine either; the registry is read as the runtime search expects.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/framework/event_loop.hpp"
#include "platform/windows/web_engine.hpp"
#include "platform/windows/webview2/runtime.hpp"

namespace pv::test {
namespace {

namespace wv = windows::webview2;

// Counts every event the engine raises; here there must be none.
class CountingEvents final : public fw::PlatformEvents {
 public:
  int calls = 0;
  void window_event(fw::WindowId, const fw::WindowEvent&) override { ++calls; }
  bool navigation(fw::WindowId, const std::string&) override { return ++calls, true; }
  void page_load(fw::WindowId, const std::string&, fw::PageLoadEvent) override { ++calls; }
  fw::PermissionResponse permission(fw::WindowId, fw::PermissionKind) override {
    ++calls;
    return fw::PermissionResponse::Default;
  }
  void page_call(fw::WindowId, fw::PageCall, std::function<void(fw::PageReply)>) override {
    ++calls;
  }
  std::optional<Asset> local_request(const std::string&) override {
    ++calls;
    return std::nullopt;
  }
  void tray_event(const fw::TrayIconEvent&) override { ++calls; }
  void menu_event(const std::string&) override { ++calls; }
};

bool runtime_installed() {
  wv::MachineInstallView machine;
  return wv::find_runtime(machine).has_value();
}

TEST(WebView2Engine, WithoutARuntimeCreationFailsNamingTheEngine) {
  if (runtime_installed()) GTEST_SKIP() << "a WebView2 runtime is installed on this machine";
  HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 320, 200, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);

  fw::EventLoop loop;
  CountingEvents events;
  auto engine = windows::make_webview2_engine();
  engine->attach(events, loop);
  fw::NativeWindowSpec desc;
  desc.label = "main";
  desc.url = "http://pinvale.localhost/";
  desc.engine_arguments = {"--autoplay-policy=no-user-gesture-required"};
  auto view = engine->create(1, reinterpret_cast<std::uintptr_t>(window), desc);
  ASSERT_FALSE(view.has_value());
  EXPECT_EQ(view.error().message, wv::ENGINE_MISSING);
  // A second window finds the engine missing the same way.
  EXPECT_FALSE(engine->create(2, reinterpret_cast<std::uintptr_t>(window), desc).has_value());

  EXPECT_TRUE(IsWindow(window));
  EXPECT_EQ(GetWindow(window, GW_CHILD), nullptr);  // nothing of the engine left inside
  EXPECT_EQ(events.calls, 0);
  DestroyWindow(window);
}

// A machine whose registry names one installation, in a real folder of this test's.
class OneInstallation final : public wv::InstallView {
 public:
  explicit OneInstallation(std::wstring folder) : folder_(std::move(folder)) {}
  std::optional<std::wstring> registry_string(wv::RegistryRoot root, const std::wstring& key,
                                              const std::wstring& value) override {
    if (root != wv::RegistryRoot::User || value != L"EBWebView" ||
        key.find(L"ClientState") == std::wstring::npos) {
      return std::nullopt;
    }
    return folder_;
  }
  bool file_exists(const std::wstring& path) override { return machine_.file_exists(path); }

 private:
  std::wstring folder_;
  wv::MachineInstallView machine_;
};

class TempFolder {
 public:
  TempFolder() {
    wchar_t base[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, base);
    path_ =
        std::filesystem::path(base) / (L"pv-webview2-" + std::to_wstring(GetCurrentProcessId()) +
                                       L"-" + std::to_wstring(GetTickCount64()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(WebView2Runtime, AnInstallationThatCannotLoadIsNoEngine) {
  TempFolder temp;
  const auto version_folder = temp.path() / L"120.0.2210.91";
  const auto library = version_folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
  std::filesystem::create_directories(library.parent_path());

  wchar_t system[MAX_PATH] = {};
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  const std::map<std::string, std::filesystem::path> cases = {
      {"not a library", {}},
      {"a library without the engine's entry", std::filesystem::path(system) / L"version.dll"},
  };
  for (const auto& [what, source] : cases) {
    std::error_code ignored;
    std::filesystem::remove(library, ignored);
    if (source.empty()) {
      std::ofstream(library) << "not a library";
    } else {
      ASSERT_TRUE(std::filesystem::copy_file(source, library)) << what;
    }
    OneInstallation machine(version_folder.wstring());
    ASSERT_TRUE(wv::find_runtime(machine).has_value()) << what;  // found, registered and present
    auto engine = wv::load_engine(machine);
    ASSERT_FALSE(engine.has_value()) << what;
    EXPECT_EQ(engine.error().message, wv::ENGINE_MISSING) << what;
  }
}

TEST(WebView2Runtime, ReadsRegistryTextsOnly) {
  const std::wstring key =
      L"Software\\PinvaleWebView2Test-" + std::to_wstring(GetCurrentProcessId());
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &handle, nullptr),
            ERROR_SUCCESS);
  auto set_text = [&](const wchar_t* name, const std::wstring& text) {
    RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  };
  set_text(L"location", L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application");
  set_text(L"empty", L"");
  const DWORD number = 120;
  RegSetValueExW(handle, L"pv", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                 sizeof number);
  RegCloseKey(handle);

  wv::MachineInstallView machine;
  EXPECT_EQ(machine.registry_string(wv::RegistryRoot::User, key, L"location"),
            L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application");
  EXPECT_EQ(machine.registry_string(wv::RegistryRoot::User, key, L"empty"), L"");
  EXPECT_EQ(machine.registry_string(wv::RegistryRoot::User, key, L"pv"), std::nullopt);
  EXPECT_EQ(machine.registry_string(wv::RegistryRoot::User, key, L"missing"), std::nullopt);
  EXPECT_EQ(machine.registry_string(wv::RegistryRoot::Machine32, key, L"location"), std::nullopt);
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
}

}  // namespace
}  // namespace pv::test
