#include "double/double_session.hpp"

#include <signal.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "process/process_stat.hpp"

namespace vesk_double::testing {
namespace {

// A file that cannot be opened yields an empty string rather than an error, so callers see a
// vanished process as no data.
std::string read_proc(pid_t pid, const char* file) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

const std::vector<std::string>& listen_args() {
  static const std::vector<std::string> args = listen_args("10");
  return args;
}

std::vector<std::string> listen_args(const std::string& pulse_interval) {
  return {"poll", "s1", "listen", "--setup", "--pulse-interval", pulse_interval};
}

DoubleSession::DoubleSession(Env script) : DoubleSession(std::move(script), VESK_DOUBLE_PATH) {}

DoubleSession::DoubleSession(Env script, std::string program)
    : env_(std::move(script)), program_(std::move(program)) {
  env_.emplace_back("NRV_HOME", (scratch_.path() / ".nrv").string());
  env_.emplace_back("VESK_DOUBLE_LOG", log().string());
}

std::filesystem::path DoubleSession::message() const {
  return scratch_.path() / ".nrv" / "double" / "s1" / "message";
}

std::filesystem::path DoubleSession::info() const {
  return scratch_.path() / ".nrv" / "tolvery" / "s1" / "info.json";
}

shr::process::Child DoubleSession::start_listener() const { return start_listener(listen_args()); }

shr::process::Child DoubleSession::start_listener(std::vector<std::string> args) const {
  using shr::process::Stdio;
  return shr::process::Child::spawn(shr::process::Command{
      .program = program_, .args = std::move(args), .env = env_, .in = Stdio::null, .out = Stdio::pipe, .err = Stdio::pipe});
}

std::string DoubleSession::wait_for_session_id() const {
  if (!eventually([&] { return std::filesystem::exists(info()); })) {
    throw std::runtime_error("the listener wrote no info.json");
  }
  std::ifstream text(info());
  return nlohmann::json::parse(text).at("session_id").get<std::string>();
}

shr::process::Output DoubleSession::run(std::vector<std::string> args, const std::string& input,
                                        const Env& extra, const std::string& program) const {
  using shr::process::Stdio;
  Env env = env_;
  // Added to a copy, so the extra variables hold for this one command and the session stays as it
  // was.
  env.insert(env.end(), extra.begin(), extra.end());
  shr::process::Child child = shr::process::Child::spawn(shr::process::Command{.program = program.empty() ? program_ : program,
                                                                               .args = std::move(args),
                                                                               .env = env,
                                                                               .in = Stdio::pipe,
                                                                               .out = Stdio::pipe,
                                                                               .err = Stdio::pipe});
  child.write_stdin(input);
  auto output = child.wait_with_output_until(std::chrono::steady_clock::now() + kBound);
  if (!output) throw std::runtime_error("the double did not exit in time");
  return *output;
}

std::string DoubleSession::hook_check(const std::string& id) const {
  // The id goes into the JSON unescaped, so it must hold no quote or backslash: abc gives
  // {"session_id":"abc"}.
  return run({"hook-check"}, R"({"session_id":")" + id + R"("})", {{"VESK_SESSION_ID", id}}).out;
}

int DoubleSession::send(const std::string& message) const {
  return run({"send", "s1", "racesender"}, message + "\n").status.code;
}

int DoubleSession::stop() const { return run({"stop", "s1"}, "").status.code; }

bool eventually(const std::function<bool()>& holds) {
  const auto give_up = std::chrono::steady_clock::now() + kBound;
  // The condition is tested before the clock, so it is checked at least once, and one that already
  // holds returns without a sleep.
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::optional<char> state_of(pid_t pid) {
  const auto stat = shr::process::process_stat(pid);
  if (!stat) return std::nullopt;
  return stat->state;
}

bool has_ended(pid_t pid) {
  const auto state = state_of(pid);
  // A zombie keeps its /proc entry until its parent reaps it, so a missing entry alone would not
  // recognise every ended process.
  return !state || *state == 'Z' || *state == 'X';
}

std::optional<long> syscall_of(pid_t pid) {
  std::istringstream fields(read_proc(pid, "syscall"));
  long number = 0;
  // A process blocked outside a system call shows -1 here, which is returned as a number and not
  // as nullopt.
  if (fields >> number) return number;
  return std::nullopt;  // "running", or nothing to read
}

std::optional<ProcessTies> ties_of(pid_t pid) {
  const std::string stat = read_proc(pid, "stat");
  // The name, in parentheses, may hold anything: the fields follow its last ')'.
  const auto after_name = stat.rfind(')');
  if (after_name == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(after_name + 1));
  std::string skipped;
  ProcessTies ties;
  fields >> skipped >> ties.parent >> ties.group >> ties.session;  // state, then fields 4 to 6
  for (int field = 7; field < 22; ++field) fields >> skipped;
  fields >> ties.start_ticks;  // field 22
  if (!fields) return std::nullopt;
  return ties;
}

std::string raw_command_line(pid_t pid) { return read_proc(pid, "cmdline"); }

std::vector<std::string> command_line(pid_t pid) {
  std::vector<std::string> args;
  std::istringstream raw(raw_command_line(pid));
  for (std::string arg; std::getline(raw, arg, '\0');) {
    if (!arg.empty()) args.push_back(arg);
  }
  return args;
}

HeldStopped::HeldStopped(pid_t pid) : pid_(pid) {
  if (::kill(pid_, SIGSTOP) != 0) throw std::system_error(errno, std::generic_category(), "SIGSTOP");
  // kill returns once the signal is sent, possibly before the process has stopped, hence the wait
  // for state T.
  if (!eventually([&] { return state_of(pid_) == 'T'; })) {
    // A constructor that throws gets no destructor call, so the process must be resumed here or it
    // would stay stopped.
    resume();
    throw std::runtime_error("the process was never seen stopped");
  }
}

void HeldStopped::resume() {
  // The exchange lets one SIGCONT through at most: after an explicit resume, the destructor sends
  // nothing to a pid that may by then belong to another process.
  if (std::exchange(held_, false)) ::kill(pid_, SIGCONT);
}

}  // namespace vesk_double::testing
