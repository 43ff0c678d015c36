#include "runner/staged_report.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <system_error>
#include <utility>

#include "common/read_file.hpp"
#include "process/child.hpp"
#include "process/system_error.hpp"
#include "runner/report_destination.hpp"

namespace shr::runner {
namespace {

// Opened as fopen(path, "w") opens it, which is how GoogleTest writes.
void write_file(const std::string& path, std::string_view text) {
  const process::Fd file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
  if (!file.valid()) process::throw_errno();
  process::write_all(file.get(), text);
}

}  // namespace

std::string StagedReport::not_written(const std::string& why) const {
  return "error: the report '" + path_ + "' was not written: " + why;
}

StagedReport::StagedReport(std::string format, std::string path, process::Fd memory)
    : format_(std::move(format)),
      path_(std::move(path)),
      memory_(std::move(memory)),
      // GoogleTest opens the path anew, with a file description of its own,
      // and so does the runner to read it back: this process's /proc entry
      // leads each to the memory file, from its start.
      memory_path_("/proc/self/fd/" + std::to_string(memory_.get())),
      staged_value_(format_ + ":" + memory_path_) {}

std::optional<StagedReport> StagedReport::for_output(std::string_view value) {
  auto request = report_request(value);
  if (!request || request->path.ends_with('/')) return std::nullopt;
  process::Fd memory(memfd_create("report", MFD_CLOEXEC));
  if (!memory.valid()) process::throw_errno();
  return StagedReport(std::move(request->format), std::move(request->path), std::move(memory));
}

std::optional<std::string> StagedReport::write_out(bool ran) const {
  try {
    const std::string text = common::read_file(memory_path_);
    if (text.empty() && !ran) return std::nullopt;
    write_file(path_, text);
    // The last line GoogleTest writes in each format.
    if (text.ends_with(format_ == "xml" ? "</testsuites>\n" : "}\n")) return std::nullopt;
    return "error: the report '" + path_ + "' was not written whole: it ends after " +
           std::to_string(text.size()) + " bytes, before its last line";
  } catch (const std::system_error& error) {
    return not_written(error.code().message());
  } catch (const process::ProcessError& error) {
    return not_written(error.what());
  }
}

}  // namespace shr::runner
