// Small whole files on POSIX systems.

#include "platform/framework/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>

namespace pv::fw {
namespace {

namespace fs = std::filesystem;

bool write_all(int fd, std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n > 0) {
      p += n;
      left -= static_cast<size_t>(n);  // a partial write continues with the rest
    } else if (n == 0) {
      return false;  // a write that accepts nothing
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

bool sync_fd(int fd) {
  int r;
  do r = ::fsync(fd);
  while (r != 0 && errno == EINTR);
  return r == 0;
}

// A process that no longer exists; one we may not signal is taken as alive, and a number no
// process id can hold names nobody we could judge.
bool process_ended(std::uint64_t pid) {
  if (pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

bool read_file(const fs::path& path, std::string& out) {
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  bool ok = true;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(static_cast<size_t>(st.st_size));
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ok = false;  // a read error, reading a folder included
      break;
    }
  }
  ::close(fd);
  return ok;
}

bool replace_file(const fs::path& path, std::string_view text) {
  try {
    const fs::path target = detail::replace_target(path);
    detail::remove_leftover_temporaries(target, static_cast<std::uint64_t>(::getpid()),
                                        process_ended);

    // A fresh temporary file in the same folder, so that the rename stays on one file system.
    // A name still taken (left by an earlier process with our id) is skipped, never a failure.
    static std::atomic<uint64_t> counter{0};
    fs::path temp;
    int fd = -1;
    while (fd < 0) {
      temp = detail::temporary_path(target, static_cast<std::uint64_t>(::getpid()),
                                    counter.fetch_add(1));
      do fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      while (fd < 0 && errno == EINTR);
      if (fd < 0 && errno != EEXIST) return false;
    }

    // Keep the permission bits of the file being replaced (best effort).
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode))
      (void)::fchmod(fd, old.st_mode & 07777);

    bool ok = write_all(fd, text) && sync_fd(fd);
    if (::close(fd) != 0 && errno != EINTR) ok = false;
    if (ok && ::rename(temp.c_str(), target.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
  } catch (const std::exception&) {
    return false;  // allocation failure while building the names
  }
}

}  // namespace pv::fw
