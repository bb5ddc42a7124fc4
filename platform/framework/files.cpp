// The steps of an atomic replace that do not depend on the operating system.

#include "platform/framework/files.hpp"

#include <optional>
#include <string>

namespace pv::fw::detail {
namespace {

namespace fs = std::filesystem;
using NativeView = std::basic_string_view<fs::path::value_type>;

// The process id in a temporary's file name, or nothing when `entry` is not a temporary of
// `name`. Names stay in the system's own form: a name that UTF-8 cannot hold is simply not ours.
std::optional<std::uint64_t> temporary_owner(NativeView entry, NativeView name) {
  constexpr fs::path::value_type marker[] = {'.', 't', 'm', 'p', '-'};
  const NativeView tag(marker, std::size(marker));
  if (entry.size() <= name.size() + tag.size() || entry.substr(0, name.size()) != name ||
      entry.substr(name.size(), tag.size()) != tag) {
    return std::nullopt;
  }
  const NativeView rest = entry.substr(name.size() + tag.size());
  const auto dash = rest.find(fs::path::value_type('-'));
  if (dash == NativeView::npos || dash == 0 || dash + 1 == rest.size()) return std::nullopt;
  std::uint64_t pid = 0;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (i == dash) continue;
    if (rest[i] < '0' || rest[i] > '9') return std::nullopt;
    if (i < dash) {
      if (pid > (UINT64_MAX - 9) / 10) return std::nullopt;
      pid = pid * 10 + static_cast<std::uint64_t>(rest[i] - '0');
    }
  }
  if (pid == 0) return std::nullopt;
  return pid;
}

}  // namespace

fs::path replace_target(const fs::path& path) {
  std::error_code ec;
  // A symbolic link stays a link: the text replaces its target.
  fs::path target = path;
  if (fs::is_symlink(path, ec)) {
    fs::path resolved = fs::canonical(path, ec);
    if (!ec) target = std::move(resolved);
  }
  if (const fs::path folder = target.parent_path(); !folder.empty()) {
    fs::create_directories(folder, ec);
  }
  return target;
}

fs::path temporary_path(const fs::path& target, std::uint64_t pid, std::uint64_t n) {
  fs::path temp = target;
  temp += ".tmp-" + std::to_string(pid) + "-" + std::to_string(n);
  return temp;
}

void remove_leftover_temporaries(const fs::path& target, std::uint64_t self,
                                 bool (*ended)(std::uint64_t pid)) {
  std::error_code ec;
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const auto name = target.filename().native();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto owner = temporary_owner(it->path().filename().native(), name);
    if (!owner || *owner == self || !ended(*owner)) continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}

}  // namespace pv::fw::detail
