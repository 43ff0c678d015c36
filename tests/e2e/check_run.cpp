#include "e2e/check_run.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>
#include <thread>

#include "process/process_stat.hpp"

namespace shr::e2e {
namespace {

// Far above the longest scenario (the exit window plus a few short bounds),
// yet a check that hangs still fails its test instead of hanging it.
constexpr auto kRunLimit = std::chrono::seconds(90);

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Processes the check leaves behind would otherwise go to init, where a test
// can neither see nor reap them. As a subreaper, this process gets them.
void adopt_orphans() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    throw std::system_error(errno, std::generic_category(), "PR_SET_CHILD_SUBREAPER");
  }
}

// Reaps every adopted process that has already ended.
std::vector<pid_t> reap_ended_orphans() {
  // waitpid(-1) takes any child of this process, so this may run only after the check itself has
  // been waited for; otherwise it would swallow the check's status. A result of 0 means that
  // children remain but none has ended, and an error other than EINTR, such as ECHILD, ends the
  // loop too.
  std::vector<pid_t> reaped;
  for (;;) {
    const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
    if (pid > 0) {
      reaped.push_back(pid);
    } else if (pid == 0 || errno != EINTR) {
      return reaped;
    }
  }
}

// Only a living child gives 0. One that has ended is reaped by this very call, and a pid that is
// not our child gives -1.
bool is_running_child(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

}  // namespace

void seed_user_home(const std::filesystem::path& home) {
  write_file(home / "keep.txt", "the user's own file\n");
  write_file(home / ".claude" / "settings.json", R"({"env":{"USER_OWN":"1"}})");
  write_file(home / ".nrv" / "tolvery" / "README", "the user's own data home\n");
}

Env CheckRun::environment(const Env& script) {
  std::filesystem::create_directory(temp_dir());
  seed_user_home(user_home());
  Env env{{"TMPDIR", temp_dir().string()},
          {"HOME", user_home().string()},
          {"VESK_DOUBLE_LOG", log_path().string()}};
  env.insert(env.end(), script.begin(), script.end());
  return env;
}

void CheckRun::collect_leftovers() {
  // The clock is read before reaping frees any pid, so a process that takes one over later has a
  // later start time, which still_running() relies on.
  ended_ticks_ = shr::process::boot_ticks_now();
  adopted_ = reap_ended_orphans();
  calls_ = vesk_double::testing::read_call_log(log_path());
}

std::string check_program() { return STREAM_HOOK_RACE_DOUBLE_PATH; }

CheckRun::CheckRun(const Env& script, const std::vector<std::string>& args) {
  const Env env = environment(script);
  adopt_orphans();
  program_ = shr::testing::run_program(STREAM_HOOK_RACE_DOUBLE_PATH, args, env, kRunLimit);
  collect_leftovers();
}

CheckRun::CheckRun(const Env& script, const Interruption& interruption) {
  run(STREAM_HOOK_RACE_DOUBLE_PATH, {}, environment(script), interruption);
}

CheckRun::CheckRun(const Env& script, const std::string& shell_setup,
                   const std::vector<std::string>& args, const Interruption& interruption) {
  // After -c and its script, sh takes the next argument as $0 and the rest as "$@", so paths and
  // arguments need no quoting. exec keeps the pid, so a signal sent to the child reaches the check
  // and not a shell around it.
  std::vector<std::string> shell_args{"-c", shell_setup + "\nexec \"$0\" \"$@\"",
                                      STREAM_HOOK_RACE_DOUBLE_PATH};
  shell_args.insert(shell_args.end(), args.begin(), args.end());
  run("/bin/sh", shell_args, environment(script), interruption);
}

CheckRun::CheckRun(const Env& script, const IgnoredAtStart& ignored,
                   const Interruption& interruption) {
  std::vector<std::string> args = ignored.signals;
  args.insert(args.end(), {"--", STREAM_HOOK_RACE_DOUBLE_PATH});
  run(IGNORING_SIGNALS_PATH, args, environment(script), interruption);
}

CheckRun::CheckRun(const Env& script, const StartedThrough& through) {
  std::vector<std::string> args = through.args;
  args.push_back(STREAM_HOOK_RACE_DOUBLE_PATH);
  run(through.program, args, environment(script), {});
}

void CheckRun::run(const std::string& program, const std::vector<std::string>& args, const Env& env,
                   const Interruption& interruption) {
  adopt_orphans();
  shr::process::Child check = shr::process::Child::spawn({.program = program,
                                                          .args = args,
                                                          .env = env,
                                                          .in = shr::process::Stdio::null,
                                                          .out = shr::process::Stdio::pipe,
                                                          .err = shr::process::Stdio::pipe});
  // One deadline covers both the wait for the logged call and the wait for the exit, so the two
  // together stay within kRunLimit.
  const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  if (interruption.signal != 0 &&
      vesk_double::testing::wait_for_call(log_path(), interruption.once_logged, deadline)) {
    ::kill(check.id(), interruption.signal);
  }
  program_ = shr::testing::finish(check, deadline);
  collect_leftovers();
}

std::vector<pid_t> CheckRun::still_running() const {
  std::vector<pid_t> running;
  // A process that started after the run ended took a freed pid over.
  for (const LoggedCall& call : calls_) {
    // A pid that is gone has no stat and is skipped.
    const auto stat = shr::process::process_stat(call.pid);
    if (stat && stat->start_ticks <= ended_ticks_) running.push_back(call.pid);
  }
  return running;
}

CheckRun::~CheckRun() {
  for (const LoggedCall& call : calls_) {
    // A logged pid may belong to a stranger by now, so only our own children are killed. A child
    // keeps its pid until it is reaped, so it cannot be reused between this test and the kill.
    if (!is_running_child(call.pid)) continue;
    ::kill(call.pid, SIGKILL);
    // An interrupted wait is repeated, or the killed process would stay a zombie.
    while (::waitpid(call.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace shr::e2e
