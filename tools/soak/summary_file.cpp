#include "soak/summary_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "common/file_kind.hpp"
#include "common/text.hpp"

namespace shr::tools {
namespace {

// A lock file removed and made anew by other soaks between each open and
// lock: a soak that loses that race this often gives up.
constexpr int kLockAttempts = 8;

std::runtime_error cannot_write(const std::string& what, const std::filesystem::path& file, const std::string& why) {
  return std::runtime_error("cannot write " + what + " to " + common::shown(file.string()) + ": " + why);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Every byte of `text`, or false with errno set.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return false;
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

// `file` with every symbolic link in it followed; as it is when it cannot be.
std::filesystem::path followed(const std::filesystem::path& file) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::weakly_canonical(file, error);
  return error ? file : path;
}

}  // namespace

SummaryFile::SummaryFile(std::filesystem::path file, std::string what)
    : what_(std::move(what)),
      named_(std::move(file)), file_(followed(named_)), lock_(file_.string() + ".lock") {
  struct stat info {};
  if (::stat(file_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    throw cannot_write(what_, named_, "not a regular file (" + std::string(shr::common::file_kind(info.st_mode)) + ")");
  }
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    shr::process::Fd fd(::open(lock_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666));
    if (!fd.valid()) throw cannot_write(what_, named_, common::shown(lock_.string()) + ": " + std::strerror(errno));
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) {
        throw std::runtime_error(common::shown(named_.string()) + " is being written by another soak: " +
                                 common::shown(lock_.string()) + " is locked");
      }
      throw cannot_write(what_, named_, common::shown(lock_.string()) + ": " + std::strerror(errno));
    }
    // The soak that held the lock may have removed the lock file between the
    // open and the lock: a lock on a file no longer there claims nothing.
    struct stat locked {};
    struct stat named {};
    if (::fstat(fd.get(), &locked) == 0 && ::lstat(lock_.c_str(), &named) == 0 && same_file(locked, named)) {
      lock_fd_ = std::move(fd);
      return;
    }
  }
  throw cannot_write(what_, named_, common::shown(lock_.string()) + ": made anew by other soaks at every attempt");
}

SummaryFile::~SummaryFile() {
  // While the lock is held: a soak that opens the file now finds it gone
  // once it holds the lock, and makes another.
  ::unlink(lock_.c_str());
}

void SummaryFile::write(std::string_view text) const {
  const std::filesystem::path staged = file_.string() + "." + std::to_string(::getpid()) + ".tmp";
  ::unlink(staged.c_str());  // one that a killed soak of the same pid left
  shr::process::Fd fd(::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd.valid()) throw cannot_write(what_, named_, std::strerror(errno));
  const bool written = write_all(fd.get(), text) && ::fsync(fd.get()) == 0;
  const int error = errno;
  const int closed = ::close(fd.release());
  if (!written || closed != 0 || ::rename(staged.c_str(), file_.c_str()) != 0) {
    const int why = !written ? error : errno;
    ::unlink(staged.c_str());
    throw cannot_write(what_, named_, std::strerror(why));
  }
}

}  // namespace shr::tools
