// soak merge: soaks of the same check against the same vesk, run anywhere (a
// CI matrix, a Kubernetes Job, several machines by hand), turned into one
// summary, as if one soak had made all their runs. Each soak's --json
// carries its groups' whole tallies ("parts": every phase sample), so
// counts, verdicts, failure kinds, rates and intervals and percentiles come
// out exactly as one soak of all the runs would give them. Seconds and
// leftovers add up; the soaks, machines, hosts and
// seeds are listed, and so is where each soak kept its failures.
//
// The inputs may have been edited, cut short or crafted, so each is read
// within the bounds of json_file.hpp and as soak_summary.hpp's from_json
// says, and the whole must add up. A soak is merged once: each carries an
// id drawn at random, and the same soak given twice (or in two merged
// summaries) would halve the bound on the failure rate. The check and the
// vesk are compared by content, since one path may hold different builds on
// different machines, and by the target id the user gave, since a vesk
// script's content says nothing of the program behind it.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "soak/soak_summary.hpp"

namespace shr::tools {

// An input a merge refuses. what() is one line that names the file (as
// common/text.hpp shows it) and, for a value, its key and the value:
//   "<file>: cannot be read: <why>"  (also "not a regular file (a FIFO)",
//       "<size> bytes, more than the 67108864 bytes it may hold")
//   "<file>: not a soak summary: not JSON"
//   "<file>: not a soak summary: nested deeper than 64 levels"
//   "<file>: not a soak summary: not a JSON object"
//   "<file>: not a soak summary: <why>" with <why> as from_json gives it
//       (soak_summary.hpp), e.g. "verdicts.both is 0, not 4 as its parts count"
//   "<file>: soak <id> is merged already, from <file>"
//   "<file>: its check's content is unknown (check_sha256 is null), so it cannot be told from another"
//   "<file>: its vesk's content is unknown (target_sha256 is null), so it cannot be told from another"
//   "<file>: another check than the first file's: <name> of SHA-256 <hex>, not <name> of SHA-256 <hex>"
//   "<file>: another vesk than the first file's: <path> of SHA-256 <hex>, not <path> of SHA-256 <hex>"
//   "<file>: another target than <first file>'s: target id <id>, not <id>"
//       where <id> is "none" when not given
//   "<file>: another replay than the first file's: <which>, not <which>"
//       where <which> is "no replay" or "a replay of run 17 (<forcing>)"
//   "<file>: more than a merge holds: 1500000000 runs in all, more than 1000000000"
//       (leftover isolated homes, leftover processes and seconds alike)
class MergeRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One input summary as read, with the file it was read from.
struct MergeInput {
  std::filesystem::path file;
  SoakSummary summary;
};

// The merged summary, with each input as read, in the order given (for a
// report of each shard: junit_report.hpp).
struct MergedSoaks {
  SoakSummary summary;
  std::vector<MergeInput> inputs;
};

// Throws MergeRefused for the first input it refuses; nothing is merged then.
MergedSoaks merge_soak_inputs(const std::vector<std::filesystem::path>& files);
// merge_soak_inputs(files).summary.
SoakSummary merge_soaks(const std::vector<std::filesystem::path>& files);

}  // namespace shr::tools
