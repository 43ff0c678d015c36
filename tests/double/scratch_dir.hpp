// A fresh directory for one test, removed with everything in it when released.
#pragma once

#include <filesystem>

namespace vesk_double::testing {

class ScratchDir {
 public:
  // Made by mkdtemp under the system's temporary directory.
  ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vesk_double::testing
