#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/pipe_pair.hpp"
#include "process/child.hpp"
#include "runner/failure.hpp"
#include "toolkit/stream_buffer.hpp"
#include "toolkit/stream_collector.hpp"
#include "common/tail_collector.hpp"

namespace shr::toolkit {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr auto kBound = 60s;  // only a broken collector gets near it

// The buffer's text, which these tests keep within the bounds: whole.
std::string text_of(const StreamBuffer& buffer) {
  const StreamBuffer::Snapshot snapshot = stream_snapshot(buffer);
  if (!snapshot.text.whole()) throw std::runtime_error("the buffer left bytes out");
  return snapshot.text.head;
}

// Feeds bytes through a pipe to a collector and closes the write end.
std::string collect(const std::string& bytes) {
  auto buffer = std::make_shared<StreamBuffer>();
  auto pipe = testing::make_pipe();
  CollectorHandle collector = start_stream_collector(buffer, std::move(pipe.read));
  process::write_all(pipe.write.get(), bytes);
  pipe.write.reset();
  if (!collector.join_until(Clock::now() + kBound)) throw std::runtime_error("collector hung");
  return text_of(*buffer);
}

// Polls the buffer until `expected` shows, within the bound.
bool shows_within_bound(const StreamBuffer& buffer, const std::string& expected) {
  const auto deadline = Clock::now() + kBound;
  while (Clock::now() < deadline) {
    if (text_of(buffer) == expected) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST(StreamCollector, LineTable) {
  struct Case {
    std::string name;
    std::string output;
    std::string buffer;
  };
  // A line ends at LF and loses at most one CR before it, and a missing last LF is added. So
  // "x\r\r\n" and the unterminated "x\r" both end up as "x\r\n". In E2 82 FF the first two bytes
  // begin a three-byte character that FF cuts short: they give one U+FFFD together, and FF gives
  // another.
  const std::vector<Case> cases = {
      {"CR LF ends a line", "a\r\nb\n", "a\nb\n"},
      {"last line without LF is kept", "a\nb", "a\nb\n"},
      {"empty line", "\n", "\n"},
      {"CR LF alone", "\r\n", "\n"},
      {"only one CR goes with the LF", "x\r\r\n", "x\r\n"},
      {"CR at the very end stays", "x\r", "x\r\n"},
      {"CR inside a line stays", "a\rb\n", "a\rb\n"},
      {"nothing written", "", ""},
      {"invalid UTF-8 is decoded and reading goes on", "one\ntw\xFFo\nthree\n", "one\ntw\uFFFDo\nthree\n"},
      {"Latin-1 before the token", "caf\xE9\nTOKEN\n", "caf\uFFFD\nTOKEN\n"},
      {"one U+FFFD per maximal ill-formed subsequence", "\xE2\x82\xFFx\n", "\uFFFD\uFFFDx\n"},
      {"a CR LF after invalid bytes still ends the line", "\xFF bad\r\n", "\uFFFD bad\n"},
      {"invalid UTF-8 in the last, unterminated line", "one\n\xC3", "one\n\uFFFD\n"},
      {"valid multi-byte text", "caf\xC3\xA9\n\xE4\xB8\xAD\n", "caf\xC3\xA9\n\xE4\xB8\xAD\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(collect(c.output), c.buffer);
  }
}

TEST(StreamCollector, LongLinesSpanBufferFillsWhole) {
  // A two-byte character split across the first 8 KiB read must not be
  // judged invalid.
  const std::string first = std::string(8191, 'a') + "\xC3\xA9" + std::string(4000, 'b');
  const std::string second(12000, 'c');
  EXPECT_EQ(collect(first + "\n" + second + "\r\n"), first + "\n" + second + "\n");
}

// The pipe stays open past a line that is not UTF-8: a listener that goes on
// writing must not meet a closed pipe.
TEST(StreamCollector, AnInvalidLineLeavesThePipeOpen) {
  auto buffer = std::make_shared<StreamBuffer>();
  auto pipe = testing::make_pipe();
  CollectorHandle collector = start_stream_collector(buffer, std::move(pipe.read));
  process::write_all(pipe.write.get(), "kept\n\xFF\n");
  ASSERT_TRUE(shows_within_bound(*buffer, "kept\n\uFFFD\n"));
  EXPECT_NO_THROW(process::write_all(pipe.write.get(), "later\n"));
  pipe.write.reset();
  ASSERT_TRUE(collector.join_until(Clock::now() + kBound)) << "collector did not stop";
  EXPECT_EQ(text_of(*buffer), "kept\n\uFFFD\nlater\n");
  EXPECT_EQ(buffer.use_count(), 1) << "the collector kept its share";
}

TEST(StreamCollector, SnapshotsHoldWholeLinesOnly) {
  auto buffer = std::make_shared<StreamBuffer>();
  auto pipe = testing::make_pipe();
  CollectorHandle collector = start_stream_collector(buffer, std::move(pipe.read));
  EXPECT_EQ(text_of(*buffer), "");

  process::write_all(pipe.write.get(), "first\npart");
  ASSERT_TRUE(shows_within_bound(*buffer, "first\n"));
  EXPECT_EQ(text_of(*buffer), "first\n");  // "part" waits for its end
  process::write_all(pipe.write.get(), "ial");
  pipe.write.reset();
  ASSERT_TRUE(collector.join_until(Clock::now() + kBound));
  EXPECT_EQ(text_of(*buffer), "first\npartial\n");
}

TEST(StreamCollector, SnapshotsWhileLinesArriveGrowByWholeEntries) {
  auto buffer = std::make_shared<StreamBuffer>();
  auto pipe = testing::make_pipe();
  CollectorHandle collector = start_stream_collector(buffer, std::move(pipe.read));
  std::string written;
  std::string previous;
  for (int i = 0; i < 3000; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    process::write_all(pipe.write.get(), line);
    written += line;
    if (i % 7 != 0) continue;
    const std::string now = text_of(*buffer);
    ASSERT_TRUE(now.empty() || now.back() == '\n') << "a snapshot cut an entry";
    ASSERT_EQ(now.compare(0, previous.size(), previous), 0) << "a snapshot lost earlier text";
    ASSERT_EQ(written.compare(0, now.size(), now), 0) << "entries out of order";
    previous = now;
  }
  pipe.write.reset();
  ASSERT_TRUE(collector.join_until(Clock::now() + kBound));
  EXPECT_EQ(text_of(*buffer), written);
}

// Releasing the handle of a running collector neither blocks nor crashes; the
// detached collector ends by itself once the stream does, releasing its share.
TEST(StreamCollector, AReleasedHandleLeavesTheCollectorRunningDetached) {
  auto buffer = std::make_shared<StreamBuffer>();
  auto pipe = testing::make_pipe();
  { CollectorHandle collector = start_stream_collector(buffer, std::move(pipe.read)); }
  process::write_all(pipe.write.get(), "after release\n");
  pipe.write.reset();
  const auto deadline = Clock::now() + kBound;
  while (buffer.use_count() > 1 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(buffer.use_count(), 1);
  EXPECT_EQ(text_of(*buffer), "after release\n");
}

TEST(StreamCollector, JoinUntilGivesUpWhileTheStreamIsOpen) {
  auto buffer = std::make_shared<StreamBuffer>();
  auto pipe = testing::make_pipe();
  CollectorHandle collector = start_stream_collector(buffer, std::move(pipe.read));
  // The open write end keeps the collector waiting for input, so the join must time out. It must
  // also leave the handle fit for the second join below.
  EXPECT_FALSE(collector.join_until(Clock::now() + 10ms));
  pipe.write.reset();
  EXPECT_TRUE(collector.join_until(Clock::now() + kBound));
  EXPECT_NO_THROW(collector.join());  // already joined: nothing left to wait for
}

void poison(const StreamBuffer& buffer) {
  try {
    buffer.inspect([](const common::BoundedCapture&) { throw std::runtime_error("holder failed"); });
  } catch (const std::runtime_error&) {
  }
}

TEST(StreamBuffer, APoisonedLockFailsTheSnapshotGenerically) {
  StreamBuffer buffer;
  buffer.append("line");
  EXPECT_EQ(text_of(buffer), "line\n");
  poison(buffer);
  try {
    stream_snapshot(buffer);
    ADD_FAILURE() << "snapshot of a poisoned buffer";
  } catch (const runner::Failure& failure) {
    EXPECT_EQ(failure.message(),
              "unexpected error: lock poisoned: a thread failed while it held the lock");
  }
  EXPECT_THROW(buffer.append("more"), common::PoisonedError);
}

TEST(StreamBuffer, ACollectorMeetingAPoisonedLockStopsAndClosesThePipe) {
  auto buffer = std::make_shared<StreamBuffer>();
  poison(*buffer);
  auto pipe = testing::make_pipe();
  CollectorHandle collector = start_stream_collector(buffer, std::move(pipe.read));
  process::write_all(pipe.write.get(), "line\n");
  // The write end is still open, so this join succeeds only if the collector stopped because of
  // the lock and not at the end of input.
  ASSERT_TRUE(collector.join_until(Clock::now() + kBound));
  // A pipe that still had a reader would take these few bytes, so the error shows that the read
  // end is closed.
  EXPECT_THROW(process::write_all(pipe.write.get(), "more\n"), process::ProcessError);
}

TEST(PoisonableMutex, OnlyAHolderReleasedByUnwindingPoisonsIt) {
  common::PoisonableMutex mutex;
  { auto guard = mutex.lock(); }
  EXPECT_NO_THROW({ auto guard = mutex.lock(); });

  // A guard taken and released normally inside a destructor that runs during
  // unwinding is no failure of its holder.
  struct LocksOnTheWayOut {
    common::PoisonableMutex& mutex;
    ~LocksOnTheWayOut() { auto guard = mutex.lock(); }
  };
  try {
    // Its destructor takes the lock while the exception is already in flight. Poisoning whenever
    // some exception is active would be wrong here; what counts is whether one began during the
    // guard's own life.
    LocksOnTheWayOut locker{mutex};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  EXPECT_NO_THROW({ auto guard = mutex.lock(); });

  try {
    // Here the exception starts while the guard is held, so its release is part of the unwinding
    // and must poison the mutex.
    auto guard = mutex.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_THROW({ auto guard = mutex.lock(); }, common::PoisonedError);
  EXPECT_THROW({ auto guard = mutex.lock(); }, common::PoisonedError);  // and stays so
}

TEST(TailCollector, KeepsTheLastBytes) {
  struct Case {
    std::size_t written;
    std::size_t keep;
  };
  // With 100,000 bytes written and 100 kept, the expected tail starts at offset 99,900. With 50
  // written, min gives 50 and the whole text stays. With nothing kept, the offset equals the size,
  // where substr returns an empty string and does not throw.
  for (const Case c : {Case{100'000, 100}, Case{50, 100}, Case{100, 100}, Case{10, 0}}) {
    SCOPED_TRACE(std::to_string(c.written) + " written, " + std::to_string(c.keep) + " kept");
    std::string bytes;
    // The running alphabet exposes a tail that is shifted by 1 to 25 places, which a single
    // repeated letter would hide.
    for (std::size_t i = 0; i < c.written; ++i) bytes += static_cast<char>('a' + i % 26);
    auto pipe = testing::make_pipe();
    common::TailCollector tail = common::start_tail_collector(std::move(pipe.read), c.keep);
    process::write_all(pipe.write.get(), bytes);
    pipe.write.reset();
    ASSERT_TRUE(tail.join_until(Clock::now() + kBound));
    EXPECT_EQ(tail.tail(), bytes.substr(bytes.size() - std::min(c.keep, bytes.size())));
  }
}

TEST(TailCollector, ReadableWhileRunningAndDetachedWhenReleased) {
  auto pipe = testing::make_pipe();
  {
    common::TailCollector tail = common::start_tail_collector(std::move(pipe.read), 8);
    // Ten bytes against a limit of eight: 0 and 1 must drop out while the pipe is still open.
    process::write_all(pipe.write.get(), "0123456789");
    const auto deadline = Clock::now() + kBound;
    while (tail.tail() != "23456789" && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(tail.tail(), "23456789");
    // The timeout confirms that the reader is still running, so the end of this block releases the
    // handle of a live collector.
    EXPECT_FALSE(tail.join_until(Clock::now() + 10ms));
  }
  pipe.write.reset();  // lets the detached drain end
}

}  // namespace
}  // namespace shr::toolkit
