#include "soak/progress_line.hpp"

#include <unistd.h>

#include <cmath>

#include "statistics/counted.hpp"

namespace shr::tools {
namespace {

// Often enough that the time left visibly counts down, seldom enough to cost nothing.
constexpr auto kTerminalRefresh = std::chrono::milliseconds(250);

std::string seconds_left(const Progress& progress, Clock::time_point now, double rate) {
  if (progress.deadline) {
    const std::chrono::duration<double> left = *progress.deadline - now;
    return std::to_string(std::lround(std::max(0.0, left.count()))) + " s left";
  }
  if (rate <= 0 || !progress.target_runs) return "? s left";
  const double left = (*progress.target_runs - progress.counted) / rate;
  return std::to_string(std::lround(std::max(0.0, left))) + " s left";
}

}  // namespace

std::string progress_text(const Progress& progress, Clock::time_point now) {
  const std::chrono::duration<double> elapsed = now - progress.start;
  const double rate = elapsed.count() > 0 ? progress.counted / elapsed.count() : 0;
  // "3/400 runs": the noun goes with the number next to it.
  std::string text = "soak: ";
  if (progress.target_runs) text += std::to_string(progress.counted) + "/";
  text += counted(progress.target_runs.value_or(progress.counted), "run");
  char rest[96];
  std::snprintf(rest, sizeof rest, ", %d failed, %.1f runs/s, ", progress.failed, rate);
  text += rest;
  if (progress.stopping.empty()) return text + seconds_left(progress, now, rate);
  return text + progress.stopping + ": waiting for " + std::to_string(progress.running) + " running";
}

ProgressLine::ProgressLine(std::FILE* stream, Clock::duration interval)
    : stream_(stream),
      terminal_(::isatty(::fileno(stream)) == 1),
      interval_(terminal_ ? std::chrono::duration_cast<Clock::duration>(kTerminalRefresh) : interval),
      next_(Clock::now() + interval_) {}

Clock::time_point ProgressLine::due() const { return next_; }

void ProgressLine::show(const Progress& progress, Clock::time_point now, bool now_anyway) {
  // On a terminal every change is shown: rewriting one line costs nothing.
  if (!terminal_ && !now_anyway && now < next_) return;
  const std::string text = progress_text(progress, now);
  if (terminal_) {
    // Back to the start of the line, then clear what a longer line left.
    std::fprintf(stream_, "\r%s\x1b[K", text.c_str());
  } else {
    std::fprintf(stream_, "%s\n", text.c_str());
  }
  std::fflush(stream_);
  drawn_ = true;
  if (now >= next_) next_ = now + interval_;
}

void ProgressLine::finish() {
  if (terminal_ && drawn_) std::fputc('\n', stream_);
  std::fflush(stream_);
}

}  // namespace shr::tools
