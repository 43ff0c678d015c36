#include "runner/report_destination.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/file_kind.hpp"

namespace shr::runner {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExpectedForm = "expected xml or json, optionally followed by :PATH";

std::string system_message(int error) { return std::generic_category().message(error); }

std::optional<std::string> make_directories(const fs::path& directory) {
  if (directory.empty()) return std::nullopt;
  std::error_code error;
  fs::create_directories(directory, error);
  if (error) return error.message();
  return std::nullopt;
}

// GoogleTest picks a file name of its own in the directory.
std::optional<std::string> directory_problem(const fs::path& directory) {
  if (const auto problem = make_directories(directory)) return problem;
  std::string probe = (directory / ".report-probe-XXXXXX").string();
  const int fd = mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) return system_message(errno);
  close(fd);
  unlink(probe.c_str());
  return std::nullopt;
}

constexpr int kWriteOnly = O_WRONLY | O_NONBLOCK | O_CLOEXEC;

// Creates the file, which must not exist, and removes it again; false with
// errno set when it cannot be created.
bool created_and_removed(const fs::path& file) {
  const int fd = open(file.c_str(), kWriteOnly | O_CREAT | O_EXCL, 0666);
  if (fd < 0) return false;
  close(fd);
  unlink(file.c_str());
  return true;
}

// Where writing through a symbolic link would create the file: the target of
// its last link, taken from that link's own directory. Nothing when the path
// is no symbolic link, or its links go round.
std::optional<fs::path> link_target(fs::path at) {
  constexpr int kMostLinks = 40;  // as the kernel follows them (ELOOP)
  for (int links = 0; links < kMostLinks; ++links) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(at, error))) {
      if (links == 0) return std::nullopt;
      return at;
    }
    const fs::path next = fs::read_symlink(at, error);
    if (error) return std::nullopt;
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return std::nullopt;
}

// Opens the file for writing without truncating it, and removes it again when
// it had to be created. Never blocks, not even on a FIFO without a reader.
// A symbolic link that leads to no file yet is written through, as GoogleTest
// writes through it: the file it leads to is created (in a directory that
// must exist, since GoogleTest creates only the link's own directories).
std::optional<std::string> file_problem(const fs::path& file) {
  if (const auto problem = make_directories(file.parent_path())) return problem;
  if (created_and_removed(file)) return std::nullopt;
  int fd = -1;
  if (errno == EEXIST) fd = open(file.c_str(), kWriteOnly | O_NOCTTY);
  if (fd < 0 && errno == ENOENT) {
    if (const auto target = link_target(file)) {
      if (created_and_removed(*target)) return std::nullopt;
    }
  }
  if (fd < 0) return system_message(errno);
  struct stat info {};
  const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  close(fd);
  // GoogleTest would block on a FIFO with a reader after the verdict, and a
  // device takes the report nowhere a user can read it.
  if (!regular) return "not a regular file (" + std::string(common::file_kind(info.st_mode)) + ")";
  return std::nullopt;
}

std::optional<std::string> writing_problem(std::string_view path, bool is_directory) {
  fs::path target(path);
  if (!target.has_filename()) target = target.parent_path();  // "dir/" names "dir"
  const auto problem = is_directory ? directory_problem(target) : file_problem(target);
  if (!problem) return std::nullopt;
  return "cannot write '" + std::string(path) + "': " + *problem;
}

}  // namespace

std::optional<ReportRequest> report_request(std::string_view value) {
  const std::size_t colon = value.find(':');
  const std::string_view format = value.substr(0, colon);
  if (format != "xml" && format != "json") return std::nullopt;
  if (colon == std::string_view::npos) return ReportRequest{std::string(format), "test_detail." + std::string(format)};
  const std::string_view path = value.substr(colon + 1);
  if (path.empty()) return std::nullopt;
  return ReportRequest{std::string(format), std::string(path)};
}

std::string report_file_in(std::string_view directory, std::string_view program,
                           std::string_view format) {
  std::string base(directory);
  while (base.ends_with('/') && base.size() > 1) base.pop_back();
  if (!base.ends_with('/')) base += '/';
  const std::size_t slash = program.rfind('/');
  base += program.substr(slash == std::string_view::npos ? 0 : slash + 1);
  const std::string extension = "." + std::string(format);
  std::string file = base + extension;
  struct stat info {};
  for (int taken = 1; stat(file.c_str(), &info) == 0; ++taken) {
    file = base + "_" + std::to_string(taken) + extension;
  }
  return file;
}

std::optional<std::string> report_problem(std::string_view value) {
  const auto request = report_request(value);
  if (!request) return std::string(kExpectedForm);
  return writing_problem(request->path, request->path.ends_with('/'));
}

}  // namespace shr::runner
