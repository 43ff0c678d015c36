// A check program with a table made for testing the runner: checks that pass,
// fail, print, throw, are ignored, or are expected to fail.
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "runner/failure.hpp"
#include "runner/runner.hpp"

namespace {

using shr::runner::CheckDescriptor;
using shr::runner::CheckKind;
using shr::runner::ShouldFail;

void run_shell(const char* script) {
  const std::string command = std::string("/bin/sh -c '") + script + "'";
  if (std::system(command.c_str()) != 0) shr::runner::fail("shell command failed");
}

void passes() {}

void fails_with_message() {
  shr::runner::fail("the step broke");  // line looked up by the runner's tests
}

void prints_and_passes() {
  std::cout << "passing-check-says-hello" << std::endl;
  std::fprintf(stderr, "passing-check-says-hello on stderr\n");
  run_shell("echo passing-child-says-hello");
}

void prints_and_fails() {
  std::cout << "failing-check-says-hello" << std::endl;
  std::fprintf(stderr, "failing-check-stderr\n");
  run_shell("echo failing-child-says-hello");
  shr::runner::fail("printed, then failed");
}

void reports_its_own_thread() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  const bool on_main = syscall(SYS_gettid) == getpid();
  std::printf("thread=%s on_main=%d\n", name, on_main ? 1 : 0);
  shr::runner::fail("shows the thread");
}

void throws_plain_exception() { throw std::runtime_error("plain exception"); }

void ignored_check() {
  std::cout << "ignored-check-ran" << std::endl;
  shr::runner::fail("ignored check ran");
}

void expected_to_fail() { shr::runner::fail("expected boom"); }

void compares_values() { shr::runner::expect_eq(3, 0, "exit code must be 0"); }

// Counts its runs in the file that RUNNER_FIXTURE_COUNT_FILE names and fails
// on the third, so that a test can tell which repetition failed and how many
// ran.
void fails_on_third_run() {
  const char* path = std::getenv("RUNNER_FIXTURE_COUNT_FILE");
  if (path == nullptr) shr::runner::fail("RUNNER_FIXTURE_COUNT_FILE is not set");
  std::ofstream(path, std::ios::app) << 'x';
  if (std::filesystem::file_size(path) == 3) shr::runner::fail("failed on its third run");
}

// Replaces the directory that RUNNER_FIXTURE_REPLACED_DIRECTORY names with a
// file while the checks run, as a user's clean-up might.
void replaces_a_directory_with_a_file() {
  const char* path = std::getenv("RUNNER_FIXTURE_REPLACED_DIRECTORY");
  if (path == nullptr) shr::runner::fail("RUNNER_FIXTURE_REPLACED_DIRECTORY is not set");
  std::filesystem::remove_all(path);
  std::ofstream(path) << "a file where the directory was\n";
}

// Interrupts its own run, as a user's ^C would, when RUNNER_FIXTURE_INTERRUPT
// is set, and waits for the run to end by the signal; one that is still there
// long after failed to end.
void interrupts_its_own_run() {
  if (std::getenv("RUNNER_FIXTURE_INTERRUPT") == nullptr) {
    shr::runner::fail("RUNNER_FIXTURE_INTERRUPT is not set");
  }
  kill(getpid(), SIGTERM);
  std::this_thread::sleep_for(std::chrono::seconds(100));
  shr::runner::fail("the interruption did not end the run");
}

constexpr CheckDescriptor check(std::string_view name, shr::runner::CheckFunction run,
                                unsigned line) {
  return CheckDescriptor{.name = name,
                         .source_file = __FILE__,
                         .start_line = line,
                         .start_column = 1,
                         .end_line = line,
                         .end_column = static_cast<unsigned>(1 + name.size()),
                         .ignored = false,
                         .ignore_message = {},
                         .should_fail = ShouldFail::no,
                         .expected_message = {},
                         .kind = CheckKind::integration,
                         .run = run};
}

constexpr CheckDescriptor ignored(CheckDescriptor descriptor) {
  descriptor.ignored = true;
  descriptor.ignore_message = "kept for the runner's tests";
  return descriptor;
}

constexpr CheckDescriptor should_fail(CheckDescriptor descriptor, std::string_view message) {
  descriptor.should_fail = ShouldFail::yes;
  descriptor.expected_message = message;
  return descriptor;
}

constexpr CheckDescriptor kChecks[] = {
    check("passes", passes, __LINE__),
    check("fails_with_message", fails_with_message, __LINE__),
    check("prints_and_passes", prints_and_passes, __LINE__),
    check("prints_and_fails", prints_and_fails, __LINE__),
    check("reports_its_own_thread", reports_its_own_thread, __LINE__),
    check("throws_plain_exception", throws_plain_exception, __LINE__),
    ignored(check("ignored_check", ignored_check, __LINE__)),
    should_fail(check("expected_to_fail", expected_to_fail, __LINE__), "expected boom"),
    should_fail(check("passes_but_should_fail", passes, __LINE__), "anything"),
    check("compares_values", compares_values, __LINE__),
    check("fails_on_third_run", fails_on_third_run, __LINE__),
    check("replaces_a_directory_with_a_file", replaces_a_directory_with_a_file, __LINE__),
    check("interrupts_its_own_run", interrupts_its_own_run, __LINE__),
};

}  // namespace

int main(int argc, char** argv) {
  const shr::runner::ProgramHelp help{
      .about = {"runner_fixture_checks: checks that pass, fail, print, throw, are ignored or "
                "are expected to fail, for the runner's tests.",
                "Second paragraph of the fixture's own text."},
      .readme = "tests/runner/fixture_checks.cpp"};
  return shr::runner::run_checks(kChecks, help, argc, argv);
}
