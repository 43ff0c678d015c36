// How a check fails: by raising a Failure, which carries its message and the
// place in the check's source where it was raised. The runner reports it there.
#pragma once

#include <exception>
#include <source_location>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace shr::runner {

class Failure : public std::exception {
 public:
  Failure(std::string message, std::source_location where)
      : message_(std::move(message)), where_(where) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::string message_;
  std::source_location where_;
};

// A step that has its own text and found a value absent: the text alone.
[[noreturn]] void fail(std::string_view step,
                       std::source_location where = std::source_location::current());

// A step that has its own text and met an error: "<step>: <error's description>".
[[noreturn]] void fail(std::string_view step, const std::exception& error,
                       std::source_location where = std::source_location::current());

// A step without a text of its own: the error's description, generically.
[[noreturn]] void fail_with(const std::exception& error,
                            std::source_location where = std::source_location::current());

namespace detail {
template <typename T>
std::string show(const T& value) {
  std::ostringstream out;
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    out << '"' << std::string_view(value) << '"';
  } else {
    out << value;
  }
  return out.str();
}
[[noreturn]] void fail_equality(std::string_view step, std::string actual, std::string expected,
                                std::source_location where);
}  // namespace detail

// An equality expectation: fails with the step's text and both values.
template <typename A, typename E>
void expect_eq(const A& actual, const E& expected, std::string_view step,
               std::source_location where = std::source_location::current()) {
  if (!(actual == expected)) {
    detail::fail_equality(step, detail::show(actual), detail::show(expected), where);
  }
}

// Runs an operation that reports errors by throwing; an error (other than a
// Failure, which passes through) fails the check as "<step>: <description>".
template <typename F>
decltype(auto) or_fail(std::string_view step, F&& operation,
                       std::source_location where = std::source_location::current()) {
  try {
    return std::forward<F>(operation)();
  } catch (const Failure&) {
    throw;
  } catch (const std::exception& error) {
    fail(step, error, where);
  }
}

// As or_fail, for a step without a text of its own: the generic failure.
template <typename F>
decltype(auto) or_fail_generic(F&& operation,
                               std::source_location where = std::source_location::current()) {
  try {
    return std::forward<F>(operation)();
  } catch (const Failure&) {
    throw;
  } catch (const std::exception& error) {
    fail_with(error, where);
  }
}

}  // namespace shr::runner
