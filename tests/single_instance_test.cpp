// The single-instance guard with the real program: launch races, a lock holder that is not yet
// listening, a silent client, and a running instance that never answers.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/process.hpp"

namespace pv::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* IDENTIFIER = "com.corrow.pinvale.desktop";

std::filesystem::path socket_path(const FreshHome& home) {
  return home.runtime() / (std::string(IDENTIFIER) + ".instance");
}
std::filesystem::path lock_path(const FreshHome& home) {
  return home.runtime() / (std::string(IDENTIFIER) + ".lock");
}

sockaddr_un address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  std::copy(text.begin(), text.end(), address.sun_path);
  return address;
}

// A connected client socket, or -1 while nobody listens there.
int connect_to(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = address_of(path);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The widget's own end of the socket: bound by the test, which then plays the running instance.
struct FakeInstance {
  int lock = -1;
  int listener = -1;
  explicit FakeInstance(const FreshHome& home) {
    lock = ::open(lock_path(home).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = address_of(socket_path(home));
    EXPECT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  ~FakeInstance() {
    ::close(listener);
    ::close(lock);
  }
  // Takes one launch's message and acknowledges it; false when none came within `limit`.
  bool answer_one(std::chrono::milliseconds limit) {
    pollfd entry{listener, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(limit.count())) != 1) return false;
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    const bool sent = ::send(fd, "1", 1, MSG_NOSIGNAL) == 1;
    ::close(fd);
    return sent;
  }
};

// Launches `count` copies at once and waits until all but the survivors have ended.
struct Burst {
  std::vector<pid_t> pids;
  std::vector<std::optional<int>> codes;

  explicit Burst(int count) {
    for (int i = 0; i < count; ++i) pids.push_back(launch_widget());
    codes.resize(pids.size());
  }
  // Collects exit codes until `limit` passes or at most `survivors` processes still run.
  void settle(std::size_t survivors, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (std::size_t i = 0; i < pids.size(); ++i) {
        if (!codes[i]) codes[i] = wait_exit(pids[i], 0ms);
      }
      if (running() <= survivors || std::chrono::steady_clock::now() >= until) return;
      std::this_thread::sleep_for(10ms);
    }
  }
  std::size_t running() const {
    return static_cast<std::size_t>(std::count(codes.begin(), codes.end(), std::nullopt));
  }
  std::size_t exited_with(int code) const {
    return static_cast<std::size_t>(std::count(codes.begin(), codes.end(), code));
  }
  ~Burst() {
    for (std::size_t i = 0; i < pids.size(); ++i) {
      if (!codes[i]) stop_process(pids[i]);
    }
  }
};

TEST(SingleInstance, ABurstOfLaunchesLeavesExactlyOneWidget) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("burst " + std::to_string(round));
    FreshHome home;
    Burst burst(30);
    ASSERT_EQ(std::count(burst.pids.begin(), burst.pids.end(), -1), 0);
    burst.settle(1, 30s);
    std::this_thread::sleep_for(200ms);  // a second widget would still be running now
    burst.settle(0, 0ms);
    EXPECT_EQ(burst.running(), 1u);
    EXPECT_EQ(burst.exited_with(0), burst.pids.size() - 1) << "every later launch hands over";
  }
}

TEST(SingleInstance, LaunchesWaitForALockHolderThatIsNotYetListening) {
  FreshHome home;
  FakeInstance instance(home);
  Burst burst(8);
  // The holder has bound its socket but not started listening: nobody may take the path over.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(std::filesystem::is_socket(socket_path(home)));
  ASSERT_EQ(::listen(instance.listener, 64), 0);
  int answered = 0;
  while (answered < 8 && instance.answer_one(10s)) ++answered;
  burst.settle(0, 10s);
  EXPECT_EQ(answered, 8) << "every launch handed over to the lock holder";
  EXPECT_EQ(burst.running(), 0u) << "no launch became a second widget";
  EXPECT_EQ(burst.exited_with(0), 8u);
}

TEST(SingleInstance, ASilentClientDoesNotHoldUpALaterLaunch) {
  FreshHome home;
  Burst first(1);
  int silent = -1;
  for (int i = 0; i < 2000 && silent < 0; ++i) {
    silent = connect_to(socket_path(home));
    if (silent < 0) std::this_thread::sleep_for(5ms);
  }
  ASSERT_GE(silent, 0) << "the first instance never listened";

  const pid_t later = launch_widget({"--edit"});
  const auto code = wait_exit(later, 4s);
  if (!code) stop_process(later);
  EXPECT_EQ(code, std::optional<int>(0)) << "the later launch handed over while the client stalled";
  pollfd entry{silent, POLLIN, 0};
  EXPECT_EQ(::poll(&entry, 1, 0), 0) << "the silent client was still connected all along";
  ::close(silent);
  first.settle(0, 0ms);
  EXPECT_EQ(first.running(), 1u);
}

TEST(SingleInstance, ALaunchWhoseArgumentsAreNotUtf8StillHandsOver) {
  FreshHome home;
  Burst first(1);
  for (int i = 0; i < 2000 && !std::filesystem::is_socket(socket_path(home)); ++i) {
    std::this_thread::sleep_for(5ms);
  }
  // Arguments are bytes on Linux; a file name in another encoding must not stop the hand-over.
  const pid_t later = launch_widget({"--edit", "caf\xe9.txt"});
  const auto code = wait_exit(later, 10s);
  if (!code) stop_process(later);
  EXPECT_EQ(code, std::optional<int>(0));
  first.settle(0, 0ms);
  EXPECT_EQ(first.running(), 1u);
}

TEST(SingleInstance, ALaunchThatGetsNoAnswerSaysSoAndFails) {
  FreshHome home;
  FakeInstance instance(home);
  ASSERT_EQ(::listen(instance.listener, 8), 0);  // listens, but never takes a connection
  const auto errors = home.path() / "stderr.txt";
  const pid_t later = launch_widget({}, errors);
  const auto code = wait_exit(later, 20s);
  if (!code) stop_process(later);
  ASSERT_TRUE(code.has_value()) << "the launch waited without end";
  EXPECT_NE(*code, 0);
  std::ifstream in(errors);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("did not"), std::string::npos) << text;
}

}  // namespace
}  // namespace pv::test
