#include "process/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "process/environment.hpp"
#include "process/pidfd.hpp"
#include "process/system_error.hpp"

extern char** environ;

namespace shr::process {
namespace {

// Both ends close-on-exec, numbered 3 or above (fd.hpp: above_standard_streams).
struct Pipe {
  Fd read;
  Fd write;
};

Pipe make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw_errno();
  Fd read(ends[0]);
  Fd write(ends[1]);
  return Pipe{above_standard_streams(read.release()), above_standard_streams(write.release())};
}

void check(int result) {
  if (result != 0) throw ProcessError(result);
}

class FileActions {
 public:
  FileActions() { check(posix_spawn_file_actions_init(&actions_)); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }

  void dup2(int fd, int target) { check(posix_spawn_file_actions_adddup2(&actions_, fd, target)); }
  void open_null(int target) {
    check(posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", O_RDWR, 0));
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// The child starts with no signal blocked and SIGPIPE and SIGXFSZ at their
// defaults, whatever this process has done with them.
class DefaultSignals {
 public:
  DefaultSignals() {
    check(posix_spawnattr_init(&attr_));
    sigset_t none;
    sigset_t pipe;
    sigemptyset(&none);
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigaddset(&pipe, SIGXFSZ);
    check(posix_spawnattr_setsigmask(&attr_, &none));
    check(posix_spawnattr_setsigdefault(&attr_, &pipe));
    check(posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  }
  DefaultSignals(const DefaultSignals&) = delete;
  DefaultSignals& operator=(const DefaultSignals&) = delete;
  ~DefaultSignals() { posix_spawnattr_destroy(&attr_); }
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// Wires one standard stream of the child; returns our end when it is piped.
std::optional<Fd> wire(Stdio how, int target, FileActions& actions,
                       std::vector<Fd>& child_ends) {
  switch (how) {
    case Stdio::inherit:
      return std::nullopt;
    case Stdio::null:
      actions.open_null(target);
      return std::nullopt;
    case Stdio::pipe: {
      Pipe pipe = make_pipe();
      const bool child_reads = target == STDIN_FILENO;
      Fd& child_end = child_reads ? pipe.read : pipe.write;
      actions.dup2(child_end.get(), target);
      child_ends.push_back(std::move(child_end));
      return std::move(child_reads ? pipe.write : pipe.read);
    }
  }
  return std::nullopt;
}

bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  result.reserve(texts.size() + 1);
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// How long the interruption cleanup waits for a killed child to end before it
// moves on; SIGKILL ends all but a process stuck in the kernel at once.
constexpr int kCleanupReapMs = 5000;

ExitStatus decode(int raw) {
  if (WIFSIGNALED(raw)) return ExitStatus{-1, true, WTERMSIG(raw)};
  return ExitStatus{WEXITSTATUS(raw), false, 0};
}

}  // namespace

Child Child::spawn(const Command& command) {
  if (holds_nul(command.program) || std::any_of(command.args.begin(), command.args.end(), holds_nul)) {
    throw ProcessError(EINVAL);
  }
  std::vector<std::string> argv_text{command.program};
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env_text = merged_environment(environ, command.env);

  FileActions actions;
  DefaultSignals attributes;
  std::vector<Fd> child_ends;  // closed here once the child has its copies
  std::optional<Fd> in = wire(command.in, STDIN_FILENO, actions, child_ends);
  std::optional<Fd> out = wire(command.out, STDOUT_FILENO, actions, child_ends);
  std::optional<Fd> err = wire(command.err, STDERR_FILENO, actions, child_ends);
  if (command.descriptor_3 >= 0) {
    // dup2 onto itself would leave close-on-exec set: pass a copy instead.
    const int source = fcntl(command.descriptor_3, F_DUPFD_CLOEXEC, 4);
    if (source < 0) throw ProcessError(errno);
    child_ends.emplace_back(source);
    actions.dup2(source, 3);
  }

  std::vector<char*> argv = pointers(argv_text);
  std::vector<char*> envp = pointers(env_text);
  interruption::Hold hold;  // no interruption between the start and the listing
  pid_t pid = -1;
  check(posix_spawn(&pid, command.program.c_str(), actions.get(), attributes.get(), argv.data(),
                    envp.data()));
  Child child(pid, open_pidfd(pid));
  const int pidfd = child.pidfd_.get();
  child.on_interrupt_ = hold.add([pid, pidfd] { kill_and_reap(pid, pidfd, kCleanupReapMs); }, pid);
  child.in_ = std::move(in);
  child.out_ = std::move(out);
  child.err_ = std::move(err);
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      on_interrupt_(std::move(other.on_interrupt_)),
      reaped_(std::exchange(other.reaped_, std::nullopt)),
      peak_resident_kib_(std::exchange(other.peak_resident_kib_, 0)),
      in_(std::exchange(other.in_, std::nullopt)),
      out_(std::exchange(other.out_, std::nullopt)),
      err_(std::exchange(other.err_, std::nullopt)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    on_interrupt_ = std::move(other.on_interrupt_);
    pidfd_ = std::move(other.pidfd_);
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = std::exchange(other.reaped_, std::nullopt);
    peak_resident_kib_ = std::exchange(other.peak_resident_kib_, 0);
    in_ = std::exchange(other.in_, std::nullopt);
    out_ = std::exchange(other.out_, std::nullopt);
    err_ = std::exchange(other.err_, std::nullopt);
  }
  return *this;
}

Child::~Child() = default;

void Child::write_stdin(std::string_view bytes) {
  if (!in_ || !in_->valid()) throw ProcessError(EBADF);
  write_all(in_->get(), bytes);
}

bool Child::write_stdin_until(std::string_view bytes,
                              std::chrono::steady_clock::time_point deadline) {
  if (!in_ || !in_->valid()) throw ProcessError(EBADF);
  return write_all_until(in_->get(), bytes, deadline);
}

void Child::close_stdin() { in_.reset(); }

Output Child::wait_with_output() {
  Output output;
  close_stdin();
  drain(out_, err_, output.out, output.err);
  output.status = wait();
  return output;
}

std::optional<Output> Child::wait_with_output_until(std::chrono::steady_clock::time_point deadline) {
  Output output;
  close_stdin();
  std::optional<ExitStatus> status;
  if (drain(out_, err_, output.out, output.err, deadline)) status = wait_until(deadline);
  if (!status) {
    kill();
    wait();
    return std::nullopt;
  }
  output.status = *status;
  return output;
}

std::optional<ExitStatus> Child::wait_with_output_until(std::chrono::steady_clock::time_point deadline,
                                                        const OutputSink& to_out, const OutputSink& to_err) {
  close_stdin();
  std::optional<ExitStatus> status;
  if (drain(out_, err_, to_out, to_err, deadline)) status = wait_until(deadline);
  if (!status) {
    kill();
    wait();
  }
  return status;
}

std::optional<ExitStatus> Child::try_wait() {
  if (reaped_) return reaped_;
  if (pid_ <= 0) throw ProcessError(ECHILD);
  int raw = 0;
  rusage usage{};
  for (;;) {
    const pid_t got = ::wait4(pid_, &raw, WNOHANG, &usage);
    if (got == 0) return std::nullopt;
    if (got == pid_) return reaped(raw, usage);
    if (errno != EINTR) throw_errno();
  }
}

ExitStatus Child::wait() {
  if (reaped_) return *reaped_;
  if (pid_ <= 0) throw ProcessError(ECHILD);
  int raw = 0;
  rusage usage{};
  while (::wait4(pid_, &raw, 0, &usage) != pid_) {
    if (errno != EINTR) throw_errno();
  }
  return reaped(raw, usage);
}

std::optional<ExitStatus> Child::wait_until(std::chrono::steady_clock::time_point deadline) {
  if (auto status = try_wait()) return status;
  // A pidfd turns readable when the child ends, so poll sleeps exactly as long
  // as needed; kernels without it get short sleeps between exit tests instead.
  const Fd& pidfd = pidfd_;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return try_wait();
    if (pidfd.valid()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
      pollfd watched{pidfd.get(), POLLIN, 0};
      const auto limit = std::min<std::chrono::milliseconds::rep>(left.count(), 60'000);
      if (::poll(&watched, 1, static_cast<int>(limit)) < 0 && errno != EINTR) throw_errno();
    } else {
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(10));
    }
    if (auto status = try_wait()) return status;
  }
}

Fd Child::exit_descriptor() const {
  if (!pidfd_.valid()) return Fd();
  return Fd(::fcntl(pidfd_.get(), F_DUPFD_CLOEXEC, 3));
}

ExitStatus Child::reaped(int raw, const rusage& usage) {
  reaped_ = decode(raw);
  peak_resident_kib_ = usage.ru_maxrss;
  // Its pid is free now and may name a stranger next: it is no longer owned.
  on_interrupt_ = {};
  return *reaped_;
}

void Child::kill() {
  if (reaped_) return;
  if (pid_ <= 0) throw ProcessError(ECHILD);
  // The pidfd names this process even if someone else has reaped it; without
  // one, an unreaped child keeps its pid even after it has ended, so the
  // signal cannot reach a stranger either.
  const int sent = pidfd_.valid() ? send_signal(pidfd_.get(), SIGKILL) : ::kill(pid_, SIGKILL);
  if (sent != 0 && errno != ESRCH) throw_errno();
}

}  // namespace shr::process
