// The single-instance guard on Windows. A named mutex decides who serves: the launch that holds
// it serves for its whole life (its main thread never releases it, and a dead holder's mutex is
// taken over as abandoned). Every other launch connects to the holder's named pipe, writes one
// message with its command line and working folder, and waits for the one-byte answer. Both
// sides have deadlines, each connection is served on a thread of its own, and only this user can
// open the pipe (its access list names the user alone; the peer's token is checked as well).

#include "platform/framework/single_instance_windows.hpp"

// <windows.h> first: the other Windows headers build on it.
// clang-format off
#include <windows.h>
#include <sddl.h>
#include <shellapi.h>
// clang-format on

#include <atomic>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/framework/app_core.hpp"
#include "platform/framework/launch_message.hpp"
#include "platform/framework/utf16.hpp"

namespace pv::fw {
namespace {

using Clock = std::chrono::steady_clock;

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The user SID of a process's token, as a copy.
std::optional<std::vector<BYTE>> process_user(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
  Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  std::vector<BYTE> buffer(size);
  if (!GetTokenInformation(raw, TokenUser, buffer.data(), size, &size)) return std::nullopt;
  auto* user = reinterpret_cast<TOKEN_USER*>(buffer.data());
  const DWORD length = GetLengthSid(user->User.Sid);
  auto* bytes = static_cast<BYTE*>(user->User.Sid);
  return std::vector<BYTE>(bytes, bytes + length);
}

const std::optional<std::vector<BYTE>>& own_user() {
  static const auto user = process_user(GetCurrentProcess());
  return user;
}

bool same_user(DWORD process_id) {
  const auto& ours = own_user();
  if (!ours || process_id == 0) return false;
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) return false;
  auto theirs = process_user(process.get());
  return theirs && EqualSid(theirs->data(), const_cast<BYTE*>(ours->data()));
}

std::optional<std::wstring> own_sid_text() {
  const auto& user = own_user();
  if (!user) return std::nullopt;
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(const_cast<BYTE*>(user->data()), &text)) return std::nullopt;
  std::wstring result(text);
  LocalFree(text);
  return result;
}

// Waits for an overlapped transfer until the deadline; on time-out the transfer is cancelled.
// ERROR_MORE_DATA (part of a longer message) counts as a transfer that went through.
bool finish(HANDLE pipe, OVERLAPPED& overlapped, BOOL started, Clock::time_point deadline,
            DWORD& transferred, bool& more) {
  more = false;
  if (!started) {
    const DWORD error = GetLastError();
    if (error == ERROR_MORE_DATA) {
      more = true;
    } else if (error != ERROR_IO_PENDING) {
      return false;
    }
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  const DWORD wait = left.count() <= 0 ? 0 : static_cast<DWORD>(left.count());
  if (WaitForSingleObject(overlapped.hEvent, wait) != WAIT_OBJECT_0) {
    CancelIoEx(pipe, &overlapped);
    GetOverlappedResult(pipe, &overlapped, &transferred, TRUE);
    return false;
  }
  if (GetOverlappedResult(pipe, &overlapped, &transferred, FALSE)) return true;
  more = GetLastError() == ERROR_MORE_DATA;
  return more;
}

class Overlapped {
 public:
  Overlapped() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  bool ok() const { return event_ != nullptr; }
  OVERLAPPED& reset() {
    overlapped_ = {};
    ResetEvent(event_.get());
    overlapped_.hEvent = event_.get();
    return overlapped_;
  }

 private:
  Handle event_;
  OVERLAPPED overlapped_{};
};

bool write_within(HANDLE pipe, std::string_view data, Clock::time_point deadline) {
  Overlapped io;
  if (!io.ok()) return false;
  OVERLAPPED& overlapped = io.reset();
  DWORD written = 0;
  bool more = false;
  const BOOL started =
      WriteFile(pipe, data.data(), static_cast<DWORD>(data.size()), nullptr, &overlapped);
  return finish(pipe, overlapped, started, deadline, written, more) && written == data.size();
}

// One whole message, or nothing on time-out, error or a message over `limit`.
std::optional<std::string> read_message_within(HANDLE pipe, std::size_t limit,
                                               Clock::time_point deadline) {
  Overlapped io;
  if (!io.ok()) return std::nullopt;
  std::string message;
  char buffer[4096];
  for (;;) {
    OVERLAPPED& overlapped = io.reset();
    DWORD got = 0;
    bool more = false;
    const BOOL started = ReadFile(pipe, buffer, sizeof buffer, nullptr, &overlapped);
    if (!finish(pipe, overlapped, started, deadline, got, more)) return std::nullopt;
    message.append(buffer, got);
    if (message.size() > limit) return std::nullopt;
    if (!more) return message;
  }
}

// Waits until the peer has closed its end (its reads are done), or the deadline.
void wait_for_hang_up(HANDLE pipe, Clock::time_point deadline) {
  Overlapped io;
  if (!io.ok()) return;
  char byte = 0;
  for (;;) {
    OVERLAPPED& overlapped = io.reset();
    DWORD got = 0;
    bool more = false;
    const BOOL started = ReadFile(pipe, &byte, 1, nullptr, &overlapped);
    if (!finish(pipe, overlapped, started, deadline, got, more)) return;
  }
}

std::vector<std::string> own_arguments() {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) return args;
  for (int i = 0; i < count; ++i) args.push_back(to_utf8_lossy(argv[i]));
  LocalFree(argv);
  return args;
}

std::string working_folder() {
  const DWORD length = GetCurrentDirectoryW(0, nullptr);
  if (length == 0) return {};
  std::wstring folder(length, L'\0');
  const DWORD written = GetCurrentDirectoryW(length, folder.data());
  folder.resize(written < length ? written : 0);
  return to_utf8_lossy(folder);
}

bool allow_foreground(unsigned long process_id) {
  return AllowSetForegroundWindow(process_id) != FALSE;
}
std::atomic<ForegroundGrant> foreground_grant{&allow_foreground};

enum class HandOver { Done, NoListener, Unanswered };

HandOver hand_over_to_running(const std::wstring& pipe_name, Clock::time_point deadline) {
  // Identification only: the running instance may check who we are, not act as us.
  Handle pipe(
      CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (pipe.get() == INVALID_HANDLE_VALUE) {
    pipe.release();
    // Every instance busy: wait a little for one, then let the caller try again.
    if (GetLastError() == ERROR_PIPE_BUSY) WaitNamedPipeW(pipe_name.c_str(), 50);
    return HandOver::NoListener;
  }
  DWORD mode = PIPE_READMODE_MESSAGE;
  ULONG server = 0;
  if (!SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr) ||
      !GetNamedPipeServerProcessId(pipe.get(), &server) || !same_user(server)) {
    return HandOver::NoListener;
  }
  // Dropped when it fails: this launch may not own the foreground right itself.
  (void)foreground_grant.load()(server);
  const std::string text = encode_launch({own_arguments(), working_folder()});
  if (!write_within(pipe.get(), text, deadline)) {
    return Clock::now() >= deadline ? HandOver::Unanswered : HandOver::NoListener;
  }
  auto answer = read_message_within(pipe.get(), 1, deadline);
  if (answer && *answer == "1") return HandOver::Done;
  return Clock::now() >= deadline ? HandOver::Unanswered : HandOver::NoListener;
}

// An access list that lets this user alone open the pipe.
struct OwnerOnly {
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  ~OwnerOnly() {
    if (attributes.lpSecurityDescriptor != nullptr) LocalFree(attributes.lpSecurityDescriptor);
  }
};

bool make_owner_only(OwnerOnly& security) {
  auto sid = own_sid_text();
  if (!sid) return false;
  const std::wstring sddl = L"D:P(A;;GA;;;" + *sid + L")";
  return ConvertStringSecurityDescriptorToSecurityDescriptorW(
             sddl.c_str(), SDDL_REVISION_1, &security.attributes.lpSecurityDescriptor, nullptr) !=
         FALSE;
}

HANDLE create_pipe_instance(const std::wstring& name, OwnerOnly& security, bool first) {
  return CreateNamedPipeW(
      name.c_str(),
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      PIPE_UNLIMITED_INSTANCES, 16, 4096, 0, &security.attributes);
}

// One connection: its message within the deadline, then the answer, then the hang-up.
void answer(Handle pipe, const std::weak_ptr<AppCore>& weak, const SecondLaunchHandler& on_launch) {
  const auto deadline = Clock::now() + CONNECTION_DEADLINE;
  ULONG client = 0;
  if (!GetNamedPipeClientProcessId(pipe.get(), &client) || !same_user(client)) return;
  auto text = read_message_within(pipe.get(), MAX_LAUNCH_MESSAGE, deadline);
  if (!text) return;
  auto launch = decode_launch(*text);
  auto core = weak.lock();
  if (!launch || !core) return;
  if (on_launch) {
    core->loop->post([core, on_launch, launch = std::move(*launch)] {
      App handle(core);
      on_launch(handle, launch.args, launch.cwd);
    });
  }
  if (write_within(pipe.get(), "1", deadline)) wait_for_hang_up(pipe.get(), deadline);
}

class SingleInstanceGuard final : public Plugin {
 public:
  SecondLaunchHandler handler;

  Status initialize(App& app) override {
    const auto names = instance_names(app.context().app_identifier);
    if (!names) return fail("cannot read this user's identity for the single-instance guard");
    // Kept open for the life of the process: whoever holds it serves.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, names->mutex.c_str());
    if (mutex == nullptr) return fail("cannot open the single-instance lock");

    const auto deadline = Clock::now() + HAND_OVER_DEADLINE;
    bool reached = false;
    for (;;) {
      const DWORD taken = WaitForSingleObject(mutex, 0);
      if (taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED) {
        if (serve(app, names->pipe)) return {};
        return fail("cannot set up the single-instance guard's pipe");
      }
      if (taken != WAIT_TIMEOUT) return fail("cannot take the single-instance lock");
      switch (hand_over_to_running(names->pipe, deadline)) {
        case HandOver::Done:
          exit_process(0);
        case HandOver::Unanswered:
          reached = true;
          break;
        case HandOver::NoListener:
          break;
      }
      if (Clock::now() >= deadline) {
        return fail(reached ? "the running instance did not take this launch's arguments in time"
                            : "the running instance did not start listening in time");
      }
      std::this_thread::sleep_for(RETRY_PAUSE);
    }
  }

 private:
  bool serve(App& app, const std::wstring& name) {
    auto security = std::make_shared<OwnerOnly>();
    if (!make_owner_only(*security)) return false;
    // The first instance of the name is ours, or another process squats on it: then fail.
    Handle first(create_pipe_instance(name, *security, true));
    if (first.get() == INVALID_HANDLE_VALUE) {
      first.release();
      return false;
    }
    std::weak_ptr<AppCore> weak = app.shared();
    auto on_launch = handler;
    std::thread([name, security, weak, on_launch, first = std::move(first)]() mutable {
      Overlapped io;
      if (!io.ok()) return;
      Handle next = std::move(first);
      for (;;) {
        if (!next) {
          next.reset(create_pipe_instance(name, *security, false));
          if (next.get() == INVALID_HANDLE_VALUE) {
            next.release();
            std::this_thread::sleep_for(RETRY_PAUSE);  // out of resources for now
            continue;
          }
        }
        OVERLAPPED& overlapped = io.reset();
        if (!ConnectNamedPipe(next.get(), &overlapped)) {
          const DWORD error = GetLastError();
          DWORD unused = 0;
          if (error == ERROR_IO_PENDING) {
            if (!GetOverlappedResult(next.get(), &overlapped, &unused, TRUE)) {
              next.reset();
              continue;
            }
          } else if (error != ERROR_PIPE_CONNECTED) {
            next.reset();  // the client left already
            continue;
          }
        }
        try {
          std::thread(answer, std::move(next), weak, on_launch).detach();
        } catch (const std::system_error&) {
          // No thread for it: the launch sees the end and tries again.
        }
        next.reset();
      }
    }).detach();
    return true;
  }
};

}  // namespace

std::optional<InstanceNames> instance_names(std::string_view app_identifier) {
  auto sid = own_sid_text();
  auto id = to_utf16(app_identifier);
  DWORD session = 0;
  if (!sid || !id || !ProcessIdToSessionId(GetCurrentProcessId(), &session)) return std::nullopt;
  // A backslash would open a namespace in a kernel object name.
  for (auto& c : *id) {
    if (c == L'\\') c = L'_';
  }
  const std::wstring base = *id + L"." + *sid;
  return InstanceNames{L"Local\\" + base + L".instance",
                       L"\\\\.\\pipe\\" + base + L"." + std::to_wstring(session) + L".instance"};
}

std::unique_ptr<Plugin> single_instance_guard() {
  return std::make_unique<SingleInstanceGuard>();
}

void set_foreground_grant(ForegroundGrant grant) {
  foreground_grant.store(grant);
}

void set_second_instance_handler(Plugin& guard, SecondLaunchHandler handler) {
  if (auto* single = dynamic_cast<SingleInstanceGuard*>(&guard)) {
    single->handler = std::move(handler);
  }
}

}  // namespace pv::fw
