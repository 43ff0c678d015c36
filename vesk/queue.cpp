#include "queue.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <memory>

#include "atomic_file.hpp"
#include "failure.hpp"

namespace vesk {
namespace {

std::string zero_padded(unsigned long long value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  return digits;
}

// Wall-clock time, not the monotonic clock: a queue outlives a reboot.
std::string message_name() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto ns = static_cast<unsigned long long>(now.tv_sec) * 1'000'000'000ULL +
                  static_cast<unsigned long long>(now.tv_nsec);
  return zero_padded(ns, 20) + "-" + std::to_string(::getpid());
}

// Names in dir that do not start with a dot (temporary files), sorted.
std::vector<std::string> visible_entries(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(dir.c_str()), ::closedir);
  if (!stream) throw_system_error("cannot list " + dir);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(stream.get())) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    errno = 0;
  }
  if (errno != 0) throw_system_error("cannot list " + dir);
  std::sort(names.begin(), names.end());
  return names;
}

// A process we cannot signal for want of permission still exists.
bool process_is_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The consumer's pid from a claimed name <name>.<pid>.
std::optional<pid_t> claimant(const std::string& claimed_name) {
  const auto dot = claimed_name.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  pid_t pid = 0;
  const char* first = claimed_name.data() + dot + 1;
  const char* last = claimed_name.data() + claimed_name.size();
  const auto [end, error] = std::from_chars(first, last, pid);
  if (error != std::errc() || end != last || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

void MessageQueue::enqueue(const Message& message) const {
  const std::string content = encode_message(message);
  // Two sends of one process within one clock tick would pick the same name;
  // a fresh reading of the clock separates them.
  while (!write_file_atomically(paths_.pending, message_name(), content, Existing::keep)) {
  }
}

std::vector<std::string> MessageQueue::pending() const { return visible_entries(paths_.pending); }

std::optional<Claim> MessageQueue::claim(const std::string& name) const {
  const std::string source = paths_.pending + "/" + name;
  Claim claim{name, paths_.claimed + "/" + name + "." + std::to_string(::getpid()), {}};
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, claim.path.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw_system_error("cannot claim " + source);
  }
  try {
    const auto content = read_file(claim.path);
    if (!content) throw Failure("claimed message " + claim.path + " vanished");
    claim.message = decode_message(*content);
  } catch (...) {
    requeue(claim);
    throw;
  }
  return claim;
}

void MessageQueue::release(const Claim& claim) const { remove_file(claim.path); }

void MessageQueue::requeue(const Claim& claim) const {
  const std::string target = paths_.pending + "/" + claim.name;
  if (::renameat2(AT_FDCWD, claim.path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
    throw_system_error("cannot put " + claim.path + " back into the queue");
}

void MessageQueue::recover_abandoned() const {
  for (const std::string& claimed_name : visible_entries(paths_.claimed)) {
    const auto pid = claimant(claimed_name);
    if (!pid || !process_is_gone(*pid)) continue;
    const std::string name = claimed_name.substr(0, claimed_name.rfind('.'));
    const std::string source = paths_.claimed + "/" + claimed_name;
    const std::string target = paths_.pending + "/" + name;
    // Another consumer may be recovering the same claim; one rename wins.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0 &&
        errno != ENOENT)
      throw_system_error("cannot put " + source + " back into the queue");
  }
}

}  // namespace vesk
