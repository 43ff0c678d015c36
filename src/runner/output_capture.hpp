// Redirects the process's standard output and standard error descriptors into
// an anonymous in-memory file for as long as it lives. Children started while
// it is active inherit the redirection, so their output is captured too.
#pragma once

#include <string>

namespace shr::runner {

class OutputCapture {
 public:
  // Throws std::system_error when the redirection cannot be set up.
  OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;
  // Restores the original descriptors if finish() was not called.
  ~OutputCapture();

  // Restores the original descriptors and returns everything written while
  // the capture was active.
  std::string finish();

 private:
  void restore() noexcept;

  int sink_ = -1;
  int saved_out_ = -1;
  int saved_err_ = -1;
};

}  // namespace shr::runner
