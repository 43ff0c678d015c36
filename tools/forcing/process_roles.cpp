#include "forcing/process_roles.hpp"

#include <algorithm>
#include <fstream>

#include "process/process_stat.hpp"
#include "forcing/process_tree.hpp"

namespace shr::tools {
namespace {

// A process's ancestry is followed this far at most.
constexpr int kDeepest = 64;

std::string proc(pid_t pid, const char* what) { return "/proc/" + std::to_string(pid) + "/" + what; }

// The thread group of a thread, from its status file.
std::optional<pid_t> thread_group(pid_t tid) {
  std::ifstream in(proc(tid, "status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Tgid:", 0) == 0) return static_cast<pid_t>(std::stol(line.substr(5)));
  }
  return std::nullopt;
}

}  // namespace

std::optional<pid_t> ProcessRoles::process_of(pid_t tid) {
  if (tid == copy_) return tid;
  return thread_group(tid);
}

std::optional<TargetRole> ProcessRoles::role_of_thread(pid_t tid) {
  const auto pid = process_of(tid);
  if (!pid || *pid == copy_) return std::nullopt;
  return role_of(*pid, 0);
}

std::optional<TargetRole> ProcessRoles::role_of(pid_t pid, int depth) {
  if (pid == copy_ || pid <= 1 || depth > kDeepest) return std::nullopt;
  const auto stat = shr::process::process_stat(pid);
  if (!stat) return std::nullopt;
  const Key key{pid, stat->start_ticks};
  if (const auto found = known_.find(key); found != known_.end() && found->second.role) return found->second.role;
  std::optional<TargetRole> role;
  if (const auto argv = command_line_of(pid)) {
    if (const auto process = target_role(*argv)) role = process->role;
  }
  if (!role) role = role_of(stat->parent, depth + 1);
  // Only what has a role is kept: a child of the copy between its start
  // and its exec has none yet.
  if (role) known_[key].role = role;
  return role;
}

void ProcessRoles::forked(pid_t tid) {
  const auto pid = process_of(tid);
  if (!pid || *pid == copy_) return;
  const auto stat = shr::process::process_stat(*pid);
  if (!stat) return;
  if (role_of(*pid, 0)) known_[{*pid, stat->start_ticks}].forked = true;
}

void ProcessRoles::exiting(pid_t tid) {
  const auto pid = process_of(tid);
  if (!pid || *pid == copy_) return;
  const auto stat = shr::process::process_stat(*pid);
  if (!stat) return;
  const auto found = known_.find({*pid, stat->start_ticks});
  // Only a process that started children has any to hand its role down to.
  if (found == known_.end() || !found->second.role || !found->second.forked) return;
  for (const pid_t child : children_of(*pid)) {
    const auto child_stat = shr::process::process_stat(child);
    if (!child_stat) continue;
    Entry& entry = known_[{child, child_stat->start_ticks}];
    if (!entry.role) entry.role = found->second.role;
    // It may have children of its own that it has not told of yet.
    entry.forked = true;
  }
}

std::vector<pid_t> ProcessRoles::running(TargetRole role) const {
  std::vector<pid_t> pids;
  for (const auto& [key, entry] : known_) {
    if (entry.role != role) continue;
    const auto stat = shr::process::process_stat(key.first);
    if (stat && stat->start_ticks == key.second && stat->state != 'Z' && stat->state != 'X') pids.push_back(key.first);
  }
  return pids;
}

bool ProcessRoles::seen(TargetRole role) const {
  return std::any_of(known_.begin(), known_.end(), [role](const auto& each) { return each.second.role == role; });
}

}  // namespace shr::tools
