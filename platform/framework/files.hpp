#pragma once
// Small whole files, read and replaced atomically. One implementation per operating system.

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

}  // namespace pv::fw
