// The settings reader on any bytes: the defaults, or a record whose text reads back to itself.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config.hpp"
#include "platform/framework/utf8.hpp"

namespace {

// The file the reader opens: a memory file, rewritten for each input.
const std::string& file_path() {
  static const std::string path = [] {
    const int fd = ::memfd_create("config.json", 0);
    if (fd < 0) std::abort();
    return "/proc/self/fd/" + std::to_string(fd);
  }();
  return path;
}

void rewrite(std::string_view bytes) {
  const int fd = std::stoi(file_path().substr(file_path().rfind('/') + 1));
  if (::ftruncate(fd, 0) != 0) std::abort();
  if (::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  rewrite(input);
  const pv::Config read = pv::load_config(file_path());

  const auto parsed =
      pv::fw::is_valid_utf8(input) ? pv::parse_config(input) : std::optional<pv::Config>();
  if (parsed) {
    if (!(read == *parsed)) std::abort();  // the file gives what its text parses to
  } else {
    // Bytes that are no text read like a missing file: a fresh install's defaults.
    pv::Config defaults;
    defaults.moved = !pv::fw::is_valid_utf8(input);
    if (!(read == defaults)) std::abort();
  }
  const auto again = pv::parse_config(pv::config_text(read));
  if (!again || !(*again == read)) std::abort();  // the written text reads back to the same record
  return 0;
}
