/*
 * Sits between GoogleTest and a result printer: events are passed on to the wrapped printer
 * unchanged, apart from the end of an iteration, which stops here. The printer therefore sees
 * iterations start but not end, while the program's start and end still reach it.
 */
#include "runner/brief_repetitions.hpp"

#include <utility>

namespace shr::runner {

using ::testing::TestInfo;
using ::testing::TestPartResult;
using ::testing::TestSuite;
using ::testing::UnitTest;

// Takes ownership of the printer, which must not be null: the forwarding methods call it
// unchecked.
BriefRepetitionPrinter::BriefRepetitionPrinter(std::unique_ptr<::testing::TestEventListener> printer)
    : printer_(std::move(printer)) {}

void BriefRepetitionPrinter::OnTestProgramStart(const UnitTest& unit_test) {
  printer_->OnTestProgramStart(unit_test);
}
void BriefRepetitionPrinter::OnTestIterationStart(const UnitTest& unit_test, int iteration) {
  printer_->OnTestIterationStart(unit_test, iteration);
}
void BriefRepetitionPrinter::OnEnvironmentsSetUpStart(const UnitTest& unit_test) {
  printer_->OnEnvironmentsSetUpStart(unit_test);
}
void BriefRepetitionPrinter::OnEnvironmentsSetUpEnd(const UnitTest& unit_test) {
  printer_->OnEnvironmentsSetUpEnd(unit_test);
}
// TestEventListener gives this event an empty body, as it does OnTestDisabled and OnTestSuiteEnd,
// so an override left out would still compile and lose the event silently.
void BriefRepetitionPrinter::OnTestSuiteStart(const TestSuite& test_suite) {
  printer_->OnTestSuiteStart(test_suite);
}
void BriefRepetitionPrinter::OnTestStart(const TestInfo& test_info) { printer_->OnTestStart(test_info); }
void BriefRepetitionPrinter::OnTestDisabled(const TestInfo& test_info) {
  printer_->OnTestDisabled(test_info);
}
void BriefRepetitionPrinter::OnTestPartResult(const TestPartResult& result) {
  printer_->OnTestPartResult(result);
}
void BriefRepetitionPrinter::OnTestEnd(const TestInfo& test_info) { printer_->OnTestEnd(test_info); }
void BriefRepetitionPrinter::OnTestSuiteEnd(const TestSuite& test_suite) {
  printer_->OnTestSuiteEnd(test_suite);
}
void BriefRepetitionPrinter::OnEnvironmentsTearDownStart(const UnitTest& unit_test) {
  printer_->OnEnvironmentsTearDownStart(unit_test);
}
void BriefRepetitionPrinter::OnEnvironmentsTearDownEnd(const UnitTest& unit_test) {
  printer_->OnEnvironmentsTearDownEnd(unit_test);
}
// GoogleTest's printer writes its summary on this event, so forwarding it would print one per
// repetition.
void BriefRepetitionPrinter::OnTestIterationEnd(const UnitTest&, int) {}
void BriefRepetitionPrinter::OnTestProgramEnd(const UnitTest& unit_test) {
  printer_->OnTestProgramEnd(unit_test);
}

}  // namespace shr::runner
