#include "toolkit/listener.hpp"

#include "process/strays.hpp"
#include "runner/failure.hpp"
#include "toolkit/target_launcher.hpp"

namespace shr::toolkit {

Listener::Listener(const std::filesystem::path& home, std::span<const std::string_view> args,
                   std::string_view token, std::size_t stderr_tail_bytes, std::chrono::milliseconds limit,
                   std::source_location where)
    : limit_(limit),
      started_(Clock::now()),
      started_wall_(std::chrono::system_clock::now()),
      buffer_(std::make_shared<StreamBuffer>(std::string(token))),
      child_(spawn_target(home, args, {}, where)) {
  try {
    if (!child_.stdout_pipe()) runner::fail("stream child stdout missing", where);
    process::Fd out = std::move(*child_.stdout_pipe());
    child_.stdout_pipe().reset();
    note_pipe(out);
    collector_.emplace(start_stream_collector(buffer_, std::move(out), where));
    // Nothing else reads standard error; a listener that filled that pipe
    // would block and stop delivering.
    if (child_.stderr_pipe()) {
      process::Fd err = std::move(*child_.stderr_pipe());
      child_.stderr_pipe().reset();
      note_pipe(err);
      stderr_.emplace(runner::or_fail("failed to spawn thread", [&] {
        return common::start_tail_collector(std::move(err), stderr_tail_bytes);
      }, where));
    }
    exit_clock_.emplace(runner::or_fail("failed to spawn thread", [&] {
      return common::ExitClock::start(child_.exit_descriptor());
    }, where));
  } catch (...) {
    reap_quietly();
    throw;
  }
}

void Listener::note_pipe(const process::Fd& end) {
  if (const auto inode = process::pipe_inode(end.get())) output_pipes_.push_back(*inode);
}

std::optional<Listener::Clock::time_point> Listener::exited_at() {
  // Asking the clock about a child not yet known to have ended could spend the whole limit_
  // waiting.
  if (!status_ || !exit_clock_) return std::nullopt;
  return exit_clock_->ended_at(Clock::now() + limit_);
}

Listener::~Listener() { reap_quietly(); }

void Listener::reap_quietly() noexcept {
  try {
    kill_and_reap();
  } catch (...) {  // a failure is already on its way, or the check has passed
  }
}

bool Listener::exited() {
  if (status_) return true;
  try {
    status_ = child_.try_wait();
    return status_.has_value();
  } catch (const process::ProcessError&) {
    // status_ stays empty here, so exited() can be true while status() and exited_at() give
    // nothing.
    return true;
  }
}

std::optional<process::ExitStatus> Listener::kill_and_reap() {
  if (status_ || waited_) return status_;
  // Set before the attempt, so a kill or wait that throws uses up the one wait too.
  waited_ = true;
  try {
    child_.kill();
    status_ = child_.wait_until(Clock::now() + limit_);
  } catch (const process::ProcessError&) {
  }
  return status_;
}

bool Listener::join_output() { return collector_->join_until(Clock::now() + limit_); }

std::string Listener::stderr_tail(std::chrono::milliseconds wait) {
  if (!stderr_) return {};
  // The result is ignored: after a timeout the bytes gathered so far still serve as context.
  stderr_->join_until(Clock::now() + wait);
  return stderr_->tail();
}

}  // namespace shr::toolkit
