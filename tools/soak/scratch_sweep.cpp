#include "scratch_sweep.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/temp_dir.hpp"
#include "process/fd.hpp"

namespace shr::tools {
namespace {

namespace fs = std::filesystem;
using shr::process::Fd;

constexpr const char* kOwnerFile = "owner";
// "<pid> <start>\n" never takes more.
constexpr std::size_t kLongestOwner = 64;

struct Owner {
  pid_t pid;
  unsigned long long start;
};

enum class Liveness { running, gone, unknown };

// The whole of a small file opened relative to `directory`; nullopt with
// errno set when it cannot be read.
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

Liveness liveness(const Owner& owner) {
  const auto stat = stat_of(std::to_string(owner.pid));
  if (!stat) return errno == ENOENT || errno == ESRCH ? Liveness::gone : Liveness::unknown;
  const auto state = stat_field(*stat, 3);
  const auto start = stat_field(*stat, 22);
  if (!state || !start) return Liveness::unknown;
  if (*state == "Z" || *state == "X") return Liveness::gone;
  return to_number<unsigned long long>(*start) == owner.start ? Liveness::running : Liveness::gone;
}

// "<pid> <start>\n" exactly, with a pid above 0.
std::optional<Owner> parse_owner(std::string_view text) {
  if (text.empty() || text.back() != '\n') return std::nullopt;
  text.remove_suffix(1);
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto pid = to_number<pid_t>(text.substr(0, space));
  const auto start = to_number<unsigned long long>(text.substr(space + 1));
  if (!pid || *pid <= 0 || !start) return std::nullopt;
  return Owner{*pid, *start};
}

std::optional<Owner> owner_of(int scratch) {
  struct stat info {};
  if (::fstatat(scratch, kOwnerFile, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const auto text = read_small(scratch, kOwnerFile, kLongestOwner);
  return text ? parse_owner(*text) : std::nullopt;
}

// Every name in the directory but "." and "..", read through a descriptor
// of its own so that `directory` stays open for what follows.
std::vector<std::string> names_in(int directory) {
  std::vector<std::string> names;
  const int copy = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return names;
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    ::close(copy);
    return names;
  }
  ::rewinddir(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

// Whether `name` in `parent` is a scratch directory of this user's whose
// owner is known to be gone.
bool abandoned(int parent, const std::string& name) {
  struct stat info {};
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
  const Fd scratch(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!scratch.valid()) return false;
  const auto owner = owner_of(scratch.get());
  return owner && liveness(*owner) == Liveness::gone;
}

[[noreturn]] void throw_mark_error(const fs::path& scratch, int error) {
  throw std::system_error(error, std::generic_category(), "cannot mark " + scratch.string() + " as this soak's");
}

}  // namespace

void mark_owner(const fs::path& scratch) {
  const auto stat = stat_of("self");
  if (!stat) throw_mark_error(scratch, errno);
  const auto start = stat_field(*stat, 22);
  if (!start || !to_number<unsigned long long>(*start)) throw_mark_error(scratch, EINVAL);
  const std::string line = std::to_string(::getpid()) + " " + std::string(*start) + "\n";
  const fs::path file = scratch / kOwnerFile;
  const Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) throw_mark_error(scratch, errno);
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd.get(), line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::unlink(file.c_str());
      throw_mark_error(scratch, error);
    }
    written += static_cast<std::size_t>(n);
  }
}

int remove_abandoned_scratch(const fs::path& tmp_parent) {
  const Fd parent(::open(tmp_parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) return 0;
  int removed = 0;
  for (const std::string& name : names_in(parent.get())) {
    if (!name.starts_with(kScratchPrefix) || !abandoned(parent.get(), name)) continue;
    shr::common::remove_tree(tmp_parent / name);
    // Counted only when gone: a sweep of another soak at the same time, or
    // the killed soak's copies still writing there, may leave it for later.
    struct stat info {};
    if (::fstatat(parent.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) ++removed;
  }
  return removed;
}

}  // namespace shr::tools
