// The seccomp filter a copy of the check runs under (seccomp_unotify(2)).
// It sends the soak every system call that can touch a mailbox kept in
// files: the path calls (open, openat, openat2, creat, rename*, link*,
// unlink*, mkdir*, rmdir, symlink*), the listing of a directory
// (getdents*), reads, writes, fcntl locks and flock on descriptors 3 and
// above (0 to 2 never are a mailbox), and the calls that start and end a
// process (clone*, fork, vfork, exit_group), which tell the supervisor
// whose a process is. Every other call runs as it would. io_uring_setup
// fails with ENOSYS, so that a runtime that would use it falls back to
// calls the filter sees.
//
// The filter decides nothing: the supervisor answers each call it is sent
// with SECCOMP_USER_NOTIF_FLAG_CONTINUE, so it runs unchanged, only later.
#pragma once

#include <linux/filter.h>
#include <linux/seccomp.h>

#include <optional>
#include <vector>

#include "forcing/schedule_record.hpp"

namespace shr::tools {

// The filter as a classic BPF program, built once (libseccomp) and loaded in
// the copy's process before it runs the check.
struct FilterProgram {
  std::vector<sock_filter> code;
};

// Throws std::runtime_error when libseccomp cannot build it.
FilterProgram mailbox_filter_program();

// Sets no_new_privs and loads the program with a notification descriptor of
// its own (SECCOMP_FILTER_FLAG_NEW_LISTENER) whose waits only a fatal
// signal interrupts (SECCOMP_FILTER_FLAG_WAIT_KILLABLE_RECV). Returns the
// descriptor, or -errno. Async-signal-safe: only system calls.
int load_mailbox_filter(const FilterProgram& program) noexcept;

// Where a sent call's paths and descriptor are.
struct PathArgument {
  int dirfd_arg = -1;  // the argument that holds the directory descriptor; -1: relative to the cwd
  int path_arg = 0;
};

struct CallShape {
  MailboxCall call = MailboxCall::open;
  Effect effect = Effect::look;
  std::vector<PathArgument> paths;  // none for a descriptor call
  std::optional<int> fd_arg;        // a descriptor call's descriptor
  bool open_how = false;            // openat2: the flags are in the struct at argument 2
  // A lock: where it says whether it is shared (a look: it keeps others
  // from changing) or exclusive (a change); a lock let go is a look.
  enum class Lock { none, fcntl_struct, flock_operation } lock = Lock::none;
  // An open with O_CREAT: a change when its file is not there yet.
  bool creates = false;
};

// What a sent call is: a mailbox candidate, the start or the end of a
// process, or none of them (nothing the filter sends).
enum class SentKind { mailbox, fork, exit, other };
SentKind sent_kind(const seccomp_data& data);
// The shape of a mailbox candidate; nullopt for any other call.
std::optional<CallShape> call_shape(const seccomp_data& data);

}  // namespace shr::tools
