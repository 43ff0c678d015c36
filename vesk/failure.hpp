// The two ways a vesk command can fail, and how failures name what went wrong.
#pragma once

#include <cerrno>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vesk {

// A command line that vesk does not understand; reported with the usage text
// and exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command that could not do its work; reported as "vesk: <what>" with exit
// status 1. Failed system calls are thrown as std::system_error instead, whose
// what() is "<what was attempted>: <the system's description>".
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws std::system_error for the given errno, saying what was attempted.
[[noreturn]] void throw_system_error(const std::string& attempted, int error = errno);

// text in double quotes, with quotes, backslashes and control bytes escaped, so
// that a name taken from the command line shows unambiguously in a message.
std::string in_quotes(std::string_view text);

}  // namespace vesk
