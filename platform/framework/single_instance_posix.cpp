// The single-instance guard: a per-user Unix socket. The first instance listens; a later launch
// connects, hands over its arguments and working folder, and ends with exit code 0.
//
// Who may serve is decided by an exclusive lock on a file beside the socket, held for the life of
// the serving process: only the lock holder ever removes or binds the socket, so no interleaving of
// launches leaves two serving instances or none. A launch that finds the lock taken but nobody
// listening yet retries until the holder listens. Every exchange has a deadline on both sides,
// and the running instance serves each connection on its own thread, so a stalled client holds up
// nobody but itself.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "platform/framework/app_core.hpp"
#include "platform/framework/launch_message.hpp"

namespace pv::fw {
namespace {

using Clock = std::chrono::steady_clock;


std::filesystem::path runtime_folder() {
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir != nullptr && *dir == '/') return dir;
  // Without a runtime folder, a private folder of our own under /tmp.
  return std::filesystem::path("/tmp") / ("pinvale-" + std::to_string(getuid()));
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::string working_folder() {
  std::error_code error;
  auto cwd = std::filesystem::current_path(error);
  return error ? std::string() : cwd.string();
}

bool peer_is_us(int fd) {
  struct ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
}

bool fill_address(const std::filesystem::path& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return false;
  std::copy(text.begin(), text.end(), address.sun_path);
  return true;
}

// Waits until `fd` is ready for `events` or the deadline passes; false on time-out or error.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    const int n = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    return true;  // readiness, hang-up or error: the next send or recv tells which
  }
}

bool write_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    if (!wait_ready(fd, POLLOUT, deadline)) return false;
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads to the end of the stream; nothing on time-out, error or an oversized message.
std::optional<std::string> read_all(int fd, Clock::time_point deadline) {
  std::string data;
  char buffer[4096];
  for (;;) {
    if (!wait_ready(fd, POLLIN, deadline)) return std::nullopt;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return data;
    data.append(buffer, static_cast<std::size_t>(n));
    if (data.size() > MAX_LAUNCH_MESSAGE) return std::nullopt;
  }
}

class SingleInstanceGuard final : public Plugin {
 public:
  SecondLaunchHandler handler;

  Status initialize(App& app) override {
    const auto folder = runtime_folder();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    struct stat info{};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) {
      return fail("the runtime folder " + folder.string() + " is not ours");
    }
    const auto path = folder / (app.context().app_identifier + ".instance");
    const auto lock_path = folder / (app.context().app_identifier + ".lock");
    sockaddr_un address{};
    if (!fill_address(path, address)) return fail("the instance socket path is too long");

    // Opened once and never closed while we serve: the lock lives as long as this process.
    const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) return fail("cannot open the single-instance lock " + lock_path.string());

    const auto deadline = Clock::now() + HAND_OVER_DEADLINE;
    bool reached = false;
    for (;;) {
      switch (hand_over_to_running(address, deadline)) {
        case HandOver::Done:
          exit_process(0);
        case HandOver::Unanswered:
          reached = true;
          break;
        case HandOver::NoListener:
          break;
      }
      if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
        if (auto listening = listen_on(path, address)) {
          serve(app, *listening);
          return {};
        }
        ::close(lock);
        return fail("cannot set up the single-instance guard at " + path.string());
      }
      if (errno != EWOULDBLOCK && errno != EINTR) {
        ::close(lock);
        return fail("cannot lock " + lock_path.string());
      }
      // Another launch holds the lock: it serves already, or is about to listen.
      if (Clock::now() >= deadline) {
        ::close(lock);
        return fail(reached ? "the running instance did not take this launch's arguments in time"
                            : "the running instance did not start listening in time");
      }
      std::this_thread::sleep_for(RETRY_PAUSE);
    }
  }

 private:
  enum class HandOver { Done, NoListener, Unanswered };

  static HandOver hand_over_to_running(const sockaddr_un& address, Clock::time_point deadline) {
    // Non-blocking, so that a full backlog makes connect fail at once instead of waiting.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return HandOver::NoListener;
    HandOver result = HandOver::NoListener;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        peer_is_us(fd)) {
      const std::string message = encode_launch({own_arguments(), working_folder()});
      const bool sent = write_all(fd, message, deadline);
      ::shutdown(fd, SHUT_WR);
      // Wait until the running instance has taken the message. An end without the answer means
      // it went away; the lock then tells whether someone else serves.
      if (sent && wait_ready(fd, POLLIN, deadline)) {
        char ack = 0;
        ssize_t n;
        do n = ::recv(fd, &ack, 1, MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        if (n == 1) result = HandOver::Done;
      } else if (Clock::now() >= deadline) {
        result = HandOver::Unanswered;
      }
    }
    ::close(fd);
    return result;
  }

  // Only the lock holder gets here, so the socket file, if any, is left over from an instance
  // that died.
  static std::optional<int> listen_on(const std::filesystem::path& path,
                                      const sockaddr_un& address) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    ::unlink(path.c_str());
    mode_t old_mask = ::umask(0077);
    int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::umask(old_mask);
    if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
      ::close(fd);
      return std::nullopt;
    }
    return fd;
  }

  // One connection: its message within the deadline, then the answer.
  static void answer(int fd, const std::weak_ptr<AppCore>& weak,
                     const SecondLaunchHandler& on_launch) {
    const auto deadline = Clock::now() + CONNECTION_DEADLINE;
    std::optional<std::string> text;
    if (peer_is_us(fd)) text = read_all(fd, deadline);
    if (text) {
      auto message = decode_launch(*text);
      auto core = weak.lock();
      if (core && message) {
        if (on_launch) {
          core->loop->post([core, on_launch, message = std::move(*message)] {
            App handle(core);
            on_launch(handle, message.args, message.cwd);
          });
        }
        (void)write_all(fd, "1", deadline);
      }
    }
    ::close(fd);
  }

  void serve(App& app, int listener) {
    std::weak_ptr<AppCore> weak = app.shared();
    auto on_launch = handler;
    std::thread([listener, weak, on_launch] {
      for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            std::this_thread::sleep_for(RETRY_PAUSE);  // out of resources for now: not for good
            continue;
          }
          return;
        }
        try {
          std::thread(answer, fd, weak, on_launch).detach();
        } catch (const std::system_error&) {
          ::close(fd);  // no thread for it: the launch sees the end and tries again
        }
      }
    }).detach();
  }
};

}  // namespace

std::unique_ptr<Plugin> single_instance_guard() { return std::make_unique<SingleInstanceGuard>(); }

void set_second_instance_handler(Plugin& guard, SecondLaunchHandler handler) {
  if (auto* single = dynamic_cast<SingleInstanceGuard*>(&guard)) {
    single->handler = std::move(handler);
  }
}

}  // namespace pv::fw
