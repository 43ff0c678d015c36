// A fresh directory made exclusively in the system's temporary directory
// ($TMPDIR, else /tmp), removed with everything in it when released, or when
// the process is interrupted (process/interruption.hpp).
#pragma once

#include <filesystem>
#include <string_view>

#include "process/interruption.hpp"

namespace shr::common {

class TempDir {
 public:
  // mkdtemp picks the name after `prefix` and never reuses one that is taken.
  // Throws std::system_error with the system's description when it cannot.
  explicit TempDir(std::string_view prefix = "tmp.");
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Removes the directory and its contents; errors are ignored.
  ~TempDir();

  // The directory's absolute path; empty once moved from.
  const std::filesystem::path& path() const { return path_; }

 private:
  void remove() noexcept;

  std::filesystem::path path_;
  process::interruption::Registration on_interrupt_;
};

// The system's temporary directory: $TMPDIR when set and not empty, else /tmp.
std::filesystem::path temporary_directory();

}  // namespace shr::common
