// Hunts rare races: runs the race check many times, several copies at once,
// keeps the full report of every failing run, and afterwards counts what the
// runs left behind (isolated homes, processes).
//
//   soak [--runs N] [--parallel P] [--check PATH] [--keep DIR] [--progress SECONDS]
//
// Every run gets the soak's own temporary directory as TMPDIR, so each copy
// makes its isolated home there and leftovers can be counted exactly. The
// environment is otherwise passed on, so a test double's script applies.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "process/child.hpp"
#include "common/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A run that takes longer than this is a hung check: it is killed and counted
// as a failure. The check bounds its own steps well below this.
constexpr auto kRunLimit = std::chrono::minutes(3);

struct Options {
  int runs = 400;
  int parallel = 4;
  std::string check = DEFAULT_CHECK_PATH;
  fs::path keep = "soak-failures";
  double progress_seconds = 5;
};

Options parse(int argc, char** argv) {
  Options options;
  const auto value = [&](int& i) -> std::string {
    if (i + 1 >= argc) throw std::invalid_argument(std::string(argv[i]) + " needs a value");
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs") {
      options.runs = std::stoi(value(i));
    } else if (arg == "--parallel") {
      options.parallel = std::stoi(value(i));
    } else if (arg == "--check") {
      options.check = value(i);
    } else if (arg == "--keep") {
      options.keep = value(i);
    } else if (arg == "--progress") {
      options.progress_seconds = std::stod(value(i));
    } else {
      throw std::invalid_argument("unknown argument '" + arg + "'");
    }
  }
  if (options.runs < 1 || options.parallel < 1 || options.progress_seconds <= 0) {
    throw std::invalid_argument("--runs, --parallel and --progress must be positive");
  }
  return options;
}

struct Tally {
  std::mutex mutex;
  std::condition_variable done;
  int finished = 0;
  int failed = 0;
};

std::string run_report(const shr::process::Output& output) { return output.out + output.err; }

void keep_failure(const fs::path& keep, int index, const std::string& report) {
  fs::create_directories(keep);
  std::ofstream(keep / ("run-" + std::to_string(index) + ".txt")) << report;
}

// One copy: runs the check again and again until the soak has started every run.
void worker(const Options& options, const fs::path& scratch, std::atomic<int>& next, Tally& tally) {
  for (int index = next++; index < options.runs; index = next++) {
    bool ok = false;
    std::string report;
    try {
      shr::process::Child child = shr::process::Child::spawn(
          {.program = options.check, .args = {}, .env = {{"TMPDIR", scratch.string()}},
           .in = shr::process::Stdio::null, .out = shr::process::Stdio::pipe,
           .err = shr::process::Stdio::pipe});
      const auto output = child.wait_with_output_until(Clock::now() + kRunLimit);
      ok = output && output->status.success();
      report = output ? run_report(*output) : "run killed: no end within the soak's limit\n";
    } catch (const std::exception& error) {
      report = std::string("could not run the check: ") + error.what() + "\n";
    }
    std::lock_guard lock(tally.mutex);
    if (!ok) {
      ++tally.failed;
      keep_failure(options.keep, index, report);
    }
    ++tally.finished;
    tally.done.notify_all();
  }
}

int count_entries(const fs::path& dir) {
  int count = 0;
  std::error_code error;
  for (auto it = fs::directory_iterator(dir, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    ++count;
  }
  return count;
}

// Processes that still carry the soak's TMPDIR in their environment: copies of
// the check or of the target that outlived their run.
int count_leftover_processes(const fs::path& scratch) {
  const std::string marker = "TMPDIR=" + scratch.string();
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(getpid())) {
      continue;
    }
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    std::string variable;
    while (std::getline(environ, variable, '\0')) {
      if (variable == marker) {
        ++count;
        break;
      }
    }
  }
  return count;
}

void print_progress(const char* label, int finished, int failed, int runs, Clock::time_point start) {
  const std::chrono::duration<double> elapsed = Clock::now() - start;
  std::printf("soak%s: %d/%d runs, %d failed, %.1f s\n", label, finished, runs, failed,
              elapsed.count());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) try {
  const Options options = parse(argc, argv);
  // Removed with whatever the runs left in it, once they have been counted.
  const shr::common::TempDir scratch("stream_hook_race_soak.");
  const auto start = Clock::now();
  std::atomic<int> next{0};
  Tally tally;
  std::vector<std::jthread> copies;
  for (int i = 0; i < options.parallel; ++i) {
    copies.emplace_back([&] { worker(options, scratch.path(), next, tally); });
  }

  const auto interval = std::chrono::duration<double>(options.progress_seconds);
  {
    std::unique_lock lock(tally.mutex);
    while (!tally.done.wait_for(lock, interval, [&] { return tally.finished == options.runs; })) {
      print_progress("", tally.finished, tally.failed, options.runs, start);
    }
  }
  copies.clear();

  const int leftover_homes = count_entries(scratch.path());
  const int leftover_processes = count_leftover_processes(scratch.path());
  print_progress(" done", tally.finished, tally.failed, options.runs, start);
  std::printf("leftover isolated homes: %d; leftover processes: %d\n", leftover_homes,
              leftover_processes);
  if (tally.failed > 0) {
    std::printf("failing runs' reports kept in %s\n", fs::absolute(options.keep).c_str());
  }
  return tally.failed == 0 && leftover_homes == 0 && leftover_processes == 0 ? 0 : 1;
} catch (const std::exception& error) {
  std::fprintf(stderr, "soak: %s\n", error.what());
  return 2;
}
