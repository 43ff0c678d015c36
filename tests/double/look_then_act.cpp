#include "look_then_act.hpp"

#include <unistd.h>

#include <system_error>
#include <thread>

#include "files.hpp"

namespace vesk_double {

bool look_then_act(const SessionFiles& files, std::chrono::milliseconds spent) {
  const auto message = read_file(files.message());
  if (!message) return false;
  // With no while to spend, the act follows the look at once: the race is
  // then only as wide as the consumers' own steps.
  if (spent > std::chrono::milliseconds::zero()) std::this_thread::sleep_for(spent);
  write_all(STDOUT_FILENO, *message + "\n");
  std::error_code ignored;  // another consumer removed it first
  std::filesystem::remove(files.message(), ignored);
  return true;
}

}  // namespace vesk_double
