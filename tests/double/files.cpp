/*
 * Reads and writes whole files through raw descriptors and turns failed system calls into
 * std::system_error. Replacing a file goes through a temporary and a rename, while appending uses
 * a single write, so that processes sharing these files do not see or produce half-written
 * content.
 */
#include "files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "unique_fd.hpp"

namespace vesk_double {
namespace {

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

UniqueFd open_or_throw(const std::filesystem::path& path, int flags) {
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, 0644));
  if (!fd.valid()) throw_errno("open " + path.string());
  return fd;
}

}  // namespace

std::string read_to_end(int fd) {
  std::string text;
  std::array<char, 64 * 1024> chunk;
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got > 0) {
      text.append(chunk.data(), static_cast<std::size_t>(got));
    } else if (got == 0) {
      // End of file is the only normal way out; an interrupted read falls through and is tried
      // again.
      return text;
    } else if (errno != EINTR) {
      throw_errno("read");
    }
  }
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put > 0) {
      // A write may take only part of the data: if 4 of 10 bytes went out, the next round sends
      // the other 6.
      bytes.remove_prefix(static_cast<std::size_t>(put));
    } else if (put == 0) {
      throw std::system_error(EIO, std::generic_category(), "write accepted no bytes");
    } else if (errno != EINTR) {
      throw_errno("write");
    }
  }
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    // Only a missing file gives nullopt; an empty one gives an empty string, and other errors
    // throw.
    if (errno == ENOENT) return std::nullopt;
    throw_errno("open " + path.string());
  }
  return read_to_end(fd.get());
}

void write_atomically(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::path temporary = path;
  // The pid keeps writers in different processes apart, though threads of one process would share
  // the name. Staying in the target's directory keeps the rename within one file system.
  temporary += ".tmp." + std::to_string(::getpid());
  {
    UniqueFd fd = open_or_throw(temporary, O_WRONLY | O_CREAT | O_TRUNC);
    write_all(fd.get(), content);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) throw_errno("rename to " + path.string());
}

void append_line(const std::filesystem::path& path, std::string_view line) {
  UniqueFd fd = open_or_throw(path, O_WRONLY | O_CREAT | O_APPEND);
  std::string whole(line);
  whole += '\n';
  // One write on an O_APPEND descriptor keeps concurrent lines whole. Finishing a short write with
  // a second call could let another process's line in between, so it is reported as an error.
  const ssize_t put = ::write(fd.get(), whole.data(), whole.size());
  if (put < 0) throw_errno("append to " + path.string());
  if (static_cast<std::size_t>(put) != whole.size()) {
    throw std::system_error(EIO, std::generic_category(), "short append to " + path.string());
  }
}

}  // namespace vesk_double
