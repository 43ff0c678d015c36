// Whose each process of a copy is: the target command it runs, told by the
// arguments the check gave it (target_role.hpp), or handed down from the
// process it came from. A process is known by its pid and its start time,
// so a pid freed and given to a later process names another. A process keeps
// the role it was first seen with, so a listener that writes over its
// arguments, or a helper that execs something else, stays what it was; and a
// process's children take its role as it exits, so that one that leaves its
// tree (a double fork, setsid) and comes back to the copy as an orphan is
// still the listener's.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "forcing/target_role.hpp"

namespace shr::tools {

class ProcessRoles {
 public:
  // `copy` is the check's process: neither it nor a process that comes
  // from it without a target command has a role.
  explicit ProcessRoles(pid_t copy) : copy_(copy) {}

  // The role of the process that thread `tid` belongs to; nullopt for
  // none, or when the thread is gone.
  std::optional<TargetRole> role_of_thread(pid_t tid);
  // The process of thread `tid` started a child.
  void forked(pid_t tid);
  // Process `pid` is about to exit: its children take its role.
  void exiting(pid_t tid);
  // The processes seen with `role` that still run (not zombies).
  std::vector<pid_t> running(TargetRole role) const;
  // Whether any process ever had `role`.
  bool seen(TargetRole role) const;

 private:
  using Key = std::pair<pid_t, unsigned long long>;  // pid, start time
  struct Entry {
    std::optional<TargetRole> role;
    bool forked = false;
  };

  std::optional<pid_t> process_of(pid_t tid);
  std::optional<TargetRole> role_of(pid_t pid, int depth);

  const pid_t copy_;
  std::map<Key, Entry> known_;
};

}  // namespace shr::tools
