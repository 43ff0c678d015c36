#include "forcing/mailbox_filter.hpp"

#include <errno.h>
#include <fcntl.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace shr::tools {
namespace {

// Calls whose paths are looked at, each sent whatever its arguments.
constexpr const char* kPathCalls[] = {"open",    "openat", "openat2", "creat",     "rename",  "renameat",
                                      "renameat2", "link", "linkat",  "unlink",    "unlinkat", "mkdir",
                                      "mkdirat", "rmdir",  "symlink", "symlinkat"};
// Calls on a descriptor, sent for descriptors 3 and above.
constexpr const char* kDescriptorCalls[] = {"read",  "pread64",  "readv",     "preadv",  "preadv2", "write",
                                            "pwrite64", "writev", "pwritev", "pwritev2", "flock",  "getdents64",
                                            "getdents"};
constexpr const char* kProcessCalls[] = {"clone", "clone3", "fork", "vfork", "exit_group"};
constexpr int kLockCommands[] = {F_SETLK, F_SETLKW, F_OFD_SETLK, F_OFD_SETLKW};

struct Context {
  scmp_filter_ctx ctx = nullptr;
  ~Context() {
    if (ctx != nullptr) seccomp_release(ctx);
  }
};

void check(int result, const std::string& what) {
  if (result < 0) throw std::runtime_error("libseccomp: " + what + ": " + std::strerror(-result));
}

// A call this architecture does not have is left out.
int number_of(const char* name) { return seccomp_syscall_resolve_name(name); }

// The exported program, read back from a memory file.
std::vector<sock_filter> exported(scmp_filter_ctx ctx) {
  const int fd = static_cast<int>(::syscall(SYS_memfd_create, "mailbox-filter", MFD_CLOEXEC));
  if (fd < 0) throw std::runtime_error(std::string("memfd_create: ") + std::strerror(errno));
  const auto close_fd = [](const int* held) { ::close(*held); };
  const std::unique_ptr<const int, decltype(close_fd)> closing(&fd, close_fd);
  check(seccomp_export_bpf(ctx, fd), "export");
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (size <= 0 || size % static_cast<off_t>(sizeof(sock_filter)) != 0) {
    throw std::runtime_error("libseccomp exported no program");
  }
  std::vector<sock_filter> code(static_cast<std::size_t>(size) / sizeof(sock_filter));
  if (::pread(fd, code.data(), static_cast<std::size_t>(size), 0) != size) {
    throw std::runtime_error("cannot read the exported program back");
  }
  return code;
}

// The name of a call the filter sends, by its number on this architecture:
// resolved once, since every call sent is looked up.
std::string_view name_of(long nr) {
  static const std::unordered_map<long, std::string_view> names = [] {
    std::unordered_map<long, std::string_view> made;
    const auto take = [&made](const auto& calls) {
      for (const char* name : calls) {
        const int number = number_of(name);
        if (number != __NR_SCMP_ERROR) made.emplace(number, name);
      }
    };
    take(kPathCalls);
    take(kDescriptorCalls);
    take(kProcessCalls);
    const int fcntl_nr = number_of("fcntl");
    if (fcntl_nr != __NR_SCMP_ERROR) made.emplace(fcntl_nr, "fcntl");
    return made;
  }();
  const auto found = names.find(nr);
  return found == names.end() ? std::string_view() : found->second;
}

bool one_of(long nr, std::initializer_list<std::string_view> names) {
  const std::string_view name = name_of(nr);
  if (name.empty()) return false;
  for (const std::string_view each : names) {
    if (name == each) return true;
  }
  return false;
}

// An open changes the mailbox only when it empties a file or makes one
// (CallShape::creates); writing through it is a call of its own.
Effect open_effect(std::uint64_t flags) { return (flags & O_TRUNC) != 0 ? Effect::change : Effect::look; }

bool creates(std::uint64_t flags) { return (flags & O_CREAT) != 0; }

}  // namespace

FilterProgram mailbox_filter_program() {
  Context context;
  context.ctx = seccomp_init(SCMP_ACT_ALLOW);
  if (context.ctx == nullptr) throw std::runtime_error("libseccomp: cannot make a filter");
  const auto add = [&](const char* name, uint32_t action, unsigned count, const scmp_arg_cmp* args) {
    const int nr = number_of(name);
    if (nr == __NR_SCMP_ERROR) return;
    check(seccomp_rule_add_array(context.ctx, action, nr, count, args), std::string("rule for ") + name);
  };
  for (const char* name : kPathCalls) add(name, SCMP_ACT_NOTIFY, 0, nullptr);
  for (const char* name : kProcessCalls) add(name, SCMP_ACT_NOTIFY, 0, nullptr);
  const scmp_arg_cmp from_three[] = {SCMP_A0_32(SCMP_CMP_GE, 3)};
  for (const char* name : kDescriptorCalls) add(name, SCMP_ACT_NOTIFY, 1, from_three);
  for (const int command : kLockCommands) {
    const scmp_arg_cmp lock[] = {SCMP_A0_32(SCMP_CMP_GE, 3), SCMP_A1_32(SCMP_CMP_EQ, static_cast<uint32_t>(command))};
    add("fcntl", SCMP_ACT_NOTIFY, 2, lock);
  }
  add("io_uring_setup", SCMP_ACT_ERRNO(ENOSYS), 0, nullptr);
  return {exported(context.ctx)};
}

int load_mailbox_filter(const FilterProgram& program) noexcept {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -errno;
  sock_fprog fprog{.len = static_cast<unsigned short>(program.code.size()),
                   .filter = const_cast<sock_filter*>(program.code.data())};
  const long fd = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                            SECCOMP_FILTER_FLAG_NEW_LISTENER | SECCOMP_FILTER_FLAG_WAIT_KILLABLE_RECV, &fprog);
  return fd < 0 ? -errno : static_cast<int>(fd);
}

SentKind sent_kind(const seccomp_data& data) {
  const long nr = data.nr;
  if (one_of(nr, {"exit_group"})) return SentKind::exit;
  if (one_of(nr, {"clone", "clone3", "fork", "vfork"})) return SentKind::fork;
  return call_shape(data) ? SentKind::mailbox : SentKind::other;
}

std::optional<CallShape> call_shape(const seccomp_data& data) {
  const long nr = data.nr;
  const auto& a = data.args;
  if (one_of(nr, {"open"})) {
    return CallShape{MailboxCall::open, open_effect(a[1]), {{-1, 0}}, {}, false, CallShape::Lock::none, creates(a[1])};
  }
  if (one_of(nr, {"openat"})) {
    return CallShape{MailboxCall::open, open_effect(a[2]), {{0, 1}}, {}, false, CallShape::Lock::none, creates(a[2])};
  }
  if (one_of(nr, {"openat2"})) return CallShape{MailboxCall::open, Effect::look, {{0, 1}}, {}, true};
  if (one_of(nr, {"creat"})) return CallShape{MailboxCall::create, Effect::change, {{-1, 0}}, {}, false};
  if (one_of(nr, {"rename", "link"})) {
    return CallShape{one_of(nr, {"rename"}) ? MailboxCall::rename : MailboxCall::link, Effect::change,
                     {{-1, 0}, {-1, 1}}, {}, false};
  }
  if (one_of(nr, {"renameat", "renameat2", "linkat"})) {
    return CallShape{one_of(nr, {"linkat"}) ? MailboxCall::link : MailboxCall::rename, Effect::change,
                     {{0, 1}, {2, 3}}, {}, false};
  }
  if (one_of(nr, {"unlink"})) return CallShape{MailboxCall::unlink, Effect::change, {{-1, 0}}, {}, false};
  if (one_of(nr, {"unlinkat"})) return CallShape{MailboxCall::unlink, Effect::change, {{0, 1}}, {}, false};
  if (one_of(nr, {"mkdir"})) return CallShape{MailboxCall::mkdir, Effect::change, {{-1, 0}}, {}, false};
  if (one_of(nr, {"mkdirat"})) return CallShape{MailboxCall::mkdir, Effect::change, {{0, 1}}, {}, false};
  if (one_of(nr, {"rmdir"})) return CallShape{MailboxCall::rmdir, Effect::change, {{-1, 0}}, {}, false};
  if (one_of(nr, {"symlink"})) return CallShape{MailboxCall::symlink, Effect::change, {{-1, 1}}, {}, false};
  if (one_of(nr, {"symlinkat"})) return CallShape{MailboxCall::symlink, Effect::change, {{1, 2}}, {}, false};
  if (one_of(nr, {"getdents64", "getdents"})) return CallShape{MailboxCall::list, Effect::look, {}, 0, false};
  if (one_of(nr, {"read", "pread64", "readv", "preadv", "preadv2"})) {
    return CallShape{MailboxCall::read, Effect::look, {}, 0, false};
  }
  if (one_of(nr, {"write", "pwrite64", "writev", "pwritev", "pwritev2"})) {
    return CallShape{MailboxCall::write, Effect::change, {}, 0, false};
  }
  if (one_of(nr, {"fcntl"})) {
    return CallShape{MailboxCall::lock, Effect::change, {}, 0, false, CallShape::Lock::fcntl_struct};
  }
  if (one_of(nr, {"flock"})) {
    return CallShape{MailboxCall::lock, Effect::change, {}, 0, false, CallShape::Lock::flock_operation};
  }
  return std::nullopt;
}

}  // namespace shr::tools
