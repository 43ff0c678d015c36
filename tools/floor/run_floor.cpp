// How close a passing run of the race check comes to its floor: the 550 ms
// that the scenario's own pauses take. Times whole runs of the check and, in
// the same session, as many runs of a plain 550 ms sleep, and prints both
// medians, their ratio and the check's CPU time (children included). Its
// command line is in run_floor_options.hpp.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "process/child.hpp"
#include "floor/run_floor_options.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
  double wall_ms = 0;
  double cpu_ms = 0;
  int status = 0;
};

double children_cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

Sample time_run(const std::string& program, const std::vector<std::string>& args) {
  const double cpu_before = children_cpu_ms();
  const auto start = Clock::now();
  shr::process::Child child = shr::process::Child::spawn(
      {.program = program, .args = args, .env = {}, .in = shr::process::Stdio::null,
       .out = shr::process::Stdio::pipe, .err = shr::process::Stdio::pipe});
  const shr::process::Output output = child.wait_with_output();
  const std::chrono::duration<double, std::milli> wall = Clock::now() - start;
  if (!output.status.success()) std::fputs((output.out + output.err).c_str(), stderr);
  return {wall.count(), children_cpu_ms() - cpu_before, output.status.code};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv) try {
  const auto read = shr::tools::read_run_floor_options(argc, argv, DEFAULT_CHECK_PATH);
  if (const auto* end = std::get_if<shr::tools::EndNow>(&read)) return end->status;
  const auto& options = std::get<shr::tools::RunFloorOptions>(read);
  std::vector<double> check_wall, check_cpu, sleep_wall;
  int failures = 0;
  for (int i = 0; i < options.runs; ++i) {
    const Sample check = time_run(options.check, {});
    failures += check.status != 0;
    check_wall.push_back(check.wall_ms);
    check_cpu.push_back(check.cpu_ms);
    sleep_wall.push_back(time_run("/bin/sleep", {"0.55"}).wall_ms);
  }
  const double check_median = median(check_wall);
  const double sleep_median = median(sleep_wall);
  std::printf("runs: %d (failed: %d)\n", options.runs, failures);
  std::printf("check wall median: %.1f ms\n", check_median);
  std::printf("sleep 550 ms wall median: %.1f ms\n", sleep_median);
  std::printf("ratio: %.3f\n", check_median / sleep_median);
  std::printf("check cpu median (user+sys, children included): %.1f ms\n", median(check_cpu));
  return failures == 0 ? 0 : 1;
} catch (const std::exception& error) {
  std::fprintf(stderr, "run_floor: %s\n", error.what());
  return 2;
}
