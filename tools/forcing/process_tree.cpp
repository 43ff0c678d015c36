#include "forcing/process_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

#include "process/pidfd.hpp"
#include "process/process_stat.hpp"

namespace shr::tools {
namespace {

// The whole of a small /proc file; "" when it cannot be read.
// The file's text, up to `most` bytes of it.
std::string read_small_file(const std::string& path, std::size_t most = std::string::npos) {
  const shr::process::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return {};
  std::string text;
  char chunk[4096];
  while (text.size() < most) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    // An interrupted read is not the end of the file, so it is tried again; another error ends the
    // loop and keeps the text so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

std::optional<pid_t> to_pid(std::string_view text) {
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  // from_chars stops at the first character that does not fit, so "12a" is refused only because
  // the whole text must be used up.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return pid;
}

}  // namespace

// The children of `pid` by a look at every process's parent, on a kernel
// without the children files.
static std::vector<pid_t> children_by_parent(pid_t pid) {
  std::vector<pid_t> children;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return children;
  while (const dirent* entry = ::readdir(dir)) {
    const auto each = to_pid(entry->d_name);
    if (!each) continue;
    const auto stat = shr::process::process_stat(*each);
    if (stat && stat->parent == pid) children.push_back(*each);
  }
  ::closedir(dir);
  return children;
}

std::vector<pid_t> children_of(pid_t pid) {
  if (::access(("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children").c_str(), F_OK) != 0 &&
      errno == ENOENT && ::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0) {
    return children_by_parent(pid);
  }
  std::vector<pid_t> children;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return children;
  while (const dirent* entry = ::readdir(dir)) {
    if (!to_pid(entry->d_name)) continue;
    const std::string list = read_small_file(tasks + "/" + entry->d_name + "/children");
    std::size_t start = 0;
    while (start < list.size()) {
      std::size_t end = list.find(' ', start);
      if (end == std::string::npos) end = list.size();
      if (const auto child = to_pid(std::string_view(list).substr(start, end - start))) children.push_back(*child);
      start = end + 1;
    }
  }
  ::closedir(dir);
  return children;
}

std::optional<std::vector<std::string>> command_line_of(pid_t pid) {
  const std::string text = read_small_file("/proc/" + std::to_string(pid) + "/cmdline");
  if (text.empty()) return std::nullopt;  // gone, or a zombie
  std::vector<std::string> argv;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    // Empty arguments are kept: "a\0\0b\0" gives "a", "" and "b", and the last NUL adds nothing.
    argv.emplace_back(text, start, end - start);
    start = end + 1;
  }
  return argv;
}

std::optional<std::string> environment_value(pid_t pid, std::string_view name) {
  const std::string text = read_small_file("/proc/" + std::to_string(pid) + "/environ", kLargestEnvironment);
  const std::string wanted = std::string(name) + "=";
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) break;  // cut at the bound: not whole
    // The "=" in `wanted` keeps HOME from matching HOMEDIR. For "HOME=/r" the entry has 7
    // characters and `wanted` 5, leaving "/r"; a variable set to nothing gives "", not nullopt.
    if (text.compare(start, wanted.size(), wanted) == 0) return text.substr(start + wanted.size(), end - start - wanted.size());
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<pid_t> parent_of(pid_t pid) {
  const auto stat = shr::process::process_stat(pid);
  if (!stat) return std::nullopt;
  return stat->parent;
}

std::optional<char> state_of(pid_t pid) {
  const auto stat = shr::process::process_stat(pid);
  if (!stat) return std::nullopt;
  return stat->state;
}

shr::process::Fd open_pidfd(pid_t pid) { return shr::process::open_pidfd(pid); }

bool send_signal(const shr::process::Fd& pidfd, int signal) {
  return pidfd.valid() && shr::process::send_signal(pidfd.get(), signal) == 0;
}

}  // namespace shr::tools
