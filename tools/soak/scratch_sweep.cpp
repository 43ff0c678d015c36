#include "soak/scratch_sweep.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/temp_dir.hpp"
#include "soak/owner_mark.hpp"
#include "process/fd.hpp"

namespace shr::tools {
namespace {

namespace fs = std::filesystem;
using shr::process::Fd;
using Clock = std::chrono::system_clock;

constexpr const char* kOwnerFile = "owner";

// Every name in the directory but "." and "..", read through a descriptor
// of its own so that `directory` stays open for what follows; nullopt when
// it cannot be read.
std::optional<std::vector<std::string>> names_in(int directory) {
  const int copy = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::nullopt;
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    ::close(copy);
    return std::nullopt;
  }
  ::rewinddir(listing);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const bool complete = errno == 0;
  ::closedir(listing);
  if (!complete) return std::nullopt;
  return names;
}

Clock::time_point modified(const struct stat& info) {
  const auto since_epoch = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(since_epoch));
}

// Whether the directory open as `scratch` (`info` its own status) and every
// entry directly in it were last modified at or before `before`. An entry
// that cannot be looked at, or a listing that fails, answers no.
bool untouched_since(int scratch, const struct stat& info, Clock::time_point before) {
  if (modified(info) > before) return false;
  const auto names = names_in(scratch);
  if (!names) return false;
  for (const std::string& name : *names) {
    struct stat entry {};
    if (::fstatat(scratch, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || modified(entry) > before) return false;
  }
  return true;
}

// Whether `name` in `parent` is a scratch directory of this user's whose
// owner is known to be gone, or that a soak killed before marking it left.
bool abandoned(int parent, const std::string& name) {
  struct stat info {};
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
  const Fd scratch(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!scratch.valid() || ::fstat(scratch.get(), &info) != 0 || info.st_uid != ::geteuid()) return false;
  switch (owner_state(scratch.get(), kOwnerFile)) {
    case OwnerState::gone:
      return true;
    case OwnerState::absent:
      return untouched_since(scratch.get(), info, Clock::now() - kUnmarkedScratchAge);
    case OwnerState::running:
    case OwnerState::unknown:
      return false;
  }
  return false;
}

}  // namespace

void mark_owner(const fs::path& scratch) {
  if (const int error = write_owner_mark(scratch / kOwnerFile)) {
    throw std::system_error(error, std::generic_category(), "cannot mark " + scratch.string() + " as this soak's");
  }
}

int remove_abandoned_scratch(const fs::path& tmp_parent) {
  const Fd parent(::open(tmp_parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) return 0;
  const auto names = names_in(parent.get());
  if (!names) return 0;
  int removed = 0;
  for (const std::string& name : *names) {
    if (!name.starts_with(kScratchPrefix) || !abandoned(parent.get(), name)) continue;
    shr::common::remove_tree(tmp_parent / name);
    // Counted only when gone: a sweep of another soak at the same time, or
    // the killed soak's copies still writing there, may leave it for later.
    struct stat info {};
    if (::fstatat(parent.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) ++removed;
  }
  return removed;
}

}  // namespace shr::tools
