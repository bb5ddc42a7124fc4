// Threads and the process on Windows.

#include "platform/framework/app.hpp"

#include <windows.h>
#include <process.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace pv::fw {
namespace {

std::wstring utf16(std::string_view text) {
  std::wstring out;
  if (text.empty()) return out;
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (n <= 0) return out;
  out.resize(static_cast<std::size_t>(n));
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), n);
  return out;
}

// Thread names exist from Windows 10 1607 on: looked up, and left out where missing.
void name_this_thread(const std::string& name) {
  using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto fn = reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (fn != nullptr) fn(GetCurrentThread(), utf16(name).c_str());
}

struct ThreadStart {
  std::function<void()> body;
  std::optional<std::string> name;
  std::shared_ptr<std::atomic<bool>> failed;
};

unsigned __stdcall thread_main(void* raw) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  if (start->name) name_this_thread(*start->name);
  try {
    start->body();
  } catch (...) {
    start->failed->store(true);
  }
  return 0;
}

std::string last_error_text(DWORD code) {
  return "Windows error " + std::to_string(code);
}

}  // namespace

struct Thread::Native {
  HANDLE handle = nullptr;
  bool joined = false;
  std::shared_ptr<std::atomic<bool>> failed;
};

Thread::~Thread() {
  if (native_ && !native_->joined) CloseHandle(native_->handle);  // the thread runs on, detached
}

Result<Thread> spawn_thread(std::function<void()> body, ThreadOptions options) {
  if (options.stack_size && *options.stack_size > UINT_MAX) return fail("stack size too large");
  auto failed = std::make_shared<std::atomic<bool>>(false);
  auto* start = new ThreadStart{std::move(body), std::move(options.name), failed};
  // The size is the stack's reservation, as a POSIX stack size is, not its first commit.
  const auto stack = static_cast<unsigned>(options.stack_size.value_or(0));
  const std::uintptr_t handle = _beginthreadex(nullptr, stack, thread_main, start,
                                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) {
    const DWORD code = GetLastError();
    delete start;
    return fail(last_error_text(code));
  }
  Thread thread;
  thread.native_ = std::make_unique<Thread::Native>();
  thread.native_->handle = reinterpret_cast<HANDLE>(handle);
  thread.native_->failed = failed;
  return thread;
}

Status join_thread(Thread& thread) {
  if (!thread.native_ || thread.native_->joined) return fail("no thread to join");
  if (WaitForSingleObject(thread.native_->handle, INFINITE) != WAIT_OBJECT_0)
    return fail(last_error_text(GetLastError()));
  CloseHandle(thread.native_->handle);
  thread.native_->joined = true;
  if (thread.native_->failed->load()) return fail("the thread ended abnormally");
  return {};
}

void print_error(std::string_view text) {
  // A GUI program has no console of its own: its standard error when one was handed to it (a
  // pipe or file), else the console of the program that started it, if any.
  std::string line(text);
  line += '\n';
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  static const bool attached = (err == nullptr || err == INVALID_HANDLE_VALUE) &&
                               AttachConsole(ATTACH_PARENT_PROCESS);
  if ((err == nullptr || err == INVALID_HANDLE_VALUE) && attached)
    err = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, 0, nullptr);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (GetConsoleMode(err, &mode)) {
    // A console shows UTF-16; its code page may not be UTF-8.
    const std::wstring wide = utf16(line);
    DWORD written = 0;
    WriteConsoleW(err, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  } else {
    std::fflush(stderr);  // keeps the order with anything the C library buffered
    DWORD written = 0;
    WriteFile(err, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }
}

void exit_process(int code) {
  std::fflush(nullptr);
  // Other threads (the cursor loop, the guard's) run on. ExitProcess would stop them wherever
  // they are and then run the runtime's detach handlers, which can wait for good on a lock a
  // stopped thread held (a later launch was seen hanging there under wine); end at once, as
  // _exit does on Linux.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));  // not reached
}

}  // namespace pv::fw
