/*
 * Writes, reads and removes whole files. A write goes to a temporary file beside the target and is
 * then renamed over it, so a reader opening the name finds either the old content or all of the
 * new. TemporaryFile removes the leftover on each early way out, whether an exception or a refused
 * replacement.
 */
#include "atomic_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "failure.hpp"
#include "fd_io.hpp"
#include "unique_fd.hpp"

namespace vesk {
namespace {

// Removes the temporary file unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  // Call only after the rename: the empty path tells the destructor that there is nothing to
  // unlink.
  void committed() { path_.clear(); }

 private:
  std::string path_;
};

// A temporary name can only clash with a file left by a dead process that had
// our pid, so such a file is removed and the open tried once more.
UniqueFd create_exclusive(const std::string& path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    // O_EXCL makes an existing file or link at this name fail with EEXIST instead of being opened.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd) return fd;
    if (errno != EEXIST || attempt > 0) break;
    ::unlink(path.c_str());
  }
  throw_system_error("cannot create " + path);
}

}  // namespace

bool write_file_atomically(const std::string& dir, const std::string& name, std::string_view content,
                           Existing existing) {
  const std::string final_path = dir + "/" + name;
  TemporaryFile temporary(dir + "/." + name + ".tmp-" + std::to_string(::getpid()));
  {
    // The block closes the descriptor before the rename.
    UniqueFd fd = create_exclusive(temporary.path());
    // The umask can take bits away from the mode given to open; fchmod sets exactly 0600.
    if (::fchmod(fd.get(), 0600) != 0) throw_system_error("cannot set the mode of " + temporary.path());
    write_all(fd.get(), content, temporary.path());
  }
  // RENAME_NOREPLACE has the kernel check and rename in one step, so a file that appears just
  // before is kept, which a separate check could not promise.
  const unsigned flags = existing == Existing::keep ? RENAME_NOREPLACE : 0;
  if (::renameat2(AT_FDCWD, temporary.path().c_str(), AT_FDCWD, final_path.c_str(), flags) != 0) {
    if (errno == EEXIST && existing == Existing::keep) return false;
    throw_system_error("cannot move " + temporary.path() + " to " + final_path);
  }
  temporary.committed();
  return true;
}

std::optional<std::string> read_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    throw_system_error("cannot open " + path);
  }
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) return content;
    if (n < 0) {
      // A signal interrupted the read before any data came, so it is tried again.
      if (errno == EINTR) continue;
      throw_system_error("cannot read " + path);
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

void remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw_system_error("cannot remove " + path);
}

}  // namespace vesk
