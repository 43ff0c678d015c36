// What a hostile helper does to whoever reaps orphans above it: it kills its
// adopter, the process it came to once its own parent had gone (the check,
// as the subreaper of what its target starts), and every process above that
// one that was started for the same run (under a soak's scheduler, the
// check's launcher), so that nothing of the run is left above it to end it.
#pragma once

namespace vesk_double {

// Kills, by SIGKILL, this process's parent and then each process above it,
// each the parent of the one before as /proc shows it, as long as it started
// with the same TMPDIR as this process: a run's processes share one, and
// whoever started the run does not. Each is held by a pidfd before the first
// is killed, so that the kills reach those processes and no others, however
// soon the first ends and its pid is freed. Stops early where a process
// cannot be held (gone, or /proc unreadable).
void kill_adopters();

}  // namespace vesk_double
