/*
 * Puts together the message of a failed step and throws it as a Failure, passing on the location
 * it was given, so that the report points at the check and not in here.
 */
#include "runner/failure.hpp"

namespace shr::runner {

void fail(std::string_view step, std::source_location where) {
  throw Failure(std::string(step), where);
}

void fail(std::string_view step, const std::exception& error, std::source_location where) {
  std::string message(step);
  message += ": ";
  message += error.what();
  throw Failure(std::move(message), where);
}

void fail_with(const std::exception& error, std::source_location where) {
  throw Failure(std::string("unexpected error: ") + error.what(), where);
}

namespace detail {
void fail_equality(std::string_view step, std::string actual, std::string expected,
                   std::source_location where) {
  std::string message(step);
  // The two extra spaces before "actual" make both values start in the same column.
  message += "\n  actual: " + actual;
  message += "\nexpected: " + expected;
  throw Failure(std::move(message), where);
}
}  // namespace detail

}  // namespace shr::runner
