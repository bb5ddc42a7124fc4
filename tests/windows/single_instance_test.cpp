// The Windows single-instance guard between real processes on wine: a probe program that has
// nothing but the guard serves, later launches hand over or fail, and the test itself plays the
// clients and servers that misbehave.

// <windows.h> first: the other Windows headers build on it.
// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/framework/single_instance_windows.hpp"
#include "platform/windows/shell.hpp"

namespace pv {
namespace {

using namespace std::chrono_literals;

std::filesystem::path own_folder() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(std::wstring(path, length)).parent_path();
}

class Process {
 public:
  Process(const std::vector<std::wstring>& args, const std::filesystem::path& folder,
          const std::filesystem::path& errors) {
    const auto program = own_folder() / "instance_probe.exe";
    std::wstring command = windows::quote_argument(program.wstring());
    for (const auto& arg : args) command += L" " + windows::quote_argument(arg);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE err = CreateFileW(errors.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, OPEN_ALWAYS, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = err;
    startup.hStdOutput = err;
    PROCESS_INFORMATION info{};
    started_ = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                              folder.c_str(), &startup, &info) != FALSE;
    CloseHandle(err);
    if (started_) {
      CloseHandle(info.hThread);
      process_ = info.hProcess;
      id_ = info.dwProcessId;
    }
  }
  ~Process() {
    if (process_ == nullptr) return;
    if (!wait(0ms)) TerminateProcess(process_, 9);
    CloseHandle(process_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return started_; }
  DWORD id() const { return id_; }
  // The exit code once it has ended within `limit`.
  std::optional<DWORD> wait(std::chrono::milliseconds limit) {
    if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
  }

 private:
  HANDLE process_ = nullptr;
  DWORD id_ = 0;
  bool started_ = false;
};

class SingleInstance : public testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    id_ = "test.pinvale.instance." + std::to_string(GetCurrentProcessId()) + "." +
          std::to_string(++counter);
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder_ = std::filesystem::path(temp) / std::filesystem::path(id_);
    std::filesystem::create_directories(folder_ / "elsewhere");
    log_ = folder_ / "log.txt";
    errors_ = folder_ / "errors.txt";
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::unique_ptr<Process> launch(std::vector<std::wstring> extra = {},
                                  std::optional<std::filesystem::path> cwd = std::nullopt) {
    std::vector<std::wstring> args{std::wstring(id_.begin(), id_.end()), log_.wstring()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto process = std::make_unique<Process>(args, cwd.value_or(folder_), errors_);
    EXPECT_TRUE(process->started());
    return process;
  }

  std::vector<std::string> lines(const std::filesystem::path& file) const {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::vector<std::string> log() const { return lines(log_); }

  // Waits until the log holds `count` lines.
  bool log_reaches(std::size_t count, std::chrono::seconds limit = 30s) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (log().size() >= count) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::unique_ptr<Process> serving() {
    auto first = launch();
    EXPECT_TRUE(log_reaches(1));
    EXPECT_EQ(log(), std::vector<std::string>{"serving"});
    return first;
  }

  std::wstring pipe_name() const { return fw::instance_names(id_)->pipe; }

  // Like a launch, waits while every instance of the pipe is busy: the server makes the next one
  // only after it has handed the last one to its answering thread.
  HANDLE connect() const {
    const std::wstring name = pipe_name();
    const auto end = std::chrono::steady_clock::now() + 10s;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (;;) {
      pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
      if (pipe != INVALID_HANDLE_VALUE || std::chrono::steady_clock::now() >= end) break;
      if (GetLastError() != ERROR_PIPE_BUSY || !WaitNamedPipeW(name.c_str(), 100)) {
        std::this_thread::sleep_for(10ms);
      }
    }
    if (pipe == INVALID_HANDLE_VALUE) return nullptr;
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
    return pipe;
  }

  // Sends one message as a launch would and returns the answer ("" when there is none).
  std::string exchange(const std::string& message) const {
    HANDLE pipe = connect();
    if (pipe == nullptr) return "no pipe";
    DWORD count = 0;
    WriteFile(pipe, message.data(), static_cast<DWORD>(message.size()), &count, nullptr);
    char answer[8] = {};
    std::string got;
    if (ReadFile(pipe, answer, sizeof answer, &count, nullptr)) got.assign(answer, count);
    CloseHandle(pipe);
    return got;
  }

  std::string id_;
  std::filesystem::path folder_, log_, errors_;
};

TEST_F(SingleInstance, LaterLaunchHandsOverItsCommandLineAndFolderAndEndsWithZero) {
  auto first = serving();
  const auto elsewhere = folder_ / "elsewhere";
  auto second = launch({L"--edit", L"two words", L"caf\u00e9 \"q\""}, elsewhere);
  EXPECT_EQ(second->wait(30s), 0u);
  ASSERT_TRUE(log_reaches(2));
  auto message = nlohmann::json::parse(log()[1]);
  auto args = message["args"].get<std::vector<std::string>>();
  ASSERT_EQ(args.size(), 6u);  // the program, the probe's two, and ours
  EXPECT_EQ(std::vector<std::string>(args.begin() + 3, args.end()),
            (std::vector<std::string>{"--edit", "two words", "caf\xC3\xA9 \"q\""}));
  EXPECT_EQ(std::filesystem::path(message["cwd"].get<std::string>()), elsewhere);
  EXPECT_EQ(first->wait(0ms), std::nullopt) << "the running instance went away";
  // The later launch let the running instance take the foreground before it handed over.
  EXPECT_EQ(lines(log_.wstring() + L".foreground"),
            std::vector<std::string>{std::to_string(first->id())});

  auto quit = launch({L"--quit"});
  EXPECT_EQ(quit->wait(30s), 0u);
  EXPECT_EQ(first->wait(30s), 0u);
}

TEST_F(SingleInstance, OnlyThisUserMayOpenThePipe) {
  auto first = serving();
  HANDLE pipe = connect();
  ASSERT_NE(pipe, nullptr);
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &acl, nullptr, &descriptor),
            ERROR_SUCCESS);
  ASSERT_NE(acl, nullptr);
  ASSERT_EQ(acl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(acl, 0, &ace));
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  BYTE buffer[256];
  DWORD size = sizeof buffer;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer, size, &size));
  EXPECT_TRUE(EqualSid(&allowed->SidStart, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid));
  CloseHandle(token);
  LocalFree(descriptor);
  CloseHandle(pipe);
}

TEST_F(SingleInstance, MalformedAndOversizedMessagesAreRefusedWithoutEffect) {
  auto first = serving();
  nlohmann::json too_long{{"args", {std::string((1 << 20) + 1, 'x')}}, {"cwd", "C:\\"}};
  const std::string refused[] = {
      "not json",
      "",
      "{}",
      R"({"args":"--edit","cwd":"C:\\"})",
      R"({"args":["--edit",1],"cwd":"C:\\"})",
      R"({"args":["--edit"],"cwd":5})",
      R"({"args":["--edit"]})",
      R"(["--edit"])",
      too_long.dump(),
  };
  for (const auto& message : refused) {
    EXPECT_EQ(exchange(message), "") << message.substr(0, 60);
  }
  EXPECT_EQ(exchange(R"({"args":["x","--edit"],"cwd":"C:\\"})"), "1");
  ASSERT_TRUE(log_reaches(2));
  std::this_thread::sleep_for(200ms);  // anything refused but acted on would show by now
  EXPECT_EQ(log(),
            (std::vector<std::string>{"serving", R"({"args":["x","--edit"],"cwd":"C:\\"})"}));
}

TEST_F(SingleInstance, SilentClientDoesNotHoldUpALaterLaunch) {
  auto first = serving();
  HANDLE silent = connect();  // connects and says nothing
  ASSERT_NE(silent, nullptr);
  auto second = launch({L"--edit"});
  EXPECT_EQ(second->wait(30s), 0u);
  DWORD available = 0;
  EXPECT_TRUE(PeekNamedPipe(silent, nullptr, 0, nullptr, &available, nullptr))
      << "the silent connection was closed before the later launch was served";
  CloseHandle(silent);
  ASSERT_TRUE(log_reaches(2));
}

TEST_F(SingleInstance, SimultaneousLaunchesLeaveOneOwner) {
  constexpr std::size_t count = 12;
  std::vector<std::unique_ptr<Process>> launches;
  for (std::size_t i = 0; i < count; ++i) launches.push_back(launch({L"--race"}));
  // One serves and every other one is taken over.
  ASSERT_TRUE(log_reaches(count, 60s));
  const auto all = log();
  EXPECT_EQ(all.size(), count);
  EXPECT_EQ(std::count(all.begin(), all.end(), "serving"), 1);
  EXPECT_EQ(all.front(), "serving");
  // The taken-over launches end with 0; the one that serves stays.
  std::size_t ended = 0;
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (ended < count - 1 && std::chrono::steady_clock::now() < end) {
    ended = 0;
    for (auto& each : launches) {
      if (auto code = each->wait(0ms)) {
        EXPECT_EQ(*code, 0u);
        ++ended;
      }
    }
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(ended, count - 1);
}

// A running instance that holds the lock but never answers: the later launch gives up after its
// deadline, says why on stderr and ends with an error.
TEST_F(SingleInstance, UnansweredLaunchFailsAfterItsDeadline) {
  const auto names = fw::instance_names(id_);
  ASSERT_TRUE(names);
  HANDLE mutex = CreateMutexW(nullptr, TRUE, names->mutex.c_str());
  ASSERT_NE(mutex, nullptr);
  HANDLE mute =
      CreateNamedPipeW(names->pipe.c_str(), PIPE_ACCESS_DUPLEX,
                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 16, 4096, 0, nullptr);
  ASSERT_NE(mute, INVALID_HANDLE_VALUE);
  auto later = launch({L"--edit"});
  const auto code = later->wait(60s);
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0u);
  const auto errors = lines(errors_);
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.front().find("did not take"), std::string::npos) << errors.front();
  EXPECT_TRUE(log().empty());
  CloseHandle(mute);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

}  // namespace
}  // namespace pv
