#include "runner/staging_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <utility>
#include <variant>

#include "common/read_file.hpp"
#include "common/temp_dir.hpp"
#include "process/system_error.hpp"

namespace shr::runner {
namespace {

struct Made {
  process::Fd file;
  std::string path;
};

using Attempt = std::variant<Made, std::string>;  // the file, or why there is none

bool same_file(int one, int other) {
  struct stat one_info {};
  struct stat other_info {};
  return fstat(one, &one_info) == 0 && fstat(other, &other_info) == 0 &&
         one_info.st_dev == other_info.st_dev && one_info.st_ino == other_info.st_ino;
}

// A /proc that is no procfs may hold anything at that path: a FIFO would
// block an open without O_NONBLOCK, a terminal would become ours without
// O_NOCTTY; neither is the memory file.
Attempt memory_file() {
  process::Fd memory(memfd_create("report", MFD_CLOEXEC));
  if (!memory.valid()) return process::describe(errno);
  std::string path = "/proc/self/fd/" + std::to_string(memory.get());
  const process::Fd opened(open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!opened.valid()) return path + ": " + process::describe(errno);
  if (!same_file(opened.get(), memory.get())) return path + " leads to another file";
  return Made{std::move(memory), std::move(path)};
}

Attempt temporary_file(process::interruption::Hold& hold,
                       process::interruption::Registration& on_interrupt) {
  std::string path;
  try {
    path = (common::temporary_directory() / "check-report.XXXXXX").string();
  } catch (const std::exception& error) {  // a relative $TMPDIR in a removed working directory
    return std::string(error.what());
  }
  const std::string pattern = path;  // mkostemp fills in the X's even when it fails
  process::Fd file(mkostemp(path.data(), O_CLOEXEC));
  if (!file.valid()) return pattern + ": " + process::describe(errno);
  on_interrupt = hold.add([path] { unlink(path.c_str()); });
  return Made{std::move(file), std::move(path)};
}

}  // namespace

StagingFile StagingFile::make() {
  Attempt memory = memory_file();
  if (Made* made = std::get_if<Made>(&memory)) {
    return StagingFile(std::move(made->file), std::move(made->path), false, {});
  }
  // No interruption between making the temporary file and listing it.
  process::interruption::Hold hold;
  process::interruption::Registration on_interrupt;
  Attempt temporary = temporary_file(hold, on_interrupt);
  if (Made* made = std::get_if<Made>(&temporary)) {
    return StagingFile(std::move(made->file), std::move(made->path), true, std::move(on_interrupt));
  }
  throw Unavailable("no memory file (" + std::get<std::string>(memory) + "), no temporary file (" +
                    std::get<std::string>(temporary) + ")");
}

StagingFile::StagingFile(process::Fd file, std::string path, bool temporary,
                         process::interruption::Registration on_interrupt)
    : file_(std::move(file)),
      path_(std::move(path)),
      temporary_(temporary),
      on_interrupt_(std::move(on_interrupt)) {}

StagingFile::StagingFile(StagingFile&& other) noexcept
    : file_(std::move(other.file_)),
      path_(std::exchange(other.path_, {})),
      temporary_(std::exchange(other.temporary_, false)),
      on_interrupt_(std::move(other.on_interrupt_)) {}

StagingFile& StagingFile::operator=(StagingFile&& other) noexcept {
  if (this != &other) {
    remove();
    file_ = std::move(other.file_);
    path_ = std::exchange(other.path_, {});
    temporary_ = std::exchange(other.temporary_, false);
    on_interrupt_ = std::move(other.on_interrupt_);
  }
  return *this;
}

StagingFile::~StagingFile() { remove(); }

void StagingFile::remove() noexcept {
  on_interrupt_ = {};
  if (temporary_) unlink(path_.c_str());
  temporary_ = false;
}

// By its path, which GoogleTest wrote through: the memory file's path was
// found to lead to it, and the temporary file is private to this user.
std::string StagingFile::contents() const { return common::read_file(path_); }

}  // namespace shr::runner
