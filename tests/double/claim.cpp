/*
 * Takes a pending message by renaming it, then prints it with a line feed and removes it.
 */
#include "claim.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "files.hpp"

namespace vesk_double {

bool claim_and_deliver(const SessionFiles& files) {
  const auto mine = files.claimed_by(::getpid());
  if (std::rename(files.message().c_str(), mine.c_str()) != 0) {
    if (errno == ENOENT) return false;  // none pending, or another consumer won it
    throw std::system_error(errno, std::generic_category(), "claim " + files.message().string());
  }
  // The race is already won here, so a missing file is an error and not "nothing pending".
  const auto message = read_file(mine);
  if (!message) throw std::system_error(ENOENT, std::generic_category(), "read " + mine.string());
  write_all(STDOUT_FILENO, *message + "\n");
  // Removed last: a process that dies while printing leaves its claimed copy behind.
  std::filesystem::remove(mine);
  return true;
}

}  // namespace vesk_double
