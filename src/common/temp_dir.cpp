#include "common/temp_dir.hpp"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace shr::common {

std::filesystem::path temporary_directory() {
  const char* tmpdir = ::getenv("TMPDIR");
  const std::filesystem::path base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  return std::filesystem::absolute(base);
}

namespace {

void remove_all_quietly(const std::filesystem::path& path) noexcept {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace

TempDir::TempDir(std::string_view prefix) {
  std::string pattern = (temporary_directory() / prefix).string() + "XXXXXX";
  process::interruption::Hold hold;  // no interruption between creating and listing
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot create a temporary directory like " + pattern);
  }
  path_ = std::move(pattern);
  on_interrupt_ = hold.add([path = path_] { remove_all_quietly(path); });
}

TempDir::TempDir(TempDir&& other) noexcept
    : path_(std::exchange(other.path_, {})), on_interrupt_(std::move(other.on_interrupt_)) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
    on_interrupt_ = std::move(other.on_interrupt_);
  }
  return *this;
}

TempDir::~TempDir() { remove(); }

void TempDir::remove() noexcept {
  on_interrupt_ = {};
  if (path_.empty()) return;
  remove_all_quietly(path_);
  path_.clear();
}

}  // namespace shr::common
