// The settings file through the Windows file functions: UTF-16 paths, the sharing mode of the
// read, a replace that fails keeping the old text, and temporaries of ended writers removed.

#include "config.hpp"
#include "platform/framework/files.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace pv::test {
namespace {

namespace fs = std::filesystem;

// A fresh folder with a name outside every ANSI code page: a narrow path could not name it.
class SettingsFileTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              (L"pv-\uC124\uC815-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(counter_++));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  fs::path file() const { return folder_ / L"config.json"; }
  std::vector<std::wstring> others() const {
    std::vector<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(folder_))
      if (entry.path().filename() != L"config.json") names.push_back(entry.path().filename());
    return names;
  }
  static std::string read(const fs::path& path) {
    std::string text;
    EXPECT_TRUE(fw::read_file(path, text));
    return text;
  }

  fs::path folder_;
  static inline int counter_ = 0;
};

TEST_F(SettingsFileTest, RoundTripsThroughAUnicodeFolder) {
  Config config;
  config.bar = "left";
  config.autostart = false;
  config.lang = "\xED\x95\x9C";  // a Korean syllable, UTF-8
  const fs::path nested = folder_ / L"\uC704\uC82F" / L"config.json";
  ASSERT_TRUE(write_config_file(nested, config_text(config)));
  EXPECT_TRUE(fs::exists(nested)) << "the folder was made from the UTF-16 name";
  EXPECT_EQ(load_config(nested), config);
  ASSERT_TRUE(write_config_file(nested, config_text(Config{})));
  EXPECT_EQ(load_config(nested), Config{}) << "a second save replaces the first";
}

// A reader holding the file with the same sharing mode, as another widget process would,
// neither stops our read nor is stopped by it.
TEST_F(SettingsFileTest, ReadSharesTheFileForReadingWritingAndDeleting) {
  ASSERT_TRUE(write_config_file(file(), "{\"bar\": \"left\"}"));
  HANDLE other = CreateFileW(file().c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(read(file()), "{\"bar\": \"left\"}");
  CloseHandle(other);

  // A writer that shares nothing keeps every reader out: the file reads as unreadable.
  HANDLE exclusive = CreateFileW(file().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  std::string text;
  EXPECT_FALSE(fw::read_file(file(), text));
  Config expected;
  expected.moved = true;
  EXPECT_EQ(load_config(file()), expected) << "unreadable: the defaults, with moved";
  CloseHandle(exclusive);
}

// Another process holding the file open without sharing: the move over it fails. (A read-only
// file fails the same way on Windows; wine replaces it regardless.)
TEST_F(SettingsFileTest, AReplaceThatFailsOnALockedFileKeepsTheOldTextAndNoTemporary) {
  const std::string old_text = config_text(Config{});
  ASSERT_TRUE(write_config_file(file(), old_text));
  HANDLE held = CreateFileW(file().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  Config next;
  next.bar = "right";
  EXPECT_FALSE(write_config_file(file(), config_text(next)));
  CloseHandle(held);
  EXPECT_EQ(read(file()), old_text);
  EXPECT_TRUE(others().empty());
  EXPECT_EQ(load_config(file()), Config{});
}

// A process of our own to own a temporary: the hidden desktop keeper built beside this program.
PROCESS_INFORMATION start_helper() {
  wchar_t own[MAX_PATH];
  GetModuleFileNameW(nullptr, own, MAX_PATH);
  std::wstring command = (fs::path(own).parent_path() / L"desktop_keeper.exe").wstring();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  EXPECT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &si, &pi));
  return pi;
}

void stop_helper(const PROCESS_INFORMATION& pi) {
  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

TEST_F(SettingsFileTest, SavingRemovesTemporariesOfEndedWritersOnly) {
  const PROCESS_INFORMATION ended = start_helper();
  stop_helper(ended);
  const PROCESS_INFORMATION running = start_helper();
  auto temporary = [&](DWORD pid, int n) {
    const fs::path path = folder_ / (L"config.json.tmp-" + std::to_wstring(pid) + L"-" +
                                     std::to_wstring(n));
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    return path.filename().wstring();
  };
  temporary(ended.dwProcessId, 3);
  const std::wstring live = temporary(running.dwProcessId, 0);
  const std::wstring foreign = L"config.json.tmp-x";
  CloseHandle(CreateFileW((folder_ / foreign).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  // One of our own id from an earlier life: its name is skipped, never a failure.
  temporary(GetCurrentProcessId(), 0);

  ASSERT_TRUE(write_config_file(file(), config_text(Config{})));
  std::vector<std::wstring> left = others();
  std::sort(left.begin(), left.end());
  std::vector<std::wstring> expected = {
      L"config.json.tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-0", live, foreign};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  stop_helper(running);
}

}  // namespace
}  // namespace pv::test
