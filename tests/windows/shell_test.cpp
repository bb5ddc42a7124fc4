// Addresses handed to explorer: quoted so that they arrive as one argument, refused unless they
// are web or mail addresses (or the start-up apps page), and really started on wine, whose
// explorer passes them to the browser or mailer that the registry names.

#include "platform/windows/shell.hpp"

// <windows.h> first: the other Windows headers build on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pv::windows {
namespace {

std::vector<std::wstring> split(const std::wstring& command) {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(command.c_str(), &count);
  std::vector<std::wstring> args(argv, argv + count);
  LocalFree(argv);
  return args;
}

TEST(ShellQuoting, EveryArgumentComesBackUnchanged) {
  const std::wstring cases[] = {
      L"https://example.test/",
      L"",
      L"two words",
      L"say \"hi\"",
      L"trailing\\",
      L"a\\\\b",
      L"back\\\"quote",
      L"ends \\\\",
      L"\\\\server\\share\\",
      L"\"",
      L"tab\tand\nnewline",
      L"\u00fcnic\u00f6de \u4e2d",
  };
  for (const auto& argument : cases) {
    const auto args = split(L"explorer.exe " + quote_argument(argument));
    ASSERT_EQ(args.size(), 2u) << quote_argument(argument).size();
    EXPECT_EQ(args[1], argument);
  }
}

TEST(ShellCommand, OnlyExplorerWithWebOrMailAddresses) {
  struct Case {
    std::string program;
    std::string argument;
    bool allowed;
  };
  const Case cases[] = {
      {"explorer", "https://example.test/a?b=c&d=e", true},
      {"explorer", "http://example.test/", true},
      {"explorer", "HTTPS://EXAMPLE.TEST/", true},
      {"explorer", "mailto:someone@example.test", true},
      {"explorer", "ms-settings:startupapps", true},
      {"explorer", "ms-settings:display", false},
      {"explorer", "file:///C:/Windows/System32/calc.exe", false},
      {"explorer", "C:\\Windows\\System32\\calc.exe", false},
      {"explorer", "javascript:alert(1)", false},
      {"explorer", "/select,C:\\Windows", false},
      {"explorer", "", false},
      {"explorer", "https://example.test/\r\nsecond", false},
      {"explorer", std::string("https://example.test/\xC3", 23), false},
      {"cmd", "https://example.test/", false},
      {"explorer.exe", "https://example.test/", false},
  };
  for (const auto& c : cases) {
    auto command = shell_command_line(c.program, c.argument);
    EXPECT_EQ(command.has_value(), c.allowed) << c.program << " " << c.argument;
    if (!command || !c.allowed) continue;
    const auto args = split(*command);
    ASSERT_EQ(args.size(), 2u) << c.argument;
    EXPECT_EQ(args[0], L"explorer.exe");
    EXPECT_EQ(args[1], std::wstring(c.argument.begin(), c.argument.end()));
  }
  // A refused address starts nothing and says so.
  EXPECT_FALSE(open_with_shell("explorer", "file:///C:/Windows/System32/calc.exe"));
  EXPECT_FALSE(open_with_shell("cmd", "https://example.test/"));
}

TEST(ShellCommand, ExplorerComesFromTheSystemsWindowsFolder) {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemWindowsDirectoryW(folder, MAX_PATH);
  ASSERT_GT(length, 0u);
  const auto path = explorer_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, std::wstring(folder, length) + L"\\explorer.exe");
  EXPECT_NE(GetFileAttributesW(path->c_str()), INVALID_FILE_ATTRIBUTES) << "no explorer there";
}

// wine's browser and mailer are the Unix programs that HKCU\Software\Wine\WineBrowser lists; the
// test names the build's logging script (PV_TEST_OPENER), which appends its arguments to the log
// PV_TEST_OPENED_LOG.
class ShellStart : public testing::Test {
 protected:
  void SetUp() override {
    log_ = windows_path(PV_TEST_OPENED_LOG);
    ASSERT_FALSE(log_.empty());
    std::error_code ignored;
    std::filesystem::remove(log_, ignored);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::string opener = PV_TEST_OPENER;
    const std::wstring data(opener.begin(), opener.end());
    for (const wchar_t* value : {L"Browsers", L"Mailers"}) {
      saved_.push_back(read_string(key, value));
      RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                     static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(key);
  }

  void TearDown() override {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", 0, KEY_ALL_ACCESS, &key) ==
        ERROR_SUCCESS) {
      const wchar_t* values[] = {L"Browsers", L"Mailers"};
      for (std::size_t i = 0; i < saved_.size(); ++i) {
        if (saved_[i]) {
          RegSetValueExW(key, values[i], 0, REG_SZ,
                         reinterpret_cast<const BYTE*>(saved_[i]->c_str()),
                         static_cast<DWORD>((saved_[i]->size() + 1) * sizeof(wchar_t)));
        } else {
          RegDeleteValueW(key, values[i]);
        }
      }
      RegCloseKey(key);
    }
  }

  static std::optional<std::wstring> read_string(HKEY key, const wchar_t* value) {
    wchar_t data[1024];
    DWORD size = sizeof data;
    if (RegGetValueW(key, nullptr, value, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    return std::wstring(data);
  }

  // wine's own translation of a Unix path to the Windows one.
  static std::filesystem::path windows_path(const char* unix_path) {
    using Translate = wchar_t*(CDECL*)(const char*);
    auto translate = reinterpret_cast<Translate>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (translate == nullptr) return {};
    wchar_t* path = translate(unix_path);
    if (path == nullptr) return {};
    std::filesystem::path result(path);
    HeapFree(GetProcessHeap(), 0, path);
    return result;
  }

  // The log's lines once it has `count` of them, waiting up to a limit.
  std::vector<std::string> logged(std::size_t count) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::string> lines;
    while (std::chrono::steady_clock::now() < limit) {
      lines.clear();
      std::ifstream in(log_);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return lines;
  }

  std::filesystem::path log_;
  std::vector<std::optional<std::wstring>> saved_;
};

TEST_F(ShellStart, WebAndMailAddressesReachTheBrowserAndMailer) {
  const std::string web = "https://example.test/path%20x?q=a&lang=en#top";
  const std::string mail = "mailto:someone@example.test?subject=Hello";
  ASSERT_TRUE(open_with_shell("explorer", web));
  ASSERT_TRUE(open_with_shell("explorer", mail));
  auto lines = logged(2);
  ASSERT_EQ(lines.size(), 2u);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines[0], web);
  EXPECT_EQ(lines[1], mail);
}

}  // namespace
}  // namespace pv::windows
