#include "keep_directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <system_error>

#include "process/system_error.hpp"

namespace shr::tools {
namespace {

namespace fs = std::filesystem;

// Past this many names taken in one second by one pid, something else is
// making them: give up rather than loop.
constexpr int kMostSuffixes = 1000;

// "soak-20240305-060708-1234"
std::string base_name(std::chrono::system_clock::time_point start) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(start);
  ::tzset();  // localtime_r need not look at TZ again
  std::tm local{};
  char stamp[32] = "00000000-000000";
  if (::localtime_r(&seconds, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return "soak-" + std::string(stamp) + "-" + std::to_string(::getpid());
}

void make_keep(const fs::path& keep) {
  std::error_code error;
  fs::create_directories(keep, error);
  if (error) throw KeepDirectoryError(keep, error.value());
  // create_directories is content with a symbolic link to a directory, as
  // is this, but not with anything else in the way.
  if (!fs::is_directory(keep, error)) throw KeepDirectoryError(keep, error ? error.value() : ENOTDIR);
}

// mkdir, never mkdir -p: a directory that exists belongs to someone else.
fs::path make_own(const fs::path& keep, const std::string& base) {
  for (int n = 1;; ++n) {
    fs::path path = keep / (n == 1 ? base : base + "-" + std::to_string(n));
    if (::mkdir(path.c_str(), 0777) == 0) return path;
    const int error = errno;
    if (error != EEXIST || n == kMostSuffixes) throw KeepDirectoryError(path, error);
  }
}

// 0, or the errno value of the step that failed.
int probe(const fs::path& directory) {
  const fs::path file = directory / ".probe";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  ::close(fd);
  return ::unlink(file.c_str()) == 0 ? 0 : errno;
}

}  // namespace

KeepDirectoryError::KeepDirectoryError(const fs::path& path, int system_error)
    : std::runtime_error("cannot keep failures in " + path.string() + ": " + shr::process::describe(system_error)),
      error_(system_error) {}

KeepDirectory::KeepDirectory(const fs::path& keep, std::chrono::system_clock::time_point start) {
  make_keep(keep);
  path_ = make_own(keep, base_name(start));
  if (const int error = probe(path_)) {
    ::rmdir(path_.c_str());
    throw KeepDirectoryError(path_, error);
  }
}

KeepDirectory::~KeepDirectory() { ::rmdir(path_.c_str()); }

}  // namespace shr::tools
