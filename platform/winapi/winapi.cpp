#include "platform/winapi/winapi.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace pv::win {
namespace {
std::atomic<WinApi*> g_api{nullptr};
}

WinApi& api() {
  WinApi* current = g_api.load(std::memory_order_acquire);
  if (current == nullptr) {
    std::fputs("no Windows API installed\n", stderr);
    std::abort();
  }
  return *current;
}

void install_api(WinApi* next) { g_api.store(next, std::memory_order_release); }

}  // namespace pv::win
