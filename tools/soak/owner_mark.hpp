// Who made something a soak killed outright leaves behind (its scratch
// directory, its empty keep directory), and whether that soak is gone. A
// soak writes an owner mark as it makes such a thing; a later soak removes
// the thing only once the mark names a soak known to be gone.
//
// An owner mark is a regular file of one line,
//
//   "<pid> <start> <pidns> <boot>\n"
//
// <pid> is the soak's pid in its own PID namespace (getpid()); <start> its
// start time in clock ticks after boot (field 22 of /proc/<pid>/stat), which
// tells the soak from a later process that took over its pid; <pidns> the
// inode number of /proc/self/ns/pid, the one PID namespace in which <pid>
// names the soak; <boot> the kernel's boot id
// (/proc/sys/kernel/random/boot_id, 36 characters as the kernel gives them),
// the boot whose clock <start> counts from. <pid>, <start> and <pidns> are
// decimal. Soaks in containers or CI jobs share /tmp, or a keep path, with
// other PID namespaces and other machines: there a pid names another
// process, or none, so the owner is unknown, never gone.
//
// Soaks before <pidns> and <boot> wrote "<pid> <start>\n"; such a mark is
// still read, and judged by pid and start time alone.
#pragma once

#include <filesystem>

namespace shr::tools {

enum class OwnerState {
  running,  // the owner is this process or runs on
  gone,     // ended (a zombie counts), or its pid is another process's now
  unknown,  // cannot be told: see owner_state
  absent,   // no mark at all
};

// Makes the mark `file` naming this process, never over anything already
// there and never through a symbolic link. Returns 0, or the errno value of
// the step that failed: reading this process's start time, PID namespace or
// boot id (EINVAL when one is not as the kernel gives it), or making and
// writing the file (EEXIST when the name is taken). A file half written is
// removed.
int write_owner_mark(const std::filesystem::path& file);

// The state of the soak that the mark `name` in the directory open as
// `directory` names. `absent` only when there is no such name (ENOENT);
// `gone` only when the mark is well formed, names this boot and this
// process's PID namespace, /proc is that namespace's, and the owner's
// /proc/<pid>/stat is gone (ENOENT, ESRCH), shows a zombie, or shows another
// start time. Everything else is `unknown`: a mark that is no regular file,
// cannot be read or is not well formed; another boot or PID namespace; a
// /proc, boot id or stat that cannot be read for any other reason (EMFILE,
// EACCES, /proc not mounted or of another namespace).
OwnerState owner_state(int directory, const char* name);

}  // namespace shr::tools
