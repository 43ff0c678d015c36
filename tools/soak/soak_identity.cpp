#include "soak/soak_identity.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <system_error>

#include "common/read_file.hpp"

namespace shr::tools {
namespace {

constexpr std::size_t kIdBytes = 16;
// Boot ids and machine ids are 32 or 36 characters; anything longer read
// from those files is not one.
constexpr std::size_t kLongestMachineId = 64;

// The first line of the file, when it holds one that can name a machine.
std::string id_in(const char* file) {
  try {
    std::string text = shr::common::read_regular_file(file, kLongestMachineId + 1);
    text = text.substr(0, text.find('\n'));
    // An empty line, or a word such as "uninitialized" in /etc/machine-id, fails here, and
    // machine_id moves on to its next source.
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
    });
    return plain ? text : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

std::string new_soak_id() {
  std::uint8_t bytes[kIdBytes];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may give fewer bytes than asked for, so each round asks for the rest only; a call
    // cut short by a signal is repeated.
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "getrandom");
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  for (const std::uint8_t byte : bytes) {
    id += kDigits[byte >> 4];
    id += kDigits[byte & 0xf];
  }
  return id;
}

bool is_soak_id(std::string_view id) {
  return id.size() == 2 * kIdBytes &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string machine_id() {
  for (const char* file : {"/proc/sys/kernel/random/boot_id", "/etc/machine-id"}) {
    if (std::string id = id_in(file); !id.empty()) return id;
  }
  return "host " + host_name();
}

std::string host_name() {
  char name[256] = {};
  // One byte less than the buffer is offered, so the last zero stays even if a long name is cut
  // without a terminator.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "unknown";
  return name;
}

}  // namespace shr::tools
