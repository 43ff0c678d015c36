// The report GoogleTest writes for --gtest_output=FORMAT:FILE, kept in memory
// while the checks run and written to FILE by the runner once they are over.
// GoogleTest ignores a failed write of its report (a full disk, a file size
// limit) and would let a run pass with its report lost, so the runner must
// see the whole report to vouch for it. Reading FILE back would fail on a
// file that may be written but not read (mode 0200); a copy the runner writes
// itself has every write checked instead.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "process/fd.hpp"

namespace shr::runner {

class StagedReport {
 public:
  // Stages the report that `value` names, as --gtest_output takes it (after
  // report_problem accepted it). Nothing when it names no single file: no
  // report at all, or a directory, in which GoogleTest picks the file's name
  // and the report is left to GoogleTest. Throws process::ProcessError when the
  // memory file cannot be made (no descriptor left).
  static std::optional<StagedReport> for_output(std::string_view value);

  // The --gtest_output value that has GoogleTest write into the memory file.
  const std::string& staged_value() const { return staged_value_; }

  // After the run: writes what GoogleTest wrote to the user's file, opened as
  // GoogleTest opens it (created with mode 0666 less the umask, or emptied
  // with its mode kept; a symbolic link is written through). Nothing when the
  // report was written whole, else one line that names the path:
  //   "error: the report '<path>' was not written: <the system's description>"
  //   "error: the report '<path>' was not written whole: it ends after <n> bytes, before its last line"
  // A report cut short is still written as it stands, so that no report of
  // an earlier run is left at the path. When no repetition ran (`ran` is
  // false) and GoogleTest wrote nothing, the file is left alone.
  std::optional<std::string> write_out(bool ran) const;

 private:
  StagedReport(std::string format, std::string path, process::Fd memory);
  std::string not_written(const std::string& why) const;

  std::string format_;  // "xml" or "json"
  std::string path_;    // the user's file
  process::Fd memory_;
  std::string memory_path_;
  std::string staged_value_;
};

}  // namespace shr::runner
