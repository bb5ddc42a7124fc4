// Small whole files on Windows. Paths stay UTF-16 from end to end: a narrow string would be read
// in the ANSI code page.

#include "platform/framework/files.hpp"

#include <windows.h>

#include <atomic>
#include <algorithm>
#include <cstdint>
#include <string>

namespace pv::fw {
namespace {

namespace fs = std::filesystem;

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  bool close() {
    if (!valid()) return true;
    const bool ok = CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
};

bool write_all(HANDLE file, std::string_view text) {
  while (!text.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, text.data(), chunk, &written, nullptr) || written == 0) return false;
    text.remove_prefix(written);
  }
  return true;
}

bool process_ended(std::uint64_t pid) {
  if (pid > MAXDWORD) return false;  // no process id: nobody we could judge
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
  DWORD code = 0;
  const bool ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
  CloseHandle(process);
  return ended;
}

}  // namespace

bool read_file(const fs::path& path, std::string& out) {
  // Shared for reading, writing and deleting, so that an open reader never blocks a replace.
  Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;  // a folder cannot be opened this way either
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0)
    out.reserve(static_cast<std::size_t>(size.QuadPart));
  char buf[16384];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) return false;
    if (n == 0) return true;
    out.append(buf, n);
  }
}

bool replace_file(const fs::path& path, std::string_view text) {
  try {
    const fs::path target = detail::replace_target(path);
    detail::remove_leftover_temporaries(target, GetCurrentProcessId(), process_ended);

    // A fresh temporary file in the same folder, so that the move stays on one volume. A name
    // still taken (left by an earlier process with our id) is skipped, never a failure.
    static std::atomic<std::uint64_t> counter{0};
    fs::path temp;
    HANDLE created = INVALID_HANDLE_VALUE;
    while (created == INVALID_HANDLE_VALUE) {
      temp = detail::temporary_path(target, GetCurrentProcessId(), counter.fetch_add(1));
      created = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
      if (created == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return false;
    }
    Handle file(created);
    bool ok = write_all(file.get(), text) && FlushFileBuffers(file.get());
    ok = file.close() && ok;
    if (ok && MoveFileExW(temp.c_str(), target.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return true;
    DeleteFileW(temp.c_str());
    return false;
  } catch (const std::exception&) {
    return false;  // allocation failure while building the names
  }
}

}  // namespace pv::fw
