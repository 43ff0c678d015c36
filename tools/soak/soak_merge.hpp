// soak merge: soaks of the same check against the same vesk, run anywhere (a
// CI matrix, a Kubernetes Job, several machines by hand), turned into one
// summary, as if one soak had made all their runs. Each soak's --json
// carries its groups' whole tallies ("parts": every phase sample and every
// forced run's offset and winning path), so counts, verdicts, failure kinds,
// rates and intervals, percentiles and the flip offset come out exactly as
// one soak of all the runs would give them. Runs are taken in the order of
// the files, which decides only the flip estimate, made from the latest
// forced runs. Seconds and leftovers add up; the machines and the seeds are
// listed.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "soak_summary.hpp"

namespace shr::tools {

// An input a merge refuses. what() is one line that names the file:
//   "<file>: cannot be read: <why>"
//   "<file>: not a soak summary: <what is missing>"
//   "<file>: another check or vesk than <first file>'s (<check> against <target>)"
class MergeRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws MergeRefused for the first input it refuses; nothing is merged then.
SoakSummary merge_soaks(const std::vector<std::filesystem::path>& files);

}  // namespace shr::tools
