// The single-instance guard: a per-user Unix socket. The first instance listens; a later launch
// connects, hands over its arguments and working folder, and ends with exit code 0.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/framework/app_core.hpp"

namespace pv::fw {
namespace {

constexpr std::size_t MAX_MESSAGE = 1 << 20;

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

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> read_all(int fd) {
  std::string data;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return data;
    data.append(buffer, static_cast<std::size_t>(n));
    if (data.size() > MAX_MESSAGE) return std::nullopt;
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
    sockaddr_un address{};
    if (!fill_address(path, address)) return fail("the instance socket path is too long");

    for (int attempt = 0; attempt < 2; ++attempt) {
      if (hand_over_to_running(address)) exit_process(0);
      if (auto listening = listen_on(path, address)) {
        serve(app, *listening);
        return {};
      }
    }
    return fail("cannot set up the single-instance guard at " + path.string());
  }

 private:
  static bool hand_over_to_running(const sockaddr_un& address) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool handed = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        peer_is_us(fd)) {
      nlohmann::json message{{"args", own_arguments()}, {"cwd", working_folder()}};
      handed = write_all(fd, message.dump());
      ::shutdown(fd, SHUT_WR);
      // Wait until the running instance has taken the message.
      char ack = 0;
      handed = handed && ::recv(fd, &ack, 1, 0) == 1;
    }
    ::close(fd);
    return handed;
  }

  static std::optional<int> listen_on(const std::filesystem::path& path,
                                      const sockaddr_un& address) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    // A socket file nobody answers on is left over from an instance that died.
    ::unlink(path.c_str());
    mode_t old_mask = ::umask(0077);
    int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::umask(old_mask);
    if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
      ::close(fd);
      return std::nullopt;
    }
    return fd;
  }

  void serve(App& app, int listener) {
    std::weak_ptr<AppCore> weak = app.shared();
    auto on_launch = handler;
    std::thread([listener, weak, on_launch] {
      for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          return;
        }
        std::optional<std::string> text;
        if (peer_is_us(fd)) text = read_all(fd);
        if (text) {
          auto message = nlohmann::json::parse(*text, nullptr, false);
          auto core = weak.lock();
          if (core && message.is_object() && message["args"].is_array() &&
              message["cwd"].is_string()) {
            std::vector<std::string> args;
            for (const auto& arg : message["args"]) {
              if (arg.is_string()) args.push_back(arg.get<std::string>());
            }
            std::string cwd = message["cwd"].get<std::string>();
            if (on_launch) {
              core->loop->post([core, on_launch, args = std::move(args), cwd = std::move(cwd)] {
                App handle(core);
                on_launch(handle, args, cwd);
              });
            }
            (void)write_all(fd, "1");
          }
        }
        ::close(fd);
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
