/*
 * Turns a --gtest_output value into a destination path and a staging file, then copies the staged
 * text to that path. for_output settles both before the checks run; write_out, called once
 * GoogleTest is done, reads the text back, writes it out and judges by its ending whether it is
 * whole. Having no staging file throws, while a failed copy comes back as a line of text.
 */
#include "runner/staged_report.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>
#include <utility>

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

StagedReport::StagedReport(std::string format, std::string path, StagingFile staging)
    : format_(std::move(format)), path_(std::move(path)), staging_(std::move(staging)) {}

std::optional<StagedReport> StagedReport::for_output(std::string_view value,
                                                     std::string_view program) {
  auto request = report_request(value);
  if (!request) return std::nullopt;
  if (request->path.ends_with('/')) {
    request->path = report_file_in(request->path, program, request->format);
  }
  // Declared outside the try because the file must outlive it; request->path is moved from only
  // afterwards, since the handler still needs it.
  std::optional<StagingFile> staging;
  try {
    staging = StagingFile::make();
  } catch (const StagingFile::Unavailable& why) {
    throw NotHeld("error: the report '" + request->path +
                  "' cannot be written: nowhere to hold it while the checks run: " + why.what());
  }
  return StagedReport(std::move(request->format), std::move(request->path), std::move(*staging));
}

std::optional<std::string> StagedReport::write_out(bool ran) const {
  try {
    const std::string text = staging_.contents();
    // Empty text after a run that did repeat goes on: the user's file is emptied and the result
    // reports an end after 0 bytes.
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
