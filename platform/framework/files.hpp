#pragma once
// Small whole files, read and replaced atomically. One implementation per operating system.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace pv::fw {

// Appends the whole file to `out`; false when it cannot be opened or read (a folder included).
bool read_file(const std::filesystem::path& path, std::string& out);

// Replaces the file's text as one step: the text goes to a temporary file in the same folder,
// is flushed to disk and takes the file's place. On failure the old file is left whole and the
// temporary removed. A symbolic link keeps pointing where it did; its target is replaced.
bool replace_file(const std::filesystem::path& path, std::string_view text);

// The steps of a replace that both systems share (files.cpp).
namespace detail {

// The file a replace writes: a symbolic link's target, else the path. Its folder is created; a
// failure is left for the temporary's creation to report.
std::filesystem::path replace_target(const std::filesystem::path& path);

// The `n`th temporary of process `pid` for `target`: "<name>.tmp-<pid>-<n>" beside it.
std::filesystem::path temporary_path(const std::filesystem::path& target, std::uint64_t pid,
                                     std::uint64_t n);

// Removes the temporaries of `target` that writers killed between creating and renaming them left
// behind. A temporary is its writer's until that process has ended (`ended`): a save running now
// in another process is never disturbed. One left by an earlier process with our own id (`self`)
// stays until a later process cleans it.
void remove_leftover_temporaries(const std::filesystem::path& target, std::uint64_t self,
                                 bool (*ended)(std::uint64_t pid));

}  // namespace detail
}  // namespace pv::fw
