// A file that GoogleTest writes the report into while the checks run, by a
// path it opens itself, and that no one else sees: the runner reads it back
// once they are over. Where this process's /proc entry leads to a memory file
// (memfd), that memory file holds the report. Where /proc is no procfs (a
// container's empty or read-only /proc, a tmpfs mounted over it), the path
// /proc/self/fd/N leads GoogleTest to nothing, and it aborts after the run, or
// to a real file it creates there and leaves behind; a private temporary file
// holds the report instead.
#pragma once

#include <stdexcept>
#include <string>

#include "process/fd.hpp"
#include "process/interruption.hpp"

namespace shr::runner {

class StagingFile {
 public:
  // Neither a memory file nor a temporary file can hold the report; what()
  // says why, for each:
  //   "no memory file (<why>), no temporary file (<why>)"
  // where the memory file's <why> is "<the system's description>",
  // "/proc/self/fd/<n>: <the system's description>" or
  // "/proc/self/fd/<n> leads to another file", and the temporary file's
  // "<the system's temporary directory>/check-report.XXXXXX: <the system's description>".
  class Unavailable : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // The memory file, when opening /proc/self/fd/<n> for writing leads to the
  // very same file (fstat tells); else a temporary file made exclusively in
  // the system's temporary directory ($TMPDIR, else /tmp), mode 0600, removed
  // when released or when the process is interrupted
  // (process/interruption.hpp). Throws Unavailable, or
  // process::interruption::Interrupted when the process is ending on a signal.
  static StagingFile make();

  StagingFile(StagingFile&& other) noexcept;
  StagingFile& operator=(StagingFile&& other) noexcept;
  StagingFile(const StagingFile&) = delete;
  StagingFile& operator=(const StagingFile&) = delete;
  // Removes the temporary file; errors are ignored.
  ~StagingFile();

  // The absolute path GoogleTest opens, as fopen(path, "w") opens it.
  const std::string& path() const { return path_; }

  // What was written to it, from its start. Throws std::system_error with
  // the system's description when it cannot be read.
  std::string contents() const;

 private:
  StagingFile(process::Fd file, std::string path, bool temporary,
              process::interruption::Registration on_interrupt);
  void remove() noexcept;

  process::Fd file_;  // keeps the memory file, and its /proc entry, alive
  std::string path_;
  bool temporary_ = false;  // a file of its own in the temporary directory
  process::interruption::Registration on_interrupt_;
};

}  // namespace shr::runner
