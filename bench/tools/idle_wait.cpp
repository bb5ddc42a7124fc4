// The baseline for the idle widget's CPU time: a program that does nothing but wait 30 ms in a
// loop, on the same timer as the cursor loop. Runs until it is ended (or for the seconds given).

#include <chrono>
#include <cstdlib>
#include <thread>

#ifdef _WIN32
#include "platform/windows/system.hpp"
#endif

int main(int argc, char** argv) {
  using namespace std::chrono;
  const auto period = milliseconds(30);
  const auto until = steady_clock::now() + seconds(argc > 1 ? std::atoi(argv[1]) : 0);
  while (argc <= 1 || steady_clock::now() < until) {
#ifdef _WIN32
    pv::windows::precise_sleep(period);
#else
    std::this_thread::sleep_for(period);
#endif
  }
}
