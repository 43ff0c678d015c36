// The report GoogleTest writes for --gtest_output=FORMAT:PATH, held in a
// staging file of the runner's while the checks run (staging_file.hpp) and
// written to PATH by the runner once they are over.
// GoogleTest ignores a failed write of its report (a full disk, a file size
// limit) and would let a run pass with its report lost, so the runner must
// see the whole report to vouch for it; when it cannot open the file after
// the run (its directory was replaced by a file), it aborts. A report into a
// directory is no different: GoogleTest would leave it empty on a full disk.
// Reading the user's file back would fail on a file that may be written but
// not read (mode 0200); a copy the runner writes itself has every write
// checked instead.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "runner/staging_file.hpp"

namespace shr::runner {

class StagedReport {
 public:
  // The report has nowhere to be held while the checks run (staging_file.hpp);
  // what() is the line that says so:
  //   "error: the report '<path>' cannot be written: nowhere to hold it while the checks run: <why>"
  class NotHeld : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // Stages the report that `value` names, as --gtest_output takes it (after
  // report_problem accepted it). Nothing when it names no report. A report
  // into a directory (a PATH ending in '/') is staged as the file GoogleTest
  // would name in it for `program` (report_file_in), decided now, as
  // GoogleTest decides it when it reads the command line. Throws NotHeld, or
  // process::interruption::Interrupted when the process is ending on a
  // signal. Every line below names that file as <path>.
  static std::optional<StagedReport> for_output(std::string_view value, std::string_view program);

  // The --gtest_output value that has GoogleTest write into the staging file.
  std::string staged_value() const { return format_ + ":" + staging_.path(); }

  // After the run: writes what GoogleTest wrote to the user's file, opened as
  // GoogleTest opens it (created with mode 0666 less the umask, or emptied
  // with its mode kept; a symbolic link is written through). Nothing when the
  // report was written whole, else one line that names the path:
  //   "error: the report '<path>' was not written: <the system's description>"
  //   "error: the report '<path>' was not written whole: it ends after <n> bytes, before its last line"
  // A report cut short is still written as it stands, so that no report of
  // an earlier run is left at the path. When no repetition ran (`ran` is
  // false) and GoogleTest wrote nothing, the file is left alone (and none is
  // made in a report directory).
  std::optional<std::string> write_out(bool ran) const;

 private:
  StagedReport(std::string format, std::string path, StagingFile staging);
  std::string not_written(const std::string& why) const;

  std::string format_;  // "xml" or "json"
  std::string path_;    // the user's file
  StagingFile staging_;
};

}  // namespace shr::runner
