// How far the soak has come. On a terminal it is one line, rewritten in
// place whenever a run ends and a few times a second (so the time left counts
// down); to a file or pipe, where rewriting would leave a trail of carriage
// returns, it is one plain line every `interval`.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

namespace shr::tools {

using Clock = std::chrono::steady_clock;

struct Progress {
  int counted = 0;
  int failed = 0;
  int running = 0;
  std::optional<int> target_runs;            // --runs
  std::optional<Clock::time_point> deadline;  // --seconds
  Clock::time_point start;
  // Why no run starts any more ("interrupted by SIGINT", ...); empty while
  // runs still start.
  std::string stopping;
};

// "soak: 37/200 runs, 1 failed, 4.9 runs/s, 33 s left" and its variants:
// without "/200" when soaking for a time, "? s left" before the first run
// ends, and "<stopping>: waiting for 3 running" once no run starts.
std::string progress_text(const Progress& progress, Clock::time_point now);

class ProgressLine {
 public:
  // Rewrites in place when `stream` is a terminal.
  ProgressLine(std::FILE* stream, Clock::duration interval);

  bool on_terminal() const { return terminal_; }
  // When show() has something new to print, at the latest.
  Clock::time_point due() const;
  // Prints the progress if it is due, or `now_anyway` (a change worth telling
  // at once, such as an interruption).
  void show(const Progress& progress, Clock::time_point now, bool now_anyway = false);
  // Leaves the last line standing on a terminal, so what follows starts on a
  // line of its own.
  void finish();

 private:
  std::FILE* stream_;
  bool terminal_;
  Clock::duration interval_;
  Clock::time_point next_;
  bool drawn_ = false;
};

}  // namespace shr::tools
