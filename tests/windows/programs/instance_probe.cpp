// A program with nothing but the single-instance guard, for the guard's tests:
//
//   instance_probe.exe <app identifier> <log file> [arguments...]
//
// The launch that serves appends "serving" to the log, then one JSON line per later launch that
// it takes over (its arguments and working folder); a taken launch with "--quit" among its
// arguments ends it with exit code 0. A later launch ends as the guard decides; the process id to
// which it passes its foreground right goes to "<log file>.foreground".

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "app-config/app_context.hpp"
#include "platform/framework/app.hpp"
#include "platform/framework/event_loop.hpp"
#include "platform/framework/single_instance_windows.hpp"
#include "platform/sim/desktop.hpp"

// After the program's headers, whose names its macros would rewrite.
#include <windows.h>

int main(int argc, char** argv) {
  using namespace pv;
  if (argc < 3) {
    std::fputs("usage: instance_probe <app identifier> <log file> [arguments...]\n", stderr);
    return 2;
  }
  static std::string log;
  log = argv[2];
  auto append = [](const std::string& line) {
    std::ofstream out(log, std::ios::app | std::ios::binary);
    out << line << '\n';
  };
  // Wine does not lock the foreground, so what reaches the system is recorded as well.
  fw::set_foreground_grant([](unsigned long process_id) {
    std::ofstream(log + ".foreground", std::ios::app | std::ios::binary) << process_id << '\n';
    return AllowSetForegroundWindow(process_id) != FALSE;
  });

  AppContext context;
  context.app_identifier = argv[1];
  auto builder = fw::application_builder(std::make_shared<sim::Desktop>());
  auto guard = fw::single_instance_guard();
  fw::set_second_instance_handler(
      *guard, [append](fw::App& app, std::vector<std::string> args, std::string cwd) {
        append(nlohmann::json{{"args", args}, {"cwd", cwd}}.dump());
        for (const auto& arg : args) {
          if (arg == "--quit") fw::exit_app(app, 0);
        }
      });
  fw::register_plugin(builder, std::move(guard));
  auto app = fw::build_application(std::move(builder), std::move(context));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().message.c_str());
    return 101;
  }
  append("serving");
  return app->loop().run();
}
