#include "soak/leftovers.hpp"

#include <unistd.h>

#include <fstream>
#include <system_error>

namespace shr::tools {
namespace fs = std::filesystem;

int count_entries(const fs::path& dir) {
  int count = 0;
  std::error_code error;
  for (auto it = fs::directory_iterator(dir, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    ++count;
  }
  return count;
}

namespace {

bool environment_holds(const fs::path& process, const std::string& variable) {
  std::ifstream environ(process / "environ", std::ios::binary);
  // Entries in environ end in a NUL byte. If the file cannot be opened, the first read fails and
  // the answer is false.
  for (std::string entry; std::getline(environ, entry, '\0');) {
    if (entry == variable) return true;
  }
  return false;
}

}  // namespace

int count_processes_with(const std::string& variable) {
  const std::string self = std::to_string(::getpid());
  int count = 0;
  std::error_code error;
  for (auto it = fs::directory_iterator("/proc", error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const std::string pid = it->path().filename();
    // Entries of /proc that are not all digits are no processes; this one is skipped as it may
    // hold the variable itself.
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    if (environment_holds(it->path(), variable)) ++count;
  }
  return count;
}

}  // namespace shr::tools
