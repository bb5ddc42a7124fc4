#include "platform/windows/system.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>

namespace pv::windows {
namespace {

std::optional<std::filesystem::path> known_folder(const KNOWNFOLDERID& id) {
  PWSTR raw = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(hr) && raw != nullptr && raw[0] != L'\0') folder.emplace(raw);
  CoTaskMemFree(raw);  // owned by us even when the call failed
  return folder;
}

// Older systems reject the high-resolution flag; they get a plain timer.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

HANDLE make_timer() {
  HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                        TIMER_ALL_ACCESS);
  if (timer == nullptr) timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  return timer;
}

// One timer per thread, made on first use and kept: the cursor loop sleeps every 30 ms.
struct ThreadTimer {
  HANDLE handle = make_timer();
  ~ThreadTimer() {
    if (handle != nullptr) CloseHandle(handle);
  }
};

}  // namespace

std::optional<std::filesystem::path> roaming_folder() { return known_folder(FOLDERID_RoamingAppData); }

std::optional<std::filesystem::path> local_folder() { return known_folder(FOLDERID_LocalAppData); }

void precise_sleep(std::chrono::nanoseconds duration) {
  if (duration <= std::chrono::nanoseconds::zero()) return;
  thread_local ThreadTimer timer;
  if (timer.handle != nullptr) {
    LARGE_INTEGER due;
    due.QuadPart = -std::max<LONGLONG>(1, duration.count() / 100);  // relative, 100 ns units
    if (SetWaitableTimerEx(timer.handle, &due, 0, nullptr, nullptr, nullptr, 0) &&
        WaitForSingleObject(timer.handle, INFINITE) == WAIT_OBJECT_0)
      return;
  }
  // Rounded up so that a sleep is never shorter than asked.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
  Sleep(static_cast<DWORD>(ms));
}

}  // namespace pv::windows
