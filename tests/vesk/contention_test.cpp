// Exactly-once delivery while a listener and several hook-checks compete for
// every message that two senders queue.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "vesk_harness.hpp"

namespace vesk_test {
namespace {

constexpr int hook_check_loops = 3;
constexpr int senders = 2;
// A short rest between two hook-checks of one loop leaves the two cores to the
// senders too; three loops still run one hook-check every few milliseconds.
constexpr auto hook_check_rest = std::chrono::milliseconds(10);

// Under AddressSanitizer the leak check at a process's exit costs more than
// the rest of a send's or a hook-check's run, and this test runs thousands of
// them. Every tenth send and every tenth run of each hook-check loop keep the
// check, as do the listener and the last hook-check, so each path a contended
// command can take (queued, delivered, lost the claim, nothing queued) is
// still checked for leaks many times over; the others skip it. A build
// without the sanitizer ignores the variable.
constexpr int leak_checked_every = 10;

Env leak_check_environment(int run) {
  if (run % leak_checked_every == 0) return {};
  const char* inherited = std::getenv("ASAN_OPTIONS");
  std::string options = inherited != nullptr ? inherited : "";
  if (!options.empty()) options += ':';
  return {{"ASAN_OPTIONS", options + "detect_leaks=0"}};
}

// Sanitizer builds start each process far more slowly; they may ask for less.
int message_count() {
  if (const char* count = std::getenv("VESK_CONTENTION_MESSAGES")) return std::atoi(count);
  return VESK_CONTENTION_MESSAGES;
}

std::string body(int sender, int index) { return "msg-" + std::to_string(sender) + "-" + std::to_string(index); }

class Outputs {
 public:
  void add(const std::string& text) {
    const std::lock_guard lock(mutex_);
    text_ += text;
  }
  std::string text() const {
    const std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

TEST(Contention, EveryMessageIsDeliveredExactlyOnce) {
  const int count = message_count();
  ASSERT_GT(count, 0);
  TempHome home;
  const Vesk vesk(home);
  Listener listener = vesk.listen("race");
  const std::string id = vesk.session_id("race");

  std::string stream;
  std::thread collector([&] { stream = listener.rest_of_output(); });

  std::atomic<bool> sending{true};
  std::atomic<int> failures{0};
  std::atomic<int> hook_check_runs{0};
  Outputs hook_output;
  std::vector<std::thread> hook_checks;
  for (int loop = 0; loop < hook_check_loops; ++loop) {
    hook_checks.emplace_back([&] {
      for (int run_index = 0; sending; ++run_index) {
        const Outcome run = vesk.hook_check(id, leak_check_environment(run_index));
        if (run.status.code != 0) ++failures;
        hook_output.add(run.out);
        ++hook_check_runs;
        std::this_thread::sleep_for(hook_check_rest);
      }
    });
  }
  std::vector<std::thread> sends;
  for (int sender = 0; sender < senders; ++sender) {
    sends.emplace_back([&, sender] {
      for (int index = sender; index < count; index += senders) {
        const Outcome sent = vesk.send("race", body(sender, index), "tester", leak_check_environment(index / senders));
        if (sent.status.code != 0) ++failures;
      }
    });
  }
  for (auto& thread : sends) thread.join();
  sending = false;
  for (auto& thread : hook_checks) thread.join();
  const Outcome stop = vesk.stop("race");
  const auto status = listener.wait_for_exit();
  collector.join();
  // What the listener had not reached when it stopped is still queued.
  const Outcome last = vesk.hook_check(id);

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(stop.status.code, 0) << stop.err;
  EXPECT_EQ(status.code, 0);
  std::map<std::string, int> seen;
  std::size_t by_hook_check = 0;
  for (const auto& line : lines_of(stream)) ++seen[line];
  for (const auto& line : lines_of(hook_output.text() + last.out)) {
    ++seen[line];
    ++by_hook_check;
  }
  int lost = 0;
  for (int index = 0; index < count; ++index) {
    const std::string expected = body(index % senders, index);
    const auto found = seen.find(expected);
    if (found == seen.end()) {
      ++lost;
      continue;
    }
    EXPECT_EQ(found->second, 1) << expected << " was delivered more than once";
    seen.erase(found);
  }
  EXPECT_EQ(lost, 0) << "messages never delivered";
  EXPECT_TRUE(seen.empty()) << "lines that were never sent, e.g. " << (seen.empty() ? "" : seen.begin()->first);
  // Which path wins is the machine's business, so it is shown, not asserted.
  std::printf("%d hook-checks delivered %zu of %d messages; the listener the rest\n", hook_check_runs.load(),
              by_hook_check, count);
}

}  // namespace
}  // namespace vesk_test
