#include "common/temp_dir.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "process/directory_listing.hpp"

namespace shr::common {

std::filesystem::path temporary_directory() {
  const char* tmpdir = ::getenv("TMPDIR");
  const std::filesystem::path base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  return std::filesystem::absolute(base);
}

namespace {

// Removes the tree without following a symbolic link anywhere in it. A
// directory is made writable and searchable first: one that the target left
// read-only (or that a umask of 0777 made mode 000) must not stay behind.
void remove_tree_at(const std::string& path) noexcept {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return;
  if (!S_ISDIR(info.st_mode)) {
    ::unlink(path.c_str());
    return;
  }
  if ((info.st_mode & S_IRWXU) != S_IRWXU) ::chmod(path.c_str(), (info.st_mode & 07777) | S_IRWXU);
  try {
    for (const std::string& name : process::list_directory(path)) remove_tree_at(path + "/" + name);
  } catch (...) {  // out of memory for the names: what can go, went
  }
  ::rmdir(path.c_str());
}

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

void remove_tree(const std::filesystem::path& path) noexcept { remove_tree_at(path.string()); }

TempDir::TempDir(std::string_view prefix) {
  std::string pattern = (temporary_directory() / prefix).string() + "XXXXXX";
  // Listing a directory takes a descriptor; one is set aside now, so that a
  // process that has run out of them can still remove what it made.
  spare_ = process::Fd(::open("/", O_PATH | O_CLOEXEC));
  if (!spare_.valid()) throw_errno("cannot set a descriptor aside to remove a temporary directory");
  process::interruption::Hold hold;  // no interruption between creating and listing
  if (::mkdtemp(pattern.data()) == nullptr) throw_errno("cannot create a temporary directory like " + pattern);
  path_ = std::move(pattern);
  on_interrupt_ = hold.add([path = path_.string()] { remove_tree_at(path); });
  // mkdtemp's mode is 0700 less the umask; under a umask of 0777 the
  // directory could not even be seeded.
  if (::chmod(path_.c_str(), 0700) != 0) {
    const int error = errno;
    remove();
    errno = error;
    throw_errno("cannot make " + pattern + " private");
  }
}

TempDir::TempDir(TempDir&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      spare_(std::move(other.spare_)),
      on_interrupt_(std::move(other.on_interrupt_)) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
    spare_ = std::move(other.spare_);
    on_interrupt_ = std::move(other.on_interrupt_);
  }
  return *this;
}

TempDir::~TempDir() { remove(); }

void TempDir::remove() noexcept {
  on_interrupt_ = {};
  spare_.reset();  // its number is free for the listing now
  if (path_.empty()) return;
  remove_tree_at(path_.string());
  path_.clear();
}

}  // namespace shr::common
