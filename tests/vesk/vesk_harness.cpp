/*
 * Runs vesk as child processes with HOME and NRV_HOME pointing into a TempHome, and collects what
 * they print and how they end. A short command goes from start, through the writing of its input,
 * to outcome_of, which waits for its output and exit. A listener instead stays alive inside a
 * Listener, which reads its output piece by piece and ends the process when destroyed. session_id
 * watches the session's info.json to learn that a listener is up, and create_session relies on
 * that before it stops one.
 */
#include "vesk_harness.hpp"

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/read_file.hpp"

namespace vesk_test {
namespace {

namespace fs = std::filesystem;
using shr::process::Child;
using shr::process::Command;
using shr::process::Stdio;

std::string describe(const std::vector<std::string>& args) {
  std::string text = "vesk";
  for (const auto& arg : args) text += " " + arg;
  return text;
}

// A file that cannot be read becomes nullopt, so that session_id can keep asking for one that does
// not exist yet.
std::optional<std::string> read_text(const std::string& path) {
  try {
    return shr::common::read_file(path);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace

std::string TempHome::session_dir(std::string_view session) const {
  return nrv_home() + "/tolvery/" + std::string(session);
}

std::vector<std::string> TempHome::contents() const {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(path_))
    paths.push_back(fs::relative(entry.path(), path_).string());
  // Directory iteration has no set order; sorting lets tests compare the result with a fixed list.
  std::sort(paths.begin(), paths.end());
  return paths;
}

Listener::~Listener() {
  // try_wait comes first so that a listener that already exited is not killed; wait after kill
  // reaps it. Nothing may escape, as an exception leaving a destructor ends the whole test
  // program.
  try {
    if (!child_.try_wait()) {
      child_.kill();
      child_.wait();
    }
  } catch (...) {
    // Nothing left to do for a handle that no longer has a process.
  }
}

// One read may bring several lines or part of one, so the surplus stays in buffered_ for the next
// call: after reading "a\nb" this returns "a" and keeps "b". An unfinished line is never returned
// here, not even at the end of output.
std::optional<std::string> Listener::next_line(std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  auto& pipe = child_.stdout_pipe();
  if (!pipe) throw std::runtime_error("the listener's standard output is not piped");
  for (;;) {
    if (const auto end = buffered_.find('\n'); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Comes after the look into buffered_, so a complete line already read is returned even when
    // no time is left. It also keeps a negative timeout, which means no limit, from reaching poll.
    if (left.count() <= 0) return std::nullopt;
    pollfd entry{pipe->get(), POLLIN, 0};
    // A timeout and an interrupted poll both go back to the top, where the deadline decides.
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(pipe->get(), buffer, sizeof buffer);
    if (n == 0) return std::nullopt;
    if (n > 0) buffered_.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string Listener::rest_of_output() {
  std::string text;
  while (auto line = next_line()) text += *line + "\n";
  // What is left is a last line without a line feed; it is added as it came, and buffered_ is
  // emptied.
  return text + std::exchange(buffered_, {});
}

shr::process::ExitStatus Listener::wait_for_exit() {
  const auto status = child_.wait_until(Clock::now() + generous);
  if (!status) throw std::runtime_error("the listener did not exit");
  return *status;
}

Env Vesk::environment(const Env& extra) const {
  Env env{{"HOME", home_.path()}, {"NRV_HOME", home_.nrv_home()}};
  // Nothing is replaced: a name that extra repeats is passed twice, the one from extra later.
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

Outcome Vesk::run(const std::vector<std::string>& args, std::string_view input, const Env& extra) const {
  Child child = start(args, extra);
  try {
    child.write_stdin(input);
  } catch (const shr::process::ProcessError&) {
    // vesk may refuse its input before reading all of it.
  }
  return outcome_of(child, describe(args));
}

Child Vesk::start(const std::vector<std::string>& args, const Env& extra) const {
  return Child::spawn(Command{VESK_BINARY, args, environment(extra), Stdio::pipe, Stdio::pipe, Stdio::pipe});
}

Outcome Vesk::send(const std::string& session, const std::string& message, const std::string& sender,
                   const Env& extra) const {
  return run({"send", session, sender}, message + "\n", extra);
}

Outcome Vesk::stop(const std::string& session) const { return run({"stop", session}); }

Outcome Vesk::hook_check(const std::string& id, const Env& extra) const {
  Env env{{"VESK_SESSION_ID", id}};
  env.insert(env.end(), extra.begin(), extra.end());
  // The id is pasted in without JSON escaping, so it must need none: abc gives
  // {"session_id":"abc"}.
  return run({"hook-check"}, R"({"session_id":")" + id + R"("})", env);
}

Listener Vesk::listen(const std::string& session, Stdio out) const {
  Command command{VESK_BINARY, {"poll", session, "listen", "--setup", "--pulse-interval", "10"},
                  environment(), Stdio::null, out, Stdio::inherit};
  return Listener(Child::spawn(command));
}

std::string Vesk::session_id(const std::string& session, const std::string& previous) const {
  const std::string info = home_.session_dir(session) + "/info.json";
  const auto deadline = Clock::now() + generous;
  while (Clock::now() < deadline) {
    if (auto text = read_text(info)) {
      // Only an unreadable file is waited for; text that does not parse or has no session_id
      // throws at once.
      auto id = nlohmann::json::parse(*text).at("session_id").get<std::string>();
      if (id != previous) return id;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  throw std::runtime_error("no new session id appeared in " + info);
}

void Vesk::create_session(const std::string& session) const {
  Listener listener = listen(session, Stdio::null);
  // stop refuses a session that does not exist, so the id must have appeared first.
  session_id(session);
  stop(session);
  // The outcome of stop is not looked at; if the listener keeps running, this throws.
  listener.wait_for_exit();
}

Outcome outcome_of(Child& child, const std::string& what) {
  auto output = child.wait_with_output_until(Clock::now() + generous);
  if (!output) throw std::runtime_error(what + " did not finish");
  return Outcome{output->status, std::move(output->out), std::move(output->err)};
}

// "a\n\nb\n" gives "a", "" and "b": empty lines count, but a final line feed starts no further
// line.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace vesk_test
