// Settings file: reading and writing the fifteen-line example file, next to a plain
// nlohmann-json parse and dump(2) of the same text. Reports figures; gates nothing.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "config.hpp"

namespace {

namespace fs = std::filesystem;

// Shared by the parse benchmarks and written to disk for the file benchmarks, so both measure the
// same bytes.
const std::string kExampleText =
    "{\n"
    "  \"placement\": {\n"
    "    \"monitor\": \"\\\\\\\\.\\\\DISPLAY1\",\n"
    "    \"mon_w\": 800,\n"
    "    \"mon_h\": 600,\n"
    "    \"x\": 156.0,\n"
    "    \"y\": 24.0,\n"
    "    \"w\": 620.5,\n"
    "    \"h\": 552.0\n"
    "  },\n"
    "  \"autostart\": false,\n"
    "  \"bar\": \"left\",\n"
    "  \"lang\": \"vi\",\n"
    "  \"moved\": true\n"
    "}";

// The example file in a folder of its own, removed at exit.
struct ExampleFile {
  fs::path dir;
  fs::path file;
  // The process id in the folder name keeps concurrent runs apart; binary mode writes the text
  // without newline translation.
  ExampleFile() {
    dir = fs::temp_directory_path() / ("pv_config_bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    file = dir / "config.json";
    std::ofstream(file, std::ios::binary) << kExampleText;
  }
  // The error_code overload reports failure instead of throwing from a destructor.
  ~ExampleFile() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Created on first use and removed at program exit, so every file benchmark reads the same file.
const ExampleFile& example() {
  static const ExampleFile e;
  return e;
}

// ---- ours ----

void BM_PvLoadConfig(benchmark::State& state) {
  const fs::path& file = example().file;
  for (auto _ : state) benchmark::DoNotOptimize(pv::load_config(file));
}
BENCHMARK(BM_PvLoadConfig);

void BM_PvParseConfig(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pv::parse_config(kExampleText));
}
BENCHMARK(BM_PvParseConfig);

void BM_PvConfigText(benchmark::State& state) {
  // Parsed once outside the loop, so only producing the text is timed.
  const pv::Config config = *pv::parse_config(kExampleText);
  for (auto _ : state) benchmark::DoNotOptimize(pv::config_text(config));
}
BENCHMARK(BM_PvConfigText);

// load_config + config_text: what a start and one save cost, without the write.
void BM_PvLoadAndText(benchmark::State& state) {
  const fs::path& file = example().file;
  // Feeds the loaded config straight into config_text, as a start followed by one save would.
  for (auto _ : state) benchmark::DoNotOptimize(pv::config_text(pv::load_config(file)));
}
BENCHMARK(BM_PvLoadAndText);

void BM_PvParseAndText(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pv::config_text(*pv::parse_config(kExampleText)));
}
BENCHMARK(BM_PvParseAndText);

// ---- nlohmann-json on the same text ----

std::string read_file(const fs::path& file) {
  // Reads the whole file through its buffer, so the nlohmann side also pays for file input,
  // matching load_config.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void BM_NlohmannReadParse(benchmark::State& state) {
  const fs::path& file = example().file;
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(read_file(file)));
}
BENCHMARK(BM_NlohmannReadParse);

void BM_NlohmannParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(kExampleText));
}
BENCHMARK(BM_NlohmannParse);

void BM_NlohmannDump2(benchmark::State& state) {
  // Parsed once; only the dump with two-space indentation is timed.
  const nlohmann::json json = nlohmann::json::parse(kExampleText);
  for (auto _ : state) benchmark::DoNotOptimize(json.dump(2));
}
BENCHMARK(BM_NlohmannDump2);

void BM_NlohmannReadParseAndDump2(benchmark::State& state) {
  const fs::path& file = example().file;
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(read_file(file)).dump(2));
}
BENCHMARK(BM_NlohmannReadParseAndDump2);

void BM_NlohmannParseAndDump2(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(kExampleText).dump(2));
}
BENCHMARK(BM_NlohmannParseAndDump2);

// ---- the write: atomic replacement (with fsync) against a plain in-place write ----

void BM_PvWriteConfigFile(benchmark::State& state) {
  // A separate file, so the example file read by the other benchmarks is never overwritten.
  const fs::path file = example().dir / "written.json";
  for (auto _ : state) benchmark::DoNotOptimize(pv::write_config_file(file, kExampleText));
}
BENCHMARK(BM_PvWriteConfigFile)->Unit(benchmark::kMicrosecond);

void BM_InPlaceWrite(benchmark::State& state) {
  const fs::path file = example().dir / "in-place.json";
  for (auto _ : state) {
    // Truncates and rewrites the same file each iteration with no sync, as the baseline for the
    // atomic write.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << kExampleText;
    out.close();
    // Checked after close, so the flag covers the write and the close together.
    benchmark::DoNotOptimize(out.good());
  }
}
BENCHMARK(BM_InPlaceWrite)->Unit(benchmark::kMicrosecond);

}  // namespace
