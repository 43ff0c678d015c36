// A scheduling priority for the soak's watching threads, above the copies of
// the check they watch. A watcher that shares the CPU with the copies on
// equal terms waits behind them for its turn when the machine is busy, which
// is when the soak runs: it then learns of what a copy did late, by a delay
// that grows with the load, and a resume aimed at a moment lands after it.
//
// Raising a thread's priority (a nice value below the one it has) takes
// CAP_SYS_NICE, or an RLIMIT_NICE that allows it. Without either the thread
// keeps its priority and says so: the watch still works, only less sharply
// on a busy machine, and the soak can tell its user which it was.
#pragma once

namespace shr::tools {

// The watcher's nice value: ten steps above the copies, which run at the
// soak's own, 0 unless the user chose another.
inline constexpr int kWatcherNice = -10;

// Gives the calling thread (alone: a nice value belongs to each thread on
// Linux) the nice value kWatcherNice. True when the thread runs at it now,
// or already ran at a higher priority, which it keeps; false when the change
// was refused (EPERM, EACCES), in which case nothing changed.
bool raise_watcher_priority() noexcept;

}  // namespace shr::tools
