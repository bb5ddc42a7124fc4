// Small whole files on POSIX systems.

#include "platform/framework/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <optional>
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

// The process id in a temporary's name "<name>.tmp-<pid>-<n>", or nothing when the name is not
// one of ours for `name`.
std::optional<pid_t> temporary_owner(std::string_view entry, std::string_view name) {
  const std::string_view marker = ".tmp-";
  if (entry.size() <= name.size() + marker.size() || !entry.starts_with(name) ||
      entry.substr(name.size(), marker.size()) != marker) {
    return std::nullopt;
  }
  std::string_view rest = entry.substr(name.size() + marker.size());
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return std::nullopt;
  const auto all_digits = [](std::string_view s) {
    return s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!all_digits(rest.substr(0, dash)) || !all_digits(rest.substr(dash + 1))) return std::nullopt;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + dash, pid);
  if (error != std::errc() || end != rest.data() + dash || pid <= 0) return std::nullopt;
  return pid;
}

// Removes the temporaries of `target` that writers killed between creating and renaming them
// left behind. A temporary is the writer's until that process has ended: only names whose
// process no longer exists go, so a save running now in another process is never disturbed.
// One left by an earlier process with our own id stays until a later process cleans it.
void remove_leftover_temporaries(const fs::path& target) {
  std::error_code ec;
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string name = target.filename().string();
  const pid_t self = ::getpid();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    const auto owner = temporary_owner(entry, name);
    if (!owner || *owner == self) continue;
    if (::kill(*owner, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
    ::unlink(it->path().c_str());
  }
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
    std::error_code ec;
    // A symbolic link stays a link: the text replaces its target.
    fs::path target = path;
    if (fs::is_symlink(path, ec)) {
      fs::path resolved = fs::canonical(path, ec);
      if (!ec) target = std::move(resolved);
    }
    if (const fs::path folder = target.parent_path(); !folder.empty())
      fs::create_directories(folder, ec);  // a failure is ignored; the open below reports it

    remove_leftover_temporaries(target);

    // A fresh temporary file in the same folder, so that the rename stays on one file system.
    // A name still taken (left by an earlier process with our id) is skipped, never a failure.
    static std::atomic<uint64_t> counter{0};
    fs::path temp;
    int fd = -1;
    while (fd < 0) {
      temp = target;
      temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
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
