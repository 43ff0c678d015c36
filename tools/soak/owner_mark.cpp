#include "soak/owner_mark.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/fd.hpp"

namespace shr::tools {
namespace {

namespace fs = std::filesystem;
using shr::process::Fd;

// "<pid> <start> <pidns> <boot>\n" never takes more.
constexpr std::size_t kLongestMark = 128;
constexpr const char* kBootIdFile = "/proc/sys/kernel/random/boot_id";
constexpr const char* kOwnPidNamespace = "/proc/self/ns/pid";
// Its NSpid line may follow a Groups line of up to 65536 groups.
constexpr std::size_t kLongestStatus = std::size_t{1} << 20;

// Where a mark's pid means something: a PID namespace of a boot.
struct Place {
  unsigned long long pidns;
  std::string boot;
};

struct Mark {
  pid_t pid;
  unsigned long long start;
  std::optional<Place> place;  // none in a soak's mark from before places
};

// The whole of a small file opened relative to `directory` (AT_FDCWD for an
// absolute name); nullopt with errno set when it cannot be read.
std::optional<std::string> read_small(int directory, const char* name, std::size_t most) {
  const Fd fd(::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string text;
  char chunk[4096];
  while (text.size() <= most) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  errno = EFBIG;
  return std::nullopt;
}

template <typename Number>
std::optional<Number> to_number(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The text between single blanks; an empty field where two blanks meet.
std::vector<std::string_view> fields_of(std::string_view text) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t blank = text.find(' ');
    fields.push_back(text.substr(0, blank));
    if (blank == std::string_view::npos) return fields;
    text.remove_prefix(blank + 1);
  }
}

// A boot id as the kernel writes it: a UUID in lower-case hex.
bool is_boot_id(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = text[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Field `number` (1-based, as proc(5) counts) of a /proc/<pid>/stat line;
// the command name, field 2, is in parentheses and may hold anything.
std::optional<std::string_view> stat_field(std::string_view stat, int number) {
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos || number < 3) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  for (int field = 3;; ++field) {
    if (rest.empty() || rest.front() != ' ') return std::nullopt;
    rest.remove_prefix(1);
    const std::size_t end = std::min(rest.find_first_of(" \n"), rest.size());
    if (field == number) return rest.substr(0, end);
    rest.remove_prefix(end);
  }
}

// The stat line of `pid`; nullopt with errno set when it cannot be read.
std::optional<std::string> stat_of(const std::string& pid) {
  const Fd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!proc.valid()) return std::nullopt;
  return read_small(proc.get(), (pid + "/stat").c_str(), 4096);
}

// This boot's id; nullopt with errno set when it cannot be read.
std::optional<std::string> boot_id() {
  auto text = read_small(AT_FDCWD, kBootIdFile, 64);
  if (!text) return std::nullopt;
  if (!text->empty() && text->back() == '\n') text->pop_back();
  if (!is_boot_id(*text)) {
    errno = EINVAL;
    return std::nullopt;
  }
  return text;
}

// This process's PID namespace; nullopt with errno set when it cannot be read.
std::optional<unsigned long long> own_pid_namespace() {
  struct stat info {};
  if (::stat(kOwnPidNamespace, &info) != 0) return std::nullopt;
  return static_cast<unsigned long long>(info.st_ino);
}

// Whether /proc shows this process's own PID namespace, the one in which a
// mark's pid is looked up: then its NSpid line holds this process's pid
// alone. A /proc of an outer namespace (unshare -p without a /proc of its
// own) lists one pid for each namespace down to this one; a /proc not
// mounted, nothing.
bool proc_is_own_namespace() {
  const auto status = read_small(AT_FDCWD, "/proc/self/status", kLongestStatus);
  if (!status) return false;
  constexpr std::string_view kKey = "\nNSpid:\t";
  const std::size_t key = status->find(kKey);
  if (key == std::string::npos) return false;
  const std::size_t begin = key + kKey.size();
  const std::size_t end = status->find('\n', begin);
  if (end == std::string::npos) return false;
  return std::string_view(*status).substr(begin, end - begin) == std::to_string(::getpid());
}

// "<pid> <start>\n" or "<pid> <start> <pidns> <boot>\n" exactly, with a pid
// and a namespace above 0.
std::optional<Mark> parse_mark(std::string_view text) {
  if (text.empty() || text.back() != '\n') return std::nullopt;
  text.remove_suffix(1);
  const auto fields = fields_of(text);
  if (fields.size() != 2 && fields.size() != 4) return std::nullopt;
  const auto pid = to_number<pid_t>(fields[0]);
  const auto start = to_number<unsigned long long>(fields[1]);
  if (!pid || *pid <= 0 || !start) return std::nullopt;
  Mark mark{*pid, *start, std::nullopt};
  if (fields.size() == 4) {
    const auto pidns = to_number<unsigned long long>(fields[2]);
    if (!pidns || *pidns == 0 || !is_boot_id(fields[3])) return std::nullopt;
    mark.place = Place{*pidns, std::string(fields[3])};
  }
  return mark;
}

// Whether this process can look the mark's pid up: the pid is of this
// boot and of the PID namespace whose /proc this process sees.
bool judged_here(const Mark& mark) {
  if (!proc_is_own_namespace()) return false;
  if (!mark.place) return true;
  const auto boot = boot_id();
  const auto pidns = own_pid_namespace();
  return boot && pidns && *boot == mark.place->boot && *pidns == mark.place->pidns;
}

OwnerState liveness(const Mark& mark) {
  const auto stat = stat_of(std::to_string(mark.pid));
  // Only a process that is no more has no stat: EMFILE, EACCES and the like
  // say nothing of the owner.
  if (!stat) return errno == ENOENT || errno == ESRCH ? OwnerState::gone : OwnerState::unknown;
  const auto state = stat_field(*stat, 3);
  const auto start = stat_field(*stat, 22);
  if (!state || !start) return OwnerState::unknown;
  if (*state == "Z" || *state == "X") return OwnerState::gone;
  return to_number<unsigned long long>(*start) == mark.start ? OwnerState::running : OwnerState::gone;
}

// This process's mark; nullopt with errno set when a part cannot be read.
std::optional<std::string> own_mark() {
  const auto stat = stat_of("self");
  if (!stat) return std::nullopt;
  const auto start = stat_field(*stat, 22);
  if (!start || !to_number<unsigned long long>(*start)) {
    errno = EINVAL;
    return std::nullopt;
  }
  const auto pidns = own_pid_namespace();
  if (!pidns) return std::nullopt;
  const auto boot = boot_id();
  if (!boot) return std::nullopt;
  return std::to_string(::getpid()) + " " + std::string(*start) + " " + std::to_string(*pidns) + " " + *boot + "\n";
}

}  // namespace

int write_owner_mark(const fs::path& file) {
  const auto line = own_mark();
  if (!line) return errno;
  const Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return errno;
  std::size_t written = 0;
  while (written < line->size()) {
    const ssize_t n = ::write(fd.get(), line->data() + written, line->size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::unlink(file.c_str());
      return error;
    }
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

OwnerState owner_state(int directory, const char* name) {
  struct stat info {};
  if (::fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? OwnerState::absent : OwnerState::unknown;
  }
  if (!S_ISREG(info.st_mode)) return OwnerState::unknown;
  const auto text = read_small(directory, name, kLongestMark);
  const auto mark = text ? parse_mark(*text) : std::nullopt;
  if (!mark || !judged_here(*mark)) return OwnerState::unknown;
  return liveness(*mark);
}

}  // namespace shr::tools
