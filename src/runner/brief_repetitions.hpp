// A repeated run in GoogleTest's brief mode, kept brief: GoogleTest ends every
// repetition with its two summary lines ("[==========] 1 test from 1 test
// suite ran." and "[  PASSED  ] 1 test."), a thousand lines for 500
// repetitions before the tally that says the same. This printer shows what
// failed, as it fails, and leaves the counting to the tally line.
#pragma once

#include <gtest/gtest.h>

#include <memory>

namespace shr::runner {

// Hands every event to GoogleTest's own result printer except the end of a
// repetition, whose summary it drops.
class BriefRepetitionPrinter : public ::testing::TestEventListener {
 public:
  explicit BriefRepetitionPrinter(std::unique_ptr<::testing::TestEventListener> printer);

  void OnTestProgramStart(const ::testing::UnitTest& unit_test) override;
  void OnTestIterationStart(const ::testing::UnitTest& unit_test, int iteration) override;
  void OnEnvironmentsSetUpStart(const ::testing::UnitTest& unit_test) override;
  void OnEnvironmentsSetUpEnd(const ::testing::UnitTest& unit_test) override;
  void OnTestSuiteStart(const ::testing::TestSuite& test_suite) override;
  void OnTestStart(const ::testing::TestInfo& test_info) override;
  void OnTestDisabled(const ::testing::TestInfo& test_info) override;
  void OnTestPartResult(const ::testing::TestPartResult& result) override;
  void OnTestEnd(const ::testing::TestInfo& test_info) override;
  void OnTestSuiteEnd(const ::testing::TestSuite& test_suite) override;
  void OnEnvironmentsTearDownStart(const ::testing::UnitTest& unit_test) override;
  void OnEnvironmentsTearDownEnd(const ::testing::UnitTest& unit_test) override;
  void OnTestIterationEnd(const ::testing::UnitTest& unit_test, int iteration) override;
  void OnTestProgramEnd(const ::testing::UnitTest& unit_test) override;

 private:
  std::unique_ptr<::testing::TestEventListener> printer_;
};

}  // namespace shr::runner
