// Child processes over posix_spawn, pipe2(O_CLOEXEC), poll and waitpid.
//
// Every descriptor this layer creates is close-on-exec, so no child keeps
// another child's pipe open. Errors are thrown as ProcessError, whose what()
// is the system's description of what went wrong.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process/fd.hpp"
#include "process/interruption.hpp"

namespace shr::process {

// A failed platform operation; what() carries the system's description.
class ProcessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // The system's description of errno value `system_error`, which error() keeps.
  explicit ProcessError(int system_error);

  // The errno value behind the error, or 0 when it came from no system call.
  int error() const noexcept { return error_; }

 private:
  int error_ = 0;
};

// How a child's standard stream is wired.
enum class Stdio { inherit, pipe, null };

// How a child ended: its exit code, or -1 when it was ended by a signal.
struct ExitStatus {
  int code = 0;
  bool signalled = false;
  int signal = 0;

  bool success() const { return !signalled && code == 0; }
};

// Where drained bytes go: called with each piece as it is read, in order,
// so that a caller keeps as much of an output as it chooses.
using OutputSink = std::function<void(std::string_view)>;

// What a child printed while it was being drained.
struct Output {
  ExitStatus status;
  std::string out;
  std::string err;
};

// A description of a process to start; nothing runs until spawn().
struct Command {
  std::string program;  // absolute path; no search of PATH takes place
  std::vector<std::string> args;
  // Laid over the inherited environment in order: a later pair replaces an
  // earlier one or an inherited variable of the same name, never duplicates it.
  std::vector<std::pair<std::string, std::string>> env;
  Stdio in = Stdio::inherit;
  Stdio out = Stdio::inherit;
  Stdio err = Stdio::inherit;
  // A descriptor of ours the child gets as its descriptor 3, open across
  // its exec; -1 for none.
  int descriptor_3 = -1;
};

class Child {
 public:
  // Starts the command; throws ProcessError with the system's description when
  // the program cannot be started (missing, not executable, ...). A NUL byte in
  // the program, an argument or the environment, or a '=' or empty name in an
  // override, cannot reach the child intact: that is EINVAL, not a truncation.
  // Until the handle is released, an interruption of this process kills and
  // reaps the child (process/interruption.hpp); once the process is being
  // interrupted, spawn throws interruption::Interrupted instead of starting it.
  static Child spawn(const Command& command);

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Closes the pipe ends still held; neither waits for nor kills the child.
  ~Child();

  pid_t id() const { return pid_; }

  // Our ends of the child's pipes; empty when not piped or taken.
  std::optional<Fd>& stdin_pipe() { return in_; }
  std::optional<Fd>& stdout_pipe() { return out_; }
  std::optional<Fd>& stderr_pipe() { return err_; }

  // Writes every byte to the child's standard input (partial writes continue,
  // EINTR retries). A child that closed its input gives a ProcessError, never
  // a SIGPIPE. Throws ProcessError when there is no stdin pipe. With a
  // deadline, returns false when the child has not taken every byte by then.
  void write_stdin(std::string_view bytes);
  bool write_stdin_until(std::string_view bytes, std::chrono::steady_clock::time_point deadline);
  void close_stdin();

  // Closes stdin, reads stdout and stderr together to their ends, then waits.
  Output wait_with_output();
  // As wait_with_output, but gives up at the deadline: the child is killed and
  // reaped, and nullopt is returned.
  std::optional<Output> wait_with_output_until(std::chrono::steady_clock::time_point deadline);
  // As wait_with_output_until, handing each piece of standard output and
  // error to its sink instead of keeping them: how the exit status is
  // returned, nullopt at the deadline.
  std::optional<ExitStatus> wait_with_output_until(std::chrono::steady_clock::time_point deadline,
                                                   const OutputSink& to_out, const OutputSink& to_err);

  // Non-blocking exit test: the status once the child has ended, else nullopt.
  std::optional<ExitStatus> try_wait();
  ExitStatus wait();
  // Waits at most until the deadline; nullopt if the child still runs then.
  std::optional<ExitStatus> wait_until(std::chrono::steady_clock::time_point deadline);
  // SIGKILL; a no-op once the child has been reaped or has gone.
  void kill();

  // The most memory the child held resident at any time, in KiB, as the
  // kernel tells it when the child is reaped here; 0 before.
  long peak_resident_kib() const { return peak_resident_kib_; }

  // A descriptor of its own that turns readable when the child ends (a
  // pidfd); invalid on kernels without pidfds.
  Fd exit_descriptor() const;

  // A moved-from handle has no process; every operation on it but release
  // throws ProcessError (ECHILD) rather than acting on "any child".

 private:
  Child(pid_t pid, Fd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  ExitStatus reaped(int raw, const rusage& usage);

  pid_t pid_ = -1;
  // Names this very process even after it has been reaped by someone else
  // (the interruption cleanup), so no signal can reach a stranger reusing the
  // pid. Invalid on kernels without pidfds.
  Fd pidfd_;
  // Declared after pidfd_, so it is unlisted before the pidfd closes.
  interruption::Registration on_interrupt_;
  std::optional<ExitStatus> reaped_;
  long peak_resident_kib_ = 0;
  std::optional<Fd> in_, out_, err_;
};

// Writes every byte to fd, as Child::write_stdin does.
void write_all(int fd, std::string_view bytes);
// As write_all, but gives up at the deadline, returning false. The descriptor
// is made non-blocking for this (it stays so): use it on our own pipe ends,
// whose file description no other process shares.
bool write_all_until(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline);

// Reads both descriptors to their ends together, so neither can fill and stall
// the writer. Stops early at the deadline, returning false.
bool drain(std::optional<Fd>& out, std::optional<Fd>& err, std::string& out_text,
           std::string& err_text,
           std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
// As drain, handing each piece read to the stream's sink: memory stays the
// same however much the child prints.
bool drain(std::optional<Fd>& out, std::optional<Fd>& err, const OutputSink& to_out,
           const OutputSink& to_err, std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace shr::process
