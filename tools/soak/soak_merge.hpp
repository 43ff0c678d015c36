// soak merge: soaks of the same check against the same vesk, run anywhere (a
// CI matrix, a Kubernetes Job, several machines by hand), turned into one
// summary, as if one soak had made all their runs. Each soak's --json
// carries its groups' whole tallies ("parts": every phase sample), so
// counts, verdicts, failure kinds, rates and intervals and percentiles come
// out exactly as one soak of all the runs would give them. Seconds and
// leftovers add up; the soaks, machines, hosts and
// seeds are listed, and so is where each soak kept its failures.
//
// The inputs may have been edited, cut short or crafted, so every value is
// read as soak_tally.hpp and summary_value.hpp say, and the whole must add
// up. A soak is merged once: each carries an id drawn at random, and the
// same soak given twice (or in two merged summaries) would halve the bound
// on the failure rate. The check and the vesk are compared by content, since
// one path may hold different builds on different machines.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "soak/soak_summary.hpp"

namespace shr::tools {

// An input a merge refuses. what() is one line that names the file (as
// common/text.hpp shows it) and, for a value, its key and the value:
//   "<file>: cannot be read: <why>"  (also "not a regular file (a FIFO)")
//   "<file>: not a soak summary: not JSON"
//   "<file>: not a soak summary: not a JSON object"
//   "<file>: not a soak summary: <key> missing"
//   "<file>: not a soak summary: <key> is <value>, not <what it must be>"
//   "<file>: not a soak summary: <key> ..." where the counts do not add up
//       (soak_tally.hpp), or:
//     "runs is 5, not the 3 runs its parts count"
//     "failed is 5, not the 3 failed runs its parts count"
//     "parts.none.forced is 2, not 0: the soak forces no plain run"
//     "parts.none.not_staged add up to 2, not 0: plain runs are never scheduled"
//     "parts.contend.forced is 2, not its 3 runs: every run there was forced"
//     "parts.not_staged.forced is 2, not 0: no run there was forced"
//     "parts.not_staged.not_staged add up to 2, not to its 3 runs"
//     "soak_ids holds 2 ids, not one for each of its 3 soaks" (seeds alike)
//     "soak_ids holds <id> twice"
//     "kept_failures[0].soak is <value>, none of its soaks"
//     "replay.failed is 5, not its 3 failed runs"
//   "<file>: soak <id> is merged already, from <file>"
//   "<file>: its check's content is unknown (check_sha256 is null), so it cannot be told from another"
//   "<file>: its vesk's content is unknown (target_sha256 is null), so it cannot be told from another"
//   "<file>: another check than the first file's: <name> of SHA-256 <hex>, not <name> of SHA-256 <hex>"
//   "<file>: another vesk than the first file's: <path> of SHA-256 <hex>, not <path> of SHA-256 <hex>"
//   "<file>: another replay than the first file's: <which>, not <which>"
//       where <which> is "no replay" or "a replay of run 17 (<forcing>)"
//   "<file>: more than a merge holds: 1500000000 runs in all, more than 1000000000"
//       (leftover isolated homes, leftover processes and seconds alike)
class MergeRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws MergeRefused for the first input it refuses; nothing is merged then.
SoakSummary merge_soaks(const std::vector<std::filesystem::path>& files);

}  // namespace shr::tools
