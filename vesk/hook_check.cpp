/*
 * Checks who is calling, then drains that session's queue to standard output. The id from the
 * environment is read first, then the one in the JSON payload, and only when they match is the
 * session looked up and its queue touched. Each refusal is thrown as a Failure and ends in
 * run_hook_check, which prints it and still returns 0.
 */
#include "hook_check.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>

#include "delivery.hpp"
#include "failure.hpp"
#include "fd_io.hpp"
#include "queue.hpp"
#include "session_info.hpp"

namespace vesk {
namespace {

inline constexpr std::size_t max_payload_bytes = 64 * 1024;

std::string id_from_environment() {
  const char* id = std::getenv("VESK_SESSION_ID");
  // A variable that is set but empty counts as not set.
  if (id == nullptr || *id == '\0') throw Failure("VESK_SESSION_ID is not set");
  return id;
}

// Enough of the payload to recognise it in a message.
std::string shown(const std::string& payload) {
  constexpr std::size_t shown_bytes = 200;
  if (payload.size() <= shown_bytes) return in_quotes(payload);
  // Cut before quoting, so no escape sequence is split; the quoted form can be longer than 200
  // characters, since a control byte takes four.
  return in_quotes(std::string_view(payload).substr(0, shown_bytes)) + "...";
}

std::string id_from_payload() {
  const auto payload = read_up_to(STDIN_FILENO, max_payload_bytes, "standard input");
  if (!payload) throw Failure("the payload is longer than " + std::to_string(max_payload_bytes) + " bytes");
  // With false as the third argument malformed input gives a discarded value instead of an
  // exception, so is_discarded must be asked before the value is used.
  const auto json = nlohmann::json::parse(*payload, nullptr, false);
  if (json.is_discarded()) throw Failure("the payload is not JSON: " + shown(*payload));
  if (!json.is_object()) throw Failure("the payload is not a JSON object: " + shown(*payload));
  const auto member = json.find("session_id");
  if (member == json.end() || !member->is_string())
    throw Failure("the payload has no string member session_id: " + shown(*payload));
  return member->get<std::string>();
}

void deliver_to_caller() {
  const std::string id = id_from_environment();
  const std::string claimed_id = id_from_payload();
  if (claimed_id != id)
    throw Failure("the payload's session_id " + in_quotes(claimed_id) + " differs from VESK_SESSION_ID " +
                  in_quotes(id));
  auto session = find_session_by_id(id);
  if (!session) throw Failure("no session has the id " + in_quotes(id));
  const MessageQueue queue(std::move(*session));
  // Must come before delivery: messages returned to pending by this call are then in the listing
  // deliver_pending makes, and go out in the same run.
  queue.recover_abandoned();
  if (deliver_pending(queue, STDOUT_FILENO) == OutputState::closed)
    throw Failure("standard output is closed; the remaining messages stay queued");
}

void report(const char* problem) { std::fprintf(stderr, "vesk hook-check: %s\n", problem); }

}  // namespace

int run_hook_check(const std::vector<std::string>& stray_arguments) {
  try {
    if (!stray_arguments.empty())
      throw Failure("hook-check takes no arguments, got " + in_quotes(stray_arguments.front()) +
                    "; nothing was delivered");
    // A caller that stops reading shows as EPIPE from write, not as a fatal
    // signal, so the message in hand goes back to the queue.
    ::signal(SIGPIPE, SIG_IGN);
    deliver_to_caller();
  } catch (const std::exception& error) {
    // Caught here because main would turn the exception into exit status 1.
    report(error.what());
  } catch (...) {
    report("unexpected failure");
  }
  return 0;
}

}  // namespace vesk
