#include "runner/repetition.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "runner/brief_repetitions.hpp"

namespace shr::runner {
namespace {

class RepetitionWatch : public ::testing::EmptyTestEventListener {
 public:
  RepetitionWatch(bool stop_at_first_failure, int planned)
      : stop_at_first_failure_(stop_at_first_failure), planned_(planned) {}

  void OnTestIterationEnd(const ::testing::UnitTest& unit_test, int iteration) override {
    ++tally_.run;
    if (!unit_test.Failed()) return;
    ++tally_.failed;
    if (stop_at_first_failure_ && (planned_ < 0 || iteration + 1 < planned_)) {
      tally_.stopped = true;
      // GoogleTest has no way to end its repetitions early; it takes this
      // exception, when raised by a listener, as the end of the run with a
      // failure it need not report again.
      throw ::testing::AssertionException(
          ::testing::TestPartResult(::testing::TestPartResult::kFatalFailure, nullptr, -1,
                                    "stopped after the first failing repetition"));
    }
  }

  const RepetitionTally& tally() const { return tally_; }

 private:
  bool stop_at_first_failure_;
  int planned_;
  RepetitionTally tally_;
};

// Keeps a listener installed for as long as it lives, ahead of GoogleTest's
// report printer and report file writer. Listeners hear that a repetition
// ended in reverse order, so this one hears it after they wrote it out.
class InstalledFirst {
 public:
  // `brief_repetitions`: the report printer leaves out each repetition's summary.
  InstalledFirst(::testing::TestEventListener& listener, bool brief_repetitions)
      : listener_(listener) {
    ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
    ::testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer());
    if (printer != nullptr && brief_repetitions) {
      printer = new BriefRepetitionPrinter(std::unique_ptr<::testing::TestEventListener>(printer));
    }
    ::testing::TestEventListener* report = listeners.Release(listeners.default_xml_generator());
    listeners.Append(&listener_);
    if (printer != nullptr) listeners.Append(printer);
    if (report != nullptr) listeners.Append(report);
  }
  InstalledFirst(const InstalledFirst&) = delete;
  InstalledFirst& operator=(const InstalledFirst&) = delete;
  // Takes the listener back, so that GoogleTest never deletes what it does not own.
  ~InstalledFirst() { ::testing::UnitTest::GetInstance()->listeners().Release(&listener_); }

 private:
  ::testing::TestEventListener& listener_;
};

}  // namespace

std::string tally_line(const RepetitionTally& tally, int planned) {
  if (!tally.stopped) {
    return "repeat: " + std::to_string(tally.run) +
           (tally.run == 1 ? " repetition, " : " repetitions, ") + std::to_string(tally.failed) +
           " failed";
  }
  std::string line = "repeat: stopped at repetition " + std::to_string(tally.run);
  if (planned > 0) line += " of " + std::to_string(planned);
  return line + " after its failure; " + std::to_string(tally.failed) + " failed";
}

bool take_stop_at_first_failure() {
  const bool stop = GTEST_FLAG_GET(fail_fast) || GTEST_FLAG_GET(break_on_failure) ||
                    GTEST_FLAG_GET(throw_on_failure);
  GTEST_FLAG_SET(fail_fast, stop);
  GTEST_FLAG_SET(break_on_failure, false);
  GTEST_FLAG_SET(throw_on_failure, false);
  // A check's exception never reaches GoogleTest (its thread catches it); the
  // stop's must, or it would end the program.
  GTEST_FLAG_SET(catch_exceptions, true);
  return stop;
}

RepeatedRun run_repetitions(bool stop_at_first_failure) {
  const int planned = GTEST_FLAG_GET(repeat);
  RepetitionWatch watch(stop_at_first_failure, planned);
  const InstalledFirst installed(watch, GTEST_FLAG_GET(brief) && planned != 1);
  const bool passed = RUN_ALL_TESTS() == 0;
  return RepeatedRun{.passed = passed, .tally = watch.tally()};
}

}  // namespace shr::runner
