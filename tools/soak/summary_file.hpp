// The file that a soak, or soak merge, writes its JSON summary to (--json),
// or its HTML report (--html):
// claimed when it starts, so that a second soak given the same file is
// refused before it runs anything rather than the two overwriting each other
// unawares; and written whole, so that a reader (a merge, a CI step) never
// finds half a summary, and the summary already there stays whole until the
// new one takes its place.
//
// The claim is an exclusive flock(2) on "<file>.lock" beside the file, held
// for the soak's life and removed at its end. One that a killed soak left
// behind holds no lock, and the next soak takes it over. A symbolic link in
// the file's place is followed: the file it names is the one claimed and
// replaced, so that a link into a shared results directory stays a link.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "process/fd.hpp"

namespace shr::tools {

class SummaryFile {
 public:
  // Claims the file, which is to hold `what` ("the JSON summary", "the HTML
  // report"). Throws std::runtime_error, its text without the program's
  // name, with one of (<lock> being "<file>.lock" beside the file a link
  // names; <what> being `what`):
  //   "<file> is being written by another soak: <lock> is locked"
  //   "cannot write <what> to <file>: not a regular file (a FIFO)"
  //     (a directory, a device, a socket alike: none is replaced)
  //   "cannot write <what> to <file>: <lock>: <why>"
  explicit SummaryFile(std::filesystem::path file, std::string what = "the JSON summary");
  SummaryFile(const SummaryFile&) = delete;
  SummaryFile& operator=(const SummaryFile&) = delete;
  // Removes the lock file, then gives up the claim.
  ~SummaryFile();

  // Writes `text` to a new file beside the summary, then renames it over the
  // summary. Throws std::runtime_error("cannot write <what> to <file>:
  // <why>"), leaving the file as it was.
  void write(std::string_view text) const;

 private:
  std::string what_;
  std::filesystem::path named_;  // as the user gave it
  std::filesystem::path file_;   // the file written: named_ with links followed
  std::filesystem::path lock_;
  shr::process::Fd lock_fd_;
};

}  // namespace shr::tools
