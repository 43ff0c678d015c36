/*
 * Runs a check's function on a fresh thread while its output is captured, and turns an escaping
 * exception into a CheckFailure. The calling thread waits, then takes the captured text, so both
 * parts of the outcome are ready on return.
 */
#include "runner/check_thread.hpp"

#include <pthread.h>

#include <exception>
#include <system_error>
#include <thread>

#include "runner/failure.hpp"
#include "runner/output_capture.hpp"

namespace shr::runner {
namespace {

constexpr std::size_t kThreadNameBytes = 15;

std::optional<CheckFailure> run_catching(const CheckDescriptor& check) {
  const auto at_check = [&check](std::string message) {
    return CheckFailure{std::move(message), std::string(check.source_file),
                        static_cast<int>(check.start_line)};
  };
  // Exceptions have to be caught on this thread: one that left a std::thread's function would call
  // std::terminate.
  try {
    check.run();
    return std::nullopt;
  } catch (const Failure& failure) {
    return CheckFailure{failure.message(), failure.where().file_name(),
                        static_cast<int>(failure.where().line())};
  } catch (const std::exception& error) {
    return at_check(std::string("check raised an exception: ") + error.what());
  } catch (...) {
    return at_check("check raised an exception of unknown type");
  }
}

}  // namespace

std::string thread_name_for(std::string_view check_name) {
  return std::string(check_name.substr(0, kThreadNameBytes));
}

CheckOutcome run_on_check_thread(const CheckDescriptor& check) {
  CheckOutcome outcome;
  OutputCapture capture;
  try {
    std::thread thread([&check, &outcome] {
      pthread_setname_np(pthread_self(), thread_name_for(check.name).c_str());
      outcome.failure = run_catching(check);
    });
    // Must come before finish and the return: the thread writes outcome through a reference, and
    // the check may still print until it ends.
    thread.join();
  } catch (const std::system_error& error) {
    outcome.failure = CheckFailure{std::string("failed to start the check's thread: ") + error.what(),
                                   std::string(check.source_file),
                                   static_cast<int>(check.start_line)};
  }
  outcome.printed = capture.finish();
  return outcome;
}

}  // namespace shr::runner
