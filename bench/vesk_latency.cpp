// Latency of the reference vesk, as the race check meets it:
//  - send to listener: from `vesk send` having exited to the message's line
//    arriving on the listener's standard output (and, for comparison, from
//    the start of `vesk send`, which adds the cost of starting a process);
//  - listener start to info.json: from spawning the listener to the rename
//    that publishes its info.json.
// Each reports its median, p99 and worst case in milliseconds as counters.
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "process/child.hpp"
#include "toolkit/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using shr::process::Child;
using shr::process::Command;
using shr::process::Stdio;

constexpr auto give_up_after = std::chrono::seconds(10);

class TempHome {
 public:
  const std::string& path() const { return path_; }
  std::string nrv_home() const { return path_ + "/.nrv"; }
  std::string session_dir(const std::string& session) const { return nrv_home() + "/tolvery/" + session; }

 private:
  shr::toolkit::TempDir dir_{"vesk-bench-"};
  std::string path_ = dir_.path().string();
};

Command vesk(const TempHome& home, std::vector<std::string> args, Stdio in, Stdio out) {
  return Command{VESK_BINARY, std::move(args), {{"HOME", home.path()}, {"NRV_HOME", home.nrv_home()}},
                 in, out, Stdio::inherit};
}

Command listen_command(const TempHome& home, const std::string& session) {
  return vesk(home, {"poll", session, "listen", "--setup", "--pulse-interval", "10"}, Stdio::null, Stdio::pipe);
}

void run_to_end(Command command, std::string_view input = {}) {
  Child child = Child::spawn(command);
  if (command.in == Stdio::pipe) child.write_stdin(input);
  const auto output = child.wait_with_output_until(Clock::now() + give_up_after);
  if (!output || !output->status.success()) throw std::runtime_error("vesk " + command.args.front() + " failed");
}

// A listener that is stopped, or else killed, and reaped when released.
class RunningListener {
 public:
  RunningListener(const TempHome& home, std::string session)
      : home_(home), session_(std::move(session)), child_(Child::spawn(listen_command(home_, session_))) {}
  RunningListener(const RunningListener&) = delete;
  RunningListener& operator=(const RunningListener&) = delete;
  ~RunningListener() {
    try {
      run_to_end(vesk(home_, {"stop", session_}, Stdio::null, Stdio::null));
    } catch (...) {
      child_.kill();
    }
    child_.wait();
  }

  // Reads lines until one equals expected; the time it arrived, or nullopt
  // when it does not come in time.
  std::optional<Clock::time_point> line_arrives(const std::string& expected) {
    const auto deadline = Clock::now() + give_up_after;
    const int fd = child_.stdout_pipe()->get();
    for (;;) {
      for (auto end = buffered_.find('\n'); end != std::string::npos; end = buffered_.find('\n')) {
        const bool found = buffered_.compare(0, end, expected) == 0 && end == expected.size();
        buffered_.erase(0, end + 1);
        if (found) return Clock::now();
      }
      if (Clock::now() >= deadline) return std::nullopt;
      pollfd entry{fd, POLLIN, 0};
      if (::poll(&entry, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      buffered_.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  const TempHome& home_;
  std::string session_;
  Child child_;
  std::string buffered_;
};

// Waits, without sleeping, for info.json to be renamed into place in dir.
class InfoWatch {
 public:
  explicit InfoWatch(const std::string& dir) : fd_(::inotify_init1(IN_CLOEXEC)) {
    if (fd_ < 0 || ::inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO) < 0)
      throw std::runtime_error("cannot watch " + dir);
  }
  InfoWatch(const InfoWatch&) = delete;
  InfoWatch& operator=(const InfoWatch&) = delete;
  ~InfoWatch() { ::close(fd_); }

  std::optional<Clock::time_point> published() const {
    alignas(inotify_event) char buffer[4096];
    pollfd entry{fd_, POLLIN, 0};
    while (::poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(give_up_after).count())) > 0) {
      const ssize_t length = ::read(fd_, buffer, sizeof buffer);
      const auto now = Clock::now();
      for (ssize_t offset = 0; offset < length;) {
        inotify_event event{};
        std::memcpy(&event, buffer + offset, sizeof event);
        if (event.len > 0 && std::strcmp(buffer + offset + sizeof event, "info.json") == 0) return now;
        offset += static_cast<ssize_t>(sizeof event + event.len);
      }
    }
    return std::nullopt;
  }

 private:
  int fd_;
};

// A first listener creates the session, so that the next one can be watched
// from its start.
void create_session(const TempHome& home, const std::string& session) {
  const RunningListener creator(home, session);
  const std::string info = home.session_dir(session) + "/info.json";
  const auto deadline = Clock::now() + give_up_after;
  while (!std::filesystem::exists(info)) {
    if (Clock::now() >= deadline) throw std::runtime_error("the session was never created");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

double ms(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

void report(benchmark::State& state, const std::string& prefix, std::vector<double> samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double fraction) {
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(samples.size())))];
  };
  state.counters[prefix + "median_ms"] = at(0.5);
  state.counters[prefix + "p99_ms"] = at(0.99);
  state.counters[prefix + "max_ms"] = samples.back();
}

void BM_SendToListenerOutput(benchmark::State& state) {
  TempHome home;
  create_session(home, "bench");
  const InfoWatch watch(home.session_dir("bench"));
  RunningListener listener(home, "bench");
  // info.json is published once the listener watches its queue.
  if (!watch.published()) {
    state.SkipWithError("info.json never appeared");
    return;
  }
  std::vector<double> after_exit;
  std::vector<double> from_start;
  int index = 0;
  for (auto _ : state) {
    const std::string message = "bench-message-" + std::to_string(index++);
    const auto started = Clock::now();
    Child send = Child::spawn(vesk(home, {"send", "bench", "bencher"}, Stdio::pipe, Stdio::null));
    send.write_stdin(message + "\n");
    send.close_stdin();
    const auto status = send.wait_until(started + give_up_after);
    const auto exited = Clock::now();
    if (!status || !status->success()) {
      state.SkipWithError("vesk send failed");
      break;
    }
    const auto arrived = listener.line_arrives(message);
    if (!arrived) {
      state.SkipWithError("the message never reached the listener's output");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*arrived - exited).count());
    after_exit.push_back(ms(*arrived - exited));
    from_start.push_back(ms(*arrived - started));
  }
  report(state, "", after_exit);
  report(state, "from_send_start_", from_start);
}
BENCHMARK(BM_SendToListenerOutput)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ListenerStartToInfoJson(benchmark::State& state) {
  TempHome home;
  create_session(home, "bench");
  std::vector<double> samples;
  for (auto _ : state) {
    const InfoWatch watch(home.session_dir("bench"));
    const auto started = Clock::now();
    RunningListener listener(home, "bench");
    const auto published = watch.published();
    if (!published) {
      state.SkipWithError("info.json never appeared");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*published - started).count());
    samples.push_back(ms(*published - started));
  }
  report(state, "", samples);
}
BENCHMARK(BM_ListenerStartToInfoJson)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
