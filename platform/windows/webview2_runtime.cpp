// Finding and loading the engine. Runs on the main thread, once per process.

#include <string>
#include <vector>

#include "platform/windows/webview2/runtime.hpp"

namespace pv::windows::webview2 {

std::optional<std::wstring> MachineInstallView::registry_string(RegistryRoot root,
                                                                const std::wstring& key,
                                                                const std::wstring& value) {
  HKEY hive = root == RegistryRoot::User ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  DWORD flags = RRF_RT_REG_SZ;
  if (root == RegistryRoot::Machine32) flags |= RRF_SUBKEY_WOW6432KEY;
  if (root == RegistryRoot::Machine64) flags |= RRF_SUBKEY_WOW6464KEY;
  DWORD size = 0;
  if (RegGetValueW(hive, key.c_str(), value.c_str(), flags, nullptr, nullptr, &size) !=
          ERROR_SUCCESS ||
      size < sizeof(wchar_t)) {
    return std::nullopt;
  }
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(hive, key.c_str(), value.c_str(), flags, nullptr, text.data(), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  text.resize(size / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

bool MachineInstallView::file_exists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

std::wstring program_folder() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      std::wstring path(buffer.data(), length);
      auto cut = path.find_last_of(L"\\/");
      return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
    }
    buffer.resize(buffer.size() * 2);
  }
}

// The library's own folder first when it loads its dependencies, never the program's or the
// working folder.
HMODULE load_library(const std::wstring& path) {
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

template <class F>
F export_of(HMODULE library, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

}  // namespace

fw::Result<StartEnvironment> load_engine(InstallView& view) {
  // A loader beside the program knows the runtime's current rules better than we do.
  if (const std::wstring folder = program_folder(); !folder.empty()) {
    const std::wstring loader = folder + L"\\WebView2Loader.dll";
    if (view.file_exists(loader)) {
      if (HMODULE library = load_library(loader)) {
        if (auto create = export_of<LoaderCreateEnvironment>(library, LOADER_CREATE_EXPORT)) {
          return StartEnvironment(
              [create](LPCWSTR data, EnvironmentOptions* options, EnvironmentCreated* handler) {
                return create(nullptr, data, options, handler);
              });
        }
        FreeLibrary(library);
      }
    }
  }
  auto runtime = find_runtime(view);
  if (!runtime) return fw::fail(std::string(ENGINE_MISSING));
  HMODULE library = load_library(runtime->client_library);
  if (library == nullptr) return fw::fail(std::string(ENGINE_MISSING));
  auto create = export_of<ClientCreateEnvironment>(library, CLIENT_CREATE_EXPORT);
  if (create == nullptr) {
    FreeLibrary(library);
    return fw::fail(std::string(ENGINE_MISSING));
  }
  return StartEnvironment(
      [create](LPCWSTR data, EnvironmentOptions* options, EnvironmentCreated* handler) {
        return create(true, RUNTIME_KIND_INSTALLED, data, reinterpret_cast<IUnknown*>(options),
                      handler);
      });
}

}  // namespace pv::windows::webview2
