// What a held call names, read from the calling thread: the strings its
// arguments point at, and the files its descriptors are open on. The
// supervisor reads them while the thread waits in the call, and checks
// afterwards that it still does (SECCOMP_IOCTL_NOTIF_ID_VALID), so what was
// read is what the call will use.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace shr::tools {

// The NUL-terminated string at `address` in thread `tid`'s memory, of at
// most `most` bytes; nullopt when it cannot be read.
std::optional<std::string> read_string(pid_t tid, std::uint64_t address, std::size_t most = 4096);
// Eight bytes at `address`.
std::optional<std::uint64_t> read_word(pid_t tid, std::uint64_t address);
// `path` as the call resolves it: an absolute one as it is, a relative one
// from the directory descriptor `dirfd` (AT_FDCWD: the thread's working
// directory), made lexically normal.
std::optional<std::filesystem::path> absolute_path(pid_t tid, int dirfd, const std::string& path);
// The file descriptor `fd` of thread `tid` is open on; nullopt for one that
// is no file (a pipe, a socket) or is not open.
std::optional<std::filesystem::path> descriptor_path(pid_t tid, int fd);

// A copy's mailbox: its NRV_HOME, as the check gave it and as the kernel
// names it (symbolic links resolved).
class MailboxHome {
 public:
  explicit MailboxHome(const std::filesystem::path& home);
  // `path` relative to the home when it lies under it (the home itself is
  // "."), else nullopt.
  std::optional<std::string> relative(const std::filesystem::path& path) const;

 private:
  std::filesystem::path given_;
  std::filesystem::path resolved_;
};

}  // namespace shr::tools
