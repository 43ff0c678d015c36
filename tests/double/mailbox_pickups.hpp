// When the listener picks up the session's mailbox (the pending message): at
// every look, as a listener that watches its mailbox does, or only once per
// pulse interval, as one that does its work at its pulse does. Between two
// pulses such a listener still looks at the stop request, so that it leaves
// promptly; only the pickup waits for the pulse.
#pragma once

#include <chrono>
#include <string_view>

namespace vesk_double {

class MailboxPickups {
 public:
  using Clock = std::chrono::steady_clock;

  // A pickup at every look.
  MailboxPickups() = default;
  // A pickup once per `interval`, the first one interval after `start`.
  // Pulses are counted from `start`, not from the last pickup, so that a late
  // pickup does not push the later ones back; a pulse missed altogether (the
  // listener was held still past it) is skipped, not made up for.
  MailboxPickups(Clock::time_point start, Clock::duration interval);

  // Whether the look at `now` picks the mailbox up; when it does at a pulse,
  // the schedule moves on to the next pulse.
  bool due(Clock::time_point now);
  // Whether pickups wait for a pulse.
  bool pulsed() const { return interval_ != Clock::duration::zero(); }
  // The number of the pulse of the last pickup (1 for the first pulse), or 0
  // before the first one and when pickups do not wait for a pulse.
  unsigned long long pulse() const { return pulse_; }
  // When the next pickup is due: the next pulse, else the farthest time.
  Clock::time_point next() const;

 private:
  Clock::time_point start_{};
  Clock::duration interval_ = Clock::duration::zero();
  unsigned long long pulse_ = 0;
};

// The listener's --pulse-interval argument: a number of seconds, fractions
// allowed, above 0 and at most 1000000. Throws std::invalid_argument naming it:
//   --pulse-interval '<text>': expected a number of seconds above 0 and at most 1000000
std::chrono::steady_clock::duration pulse_interval(std::string_view seconds);

}  // namespace vesk_double
