/*
 * Builds a JSON record of the calling process and appends it to the script's log as one line.
 */
#include "call_log.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "files.hpp"

namespace vesk_double {
namespace {

// Null marks an unset variable, while one set to nothing stays an empty string.
nlohmann::json variable_or_null(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return nullptr;
  return value;
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char byte : bytes) {
    // Plain char may be signed, and a negative value would index outside the digits. Byte 0xe9
    // becomes 14 and 9, so "e9".
    const auto value = static_cast<unsigned char>(byte);
    text += kDigits[value >> 4];
    text += kDigits[value & 0xf];
  }
  return text;
}

}  // namespace

// The pids are read here, so a process that forks must build the record after the fork to describe
// the child. Input that was read but empty gives "", not null.
nlohmann::json call_record(const std::vector<std::string_view>& args,
                           std::optional<std::string_view> stdin_bytes) {
  nlohmann::json record;
  record["pid"] = ::getpid();
  record["ppid"] = ::getppid();
  record["args"] = args;
  record["HOME"] = variable_or_null("HOME");
  record["USERPROFILE"] = variable_or_null("USERPROFILE");
  record["NRV_HOME"] = variable_or_null("NRV_HOME");
  record["VESK_SESSION_ID"] = variable_or_null("VESK_SESSION_ID");
  record["stdin_hex"] = stdin_bytes ? nlohmann::json(hex(*stdin_bytes)) : nlohmann::json(nullptr);
  return record;
}

void log_record(const Script& script, const nlohmann::json& record) {
  if (!script.log_path) return;
  // Replacing invalid UTF-8 keeps a strange argument from losing the line.
  append_line(*script.log_path, record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace vesk_double
