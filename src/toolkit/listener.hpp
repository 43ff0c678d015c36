// The session's streaming listener as the scenario holds it: the child, the
// stream collector that fills a stream buffer with its standard output, and a
// drain of its standard error that keeps the last bytes as context for a
// failure. Releasing the handle kills and reaps a listener that has not been
// reaped yet, so that none outlives the check, and a failed check still gets
// one bounded wait, never two.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/exit_clock.hpp"
#include "common/tail_collector.hpp"
#include "process/child.hpp"
#include "toolkit/stream_buffer.hpp"
#include "toolkit/stream_collector.hpp"

namespace shr::toolkit {

class Listener {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts "<target> <args>" in the isolated environment of `home`
  // (spawn_target) and its two drains; the stream buffer counts `token` in
  // every byte of standard output from the first on. Fails the check, at `where`, with
  // "spawn failed: ...", "stream child stdout missing" or "failed to spawn
  // thread: ..."; a listener already started is killed and reaped then.
  // `limit` bounds each wait for the listener or its drains.
  Listener(const std::filesystem::path& home, std::span<const std::string_view> args,
           std::string_view token, std::size_t stderr_tail_bytes, std::chrono::milliseconds limit,
           std::source_location where = std::source_location::current());
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  Clock::time_point started() const { return started_; }
  std::chrono::system_clock::time_point started_wall() const { return started_wall_; }
  const std::shared_ptr<StreamBuffer>& buffer() const { return buffer_; }

  // Non-blocking exit test. A test that fails counts as an exit: nothing
  // more can be learnt by waiting on it.
  bool exited();
  // How it ended, once reaped.
  std::optional<process::ExitStatus> status() const { return status_; }
  // When it ended, once reaped: the moment its exit descriptor turned
  // readable, not when it was reaped; nothing where that is unknown.
  std::optional<Clock::time_point> exited_at();

  // The inodes of its standard output and error pipes, by which a process
  // that still holds them can be told (process/strays.hpp).
  const std::vector<ino_t>& output_pipes() const { return output_pipes_; }

  // Kills the listener (nothing when it has ended) and waits for it within
  // the bound. The wait runs once: after it, a call (or the release) returns
  // at once. Nothing when the bound ran out or the wait failed.
  std::optional<process::ExitStatus> kill_and_reap();

  // Waits within the bound for the stream collector to end, which is when
  // every process holding the listener's standard output has closed it.
  bool join_output();

  // The last bytes of standard error, once its reader has reached the end
  // of the pipe or `wait` has run out.
  std::string stderr_tail(std::chrono::milliseconds wait);

 private:
  void reap_quietly() noexcept;
  void note_pipe(const process::Fd& end);

  std::chrono::milliseconds limit_;
  Clock::time_point started_;
  std::chrono::system_clock::time_point started_wall_;
  std::shared_ptr<StreamBuffer> buffer_;
  process::Child child_;
  std::optional<CollectorHandle> collector_;
  std::optional<common::TailCollector> stderr_;
  std::optional<common::ExitClock> exit_clock_;
  std::vector<ino_t> output_pipes_;
  std::optional<process::ExitStatus> status_;
  bool waited_ = false;  // the one bounded wait has run
};

}  // namespace shr::toolkit
