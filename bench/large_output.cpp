// What a large listener output costs the check:
//  - the quoted form, in which a failure shows both outputs, over inputs of
//    1 MiB to 100 MiB (it must grow linearly);
//  - a whole passing run of the check (built against the test double) whose
//    listener prints a 100 MiB line before the token, against one whose
//    listener prints only the token: wall time, and the check's peak memory
//    as a counter (max_rss_mib).
#include <sys/resource.h>
#include <sys/wait.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/temp_dir.hpp"
#include "common/text.hpp"
#include "support/run_program.hpp"

namespace {

// Text as a listener prints it, with a byte that is not UTF-8, a control
// character and a character outside ASCII in every line.
std::string listener_text(std::size_t bytes) {
  const std::string line = "RACE_TOKEN_body_12345_67890 caf\xC3\xA9 \xFF tab\there\n";
  std::string text;
  text.reserve(bytes + line.size());
  while (text.size() < bytes) text += line;
  text.resize(bytes);
  return text;
}

void BM_QuotedForm(benchmark::State& state) {
  const std::string text = listener_text(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) benchmark::DoNotOptimize(shr::common::quoted(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_QuotedForm)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// The check's peak resident memory, from the largest child reaped so far;
// each run is the largest yet only when it is the first, so each size runs
// in a process of its own (--benchmark_filter).
double max_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_PassingRun(benchmark::State& state) {
  const std::string bytes = std::to_string(static_cast<long long>(state.range(0)) << 20);
  for (auto _ : state) {
    const shr::common::TempDir scratch;
    const auto run = shr::testing::run_program(
        STREAM_HOOK_RACE_DOUBLE_PATH, {},
        {{"TMPDIR", scratch.path().string()},
         {"VESK_DOUBLE_LISTENER_STDOUT_BYTES", bytes},
         // The listener leaves once it has written everything: the check's
         // exit wait, not the stop command's, covers the time that takes.
         {"VESK_DOUBLE_STOP", "obey_later"}});
    if (run.status != 0) state.SkipWithError(("the run did not pass: " + run.report()).c_str());
  }
  state.counters["max_rss_mib"] = max_rss_mib();
}
BENCHMARK(BM_PassingRun)->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
