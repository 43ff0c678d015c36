#include "soak/keep_directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "soak/owner_mark.hpp"
#include "process/directory_listing.hpp"
#include "process/fd.hpp"
#include "process/system_error.hpp"

namespace shr::tools {
namespace {

namespace fs = std::filesystem;
using shr::process::Fd;

// Past this many names taken in one second by one pid, something else is
// making them: give up rather than loop.
constexpr int kMostSuffixes = 1000;

constexpr std::string_view kDirectoryPrefix = "soak-";
constexpr std::string_view kMarkSuffix = ".owner";
constexpr const char* kProbeFile = ".probe";

// "soak-20240305-060708-1234"
std::string base_name(std::chrono::system_clock::time_point start) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(start);
  ::tzset();  // localtime_r need not look at TZ again
  std::tm local{};
  char stamp[32] = "00000000-000000";
  if (::localtime_r(&seconds, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return std::string(kDirectoryPrefix) + stamp + "-" + std::to_string(::getpid());
}

// ".soak-20240305-060708-1234.owner" for "soak-20240305-060708-1234".
std::string mark_name(const std::string& directory) { return "." + directory + std::string(kMarkSuffix); }

// The directory a mark's name names; nullopt for a name that is no mark's.
std::optional<std::string> marked_directory(std::string_view name) {
  if (!name.starts_with(".") || !name.ends_with(kMarkSuffix)) return std::nullopt;
  name.remove_prefix(1);
  name.remove_suffix(kMarkSuffix.size());
  if (!name.starts_with(kDirectoryPrefix)) return std::nullopt;
  return std::string(name);
}

void make_keep(const fs::path& keep) {
  std::error_code error;
  fs::create_directories(keep, error);
  if (error) throw KeepDirectoryError(keep, error.value());
  // create_directories is content with a symbolic link to a directory, as
  // is this, but not with anything else in the way.
  if (!fs::is_directory(keep, error)) throw KeepDirectoryError(keep, error ? error.value() : ENOTDIR);
}

// Mark first, then the directory: a soak killed between the two leaves a
// mark alone, which a later soak removes, never a directory without one.
// mkdir, never mkdir -p: a directory that exists belongs to someone else.
// 0, or the errno value of the step that failed, with nothing left made.
int make_marked(const fs::path& directory, const fs::path& mark) {
  if (const int error = write_owner_mark(mark)) return error;
  if (::mkdir(directory.c_str(), 0777) == 0) return 0;
  const int error = errno;
  ::unlink(mark.c_str());
  return error;
}

// 0, or the errno value of the step that failed.
int probe(const fs::path& directory) {
  const fs::path file = directory / kProbeFile;
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  ::close(fd);
  return ::unlink(file.c_str()) == 0 ? 0 : errno;
}

bool ours(const struct stat& info) { return info.st_uid == ::geteuid(); }

// Whether the mark `name` in `keep` is this user's and names a soak that is
// gone.
bool mark_of_gone_soak(int keep, const std::string& name) {
  struct stat info {};
  if (::fstatat(keep, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISREG(info.st_mode) && ours(info) && owner_state(keep, name.c_str()) == OwnerState::gone;
}

enum class Settled {
  removed,  // it was an empty directory and is gone
  kept,     // it holds kept failures, which stay
  absent,   // nothing by that name
  left,     // something else by that name, not judged
};

// Removes the directory `name` in `keep`, a gone soak's, if it is empty.
Settled remove_if_empty(int keep, const std::string& name) {
  struct stat info {};
  if (::fstatat(keep, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Settled::absent : Settled::left;
  }
  if (!S_ISDIR(info.st_mode) || !ours(info)) return Settled::left;
  ::unlinkat(keep, (name + "/" + kProbeFile).c_str(), 0);
  if (::unlinkat(keep, name.c_str(), AT_REMOVEDIR) == 0) return Settled::removed;
  if (errno == ENOENT) return Settled::absent;
  return errno == ENOTEMPTY || errno == EEXIST ? Settled::kept : Settled::left;
}

}  // namespace

KeepDirectoryError::KeepDirectoryError(const fs::path& path, int system_error)
    : std::runtime_error("cannot keep failures in " + path.string() + ": " + shr::process::describe(system_error)),
      error_(system_error) {}

KeepDirectory::KeepDirectory(const fs::path& keep, std::chrono::system_clock::time_point start) {
  make_keep(keep);
  const std::string base = base_name(start);
  for (int n = 1;; ++n) {
    const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
    path_ = keep / name;
    mark_ = keep / mark_name(name);
    const int error = make_marked(path_, mark_);
    if (error == 0) break;
    if (error != EEXIST || n == kMostSuffixes) throw KeepDirectoryError(path_, error);
  }
  if (const int error = probe(path_)) {
    ::rmdir(path_.c_str());
    ::unlink(mark_.c_str());
    throw KeepDirectoryError(path_, error);
  }
}

// The directory before the mark, as they were made in reverse.
KeepDirectory::~KeepDirectory() {
  ::rmdir(path_.c_str());
  ::unlink(mark_.c_str());
}

int remove_abandoned_keep_directories(const fs::path& keep) {
  const Fd parent(::open(keep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) return 0;
  int removed = 0;
  for (const std::string& name : shr::process::list_directory(keep.string())) {
    const auto directory = marked_directory(name);
    if (!directory || !mark_of_gone_soak(parent.get(), name)) continue;
    const Settled settled = remove_if_empty(parent.get(), *directory);
    if (settled == Settled::removed) ++removed;
    // Once its directory is gone or holds failures, the mark has served.
    if (settled != Settled::left) ::unlinkat(parent.get(), name.c_str(), 0);
  }
  return removed;
}

}  // namespace shr::tools
