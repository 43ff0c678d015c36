#include "runner/staged_report.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "process/child.hpp"
#include "process/system_error.hpp"

namespace shr::runner {
namespace {

std::string contents_of(int fd) {
  std::string text;
  char buffer[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t got = pread(fd, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) process::throw_errno();
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
}

// Opened as fopen(path, "w") opens it, which is how GoogleTest writes.
void write_file(const std::string& path, std::string_view text) {
  const process::Fd file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
  if (!file.valid()) process::throw_errno();
  process::write_all(file.get(), text);
}

}  // namespace

StagedReport::StagedReport(std::string format, std::string path, process::Fd memory)
    : format_(std::move(format)),
      path_(std::move(path)),
      memory_(std::move(memory)),
      // GoogleTest opens the path anew, with a file description of its own;
      // this process's /proc entry leads it to the memory file.
      staged_value_(format_ + ":/proc/self/fd/" + std::to_string(memory_.get())) {}

std::optional<StagedReport> StagedReport::for_output(std::string_view value) {
  const std::size_t colon = value.find(':');
  const std::string_view format = value.substr(0, colon);
  if (format != "xml" && format != "json") return std::nullopt;
  const std::string path = colon == std::string_view::npos ? "test_detail." + std::string(format)
                                                           : std::string(value.substr(colon + 1));
  if (path.empty() || path.ends_with('/')) return std::nullopt;
  process::Fd memory(memfd_create("report", MFD_CLOEXEC));
  if (!memory.valid()) process::throw_errno();
  return StagedReport(std::string(format), path, std::move(memory));
}

std::optional<std::string> StagedReport::write_out(bool ran) const {
  try {
    const std::string text = contents_of(memory_.get());
    if (text.empty() && !ran) return std::nullopt;
    write_file(path_, text);
    // The last line GoogleTest writes in each format.
    if (text.ends_with(format_ == "xml" ? "</testsuites>\n" : "}\n")) return std::nullopt;
    return "error: the report '" + path_ + "' was not written whole: it ends after " +
           std::to_string(text.size()) + " bytes, before its last line";
  } catch (const process::ProcessError& error) {
    return "error: the report '" + path_ + "' was not written: " + error.what();
  }
}

}  // namespace shr::runner
