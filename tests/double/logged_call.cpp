#include "double/logged_call.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace vesk_double::testing {
namespace {

template <typename T>
std::optional<T> optional_member(const nlohmann::json& record, const char* key) {
  // An absent key and an explicit null both read as nullopt; a value of the wrong type still
  // throws from get.
  const auto found = record.find(key);
  if (found == record.end() || found->is_null()) return std::nullopt;
  return found->get<T>();
}

std::string unhex(const std::string& text) {
  if (text.size() % 2 != 0) throw std::invalid_argument("odd hex length: " + text);
  std::string bytes;
  // Two digits make one byte: "0aff" gives 0x0A and then 0xFF.
  for (std::size_t i = 0; i < text.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

LoggedCall parse(const std::string& line) {
  const nlohmann::json record = nlohmann::json::parse(line);
  LoggedCall call;
  call.pid = record.at("pid").get<pid_t>();
  call.ppid = record.value("ppid", pid_t{0});
  call.args = record.value("args", std::vector<std::string>{});
  call.home = optional_member<std::string>(record, "HOME");
  call.userprofile = optional_member<std::string>(record, "USERPROFILE");
  call.nrv_home = optional_member<std::string>(record, "NRV_HOME");
  call.session_id = optional_member<std::string>(record, "VESK_SESSION_ID");
  if (const auto hex = optional_member<std::string>(record, "stdin_hex")) call.stdin_bytes = unhex(*hex);
  call.orphan_of = optional_member<pid_t>(record, "orphan_of");
  call.start_ticks = optional_member<unsigned long long>(record, "start_ticks");
  call.deliver_both = optional_member<bool>(record, "deliver_both");
  call.made_session_id = optional_member<std::string>(record, "made_session_id");
  call.pulse = optional_member<unsigned long long>(record, "pulse");
  call.delivered = optional_member<bool>(record, "delivered");
  call.monotonic_ns = optional_member<long long>(record, "monotonic_ns");
  return call;
}

}  // namespace

std::vector<LoggedCall> read_call_log(const std::filesystem::path& path) {
  std::vector<LoggedCall> calls;
  std::ifstream log(path);
  for (std::string line; std::getline(log, line);) calls.push_back(parse(line));
  return calls;
}

std::vector<LoggedCall> calls_of(const std::vector<LoggedCall>& calls, const std::string& command) {
  std::vector<LoggedCall> matching;
  for (const LoggedCall& call : calls) {
    if (call.command() == command) matching.push_back(call);
  }
  return matching;
}

std::optional<LoggedCall> wait_for_call(const std::filesystem::path& log, const std::string& command,
                                        std::chrono::steady_clock::time_point deadline) {
  // The deadline is tested before the log is read, so one that has already passed gives nullopt
  // even if the call is there.
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      const auto calls = calls_of(read_call_log(log), command);
      if (!calls.empty()) return calls.front();
    } catch (const std::exception&) {
      // A line the double is still appending; read again.
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

}  // namespace vesk_double::testing
