// Latency of the reference vesk, as the race check meets it:
//  - send to listener: from `vesk send` having exited to the message's line
//    arriving on the listener's standard output (and, for comparison, from
//    the start of `vesk send`, which adds the cost of starting a process);
//  - listener start to info.json: from spawning the listener to the rename
//    that publishes its info.json.
// Each reports its median, p99 and worst case as counters in seconds, the
// base unit, because the console prints counters with SI prefixes: 5.02u is
// 5.02 microseconds, 1.94m is 1.94 milliseconds. The Time column is the mean
// of the same samples, in milliseconds.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vesk/vesk_harness.hpp"

namespace {

using vesk_test::Clock;
using vesk_test::Listener;
using vesk_test::TempHome;
using vesk_test::Vesk;

constexpr auto give_up_after = std::chrono::seconds(10);

// Reads the listener's lines until one equals expected; the time it arrived,
// or nullopt when it does not come in time.
std::optional<Clock::time_point> line_arrives(Listener& listener, const std::string& expected) {
  while (const auto line = listener.next_line(give_up_after)) {
    if (*line == expected) return Clock::now();
  }
  return std::nullopt;
}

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

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

void report(benchmark::State& state, const std::string& prefix, std::vector<double> samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double fraction) {
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(samples.size())))];
  };
  state.counters[prefix + "median_s"] = at(0.5);
  state.counters[prefix + "p99_s"] = at(0.99);
  state.counters[prefix + "max_s"] = samples.back();
}

void BM_SendToListenerOutput(benchmark::State& state) {
  TempHome home;
  const Vesk vesk(home);
  vesk.create_session("bench");
  const InfoWatch watch(home.session_dir("bench"));
  Listener listener = vesk.listen("bench");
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
    const bool sent = vesk.send("bench", message, "bencher").status.success();
    const auto exited = Clock::now();
    if (!sent) {
      state.SkipWithError("vesk send failed");
      break;
    }
    const auto arrived = line_arrives(listener, message);
    if (!arrived) {
      state.SkipWithError("the message never reached the listener's output");
      break;
    }
    state.SetIterationTime(seconds(*arrived - exited));
    after_exit.push_back(seconds(*arrived - exited));
    from_start.push_back(seconds(*arrived - started));
  }
  report(state, "", after_exit);
  report(state, "from_send_start_", from_start);
}
BENCHMARK(BM_SendToListenerOutput)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ListenerStartToInfoJson(benchmark::State& state) {
  TempHome home;
  const Vesk vesk(home);
  vesk.create_session("bench");
  std::vector<double> samples;
  for (auto _ : state) {
    const InfoWatch watch(home.session_dir("bench"));
    const auto started = Clock::now();
    const Listener listener = vesk.listen("bench");
    const auto published = watch.published();
    if (!published) {
      state.SkipWithError("info.json never appeared");
      break;
    }
    state.SetIterationTime(seconds(*published - started));
    samples.push_back(seconds(*published - started));
  }
  report(state, "", samples);
}
BENCHMARK(BM_ListenerStartToInfoJson)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
