// A fresh directory made exclusively in the system's temporary directory
// ($TMPDIR, else /tmp), mode 0700 whatever the umask, removed with everything
// in it when released, or when the process is interrupted
// (process/interruption.hpp): read-only directories inside it are made
// writable first, symbolic links are removed, never followed, and the
// removal works even when the process has run out of descriptors.
#pragma once

#include <filesystem>
#include <string_view>

#include "process/fd.hpp"
#include "process/interruption.hpp"

namespace shr::common {

class TempDir {
 public:
  // mkdtemp picks the name after `prefix` and never reuses one that is taken.
  // Throws std::system_error with the system's description when it cannot,
  // or when no descriptor is left to set aside for the removal.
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
  process::Fd spare_;  // closed right before the removal, which needs one
  process::interruption::Registration on_interrupt_;
};

// The system's temporary directory: $TMPDIR when set and not empty, else /tmp.
std::filesystem::path temporary_directory();

// Removes `path` and everything in it as TempDir does: read-only directories
// inside are made writable first, symbolic links are removed, never
// followed. Errors are ignored: what can go, goes.
void remove_tree(const std::filesystem::path& path) noexcept;

}  // namespace shr::common
