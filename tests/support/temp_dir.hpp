#pragma once
// A temporary folder removed at the end of a test, and an environment variable set for one.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace pv::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value);

  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace pv::test
