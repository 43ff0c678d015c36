#include "session_files.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "files.hpp"

namespace vesk_double {
namespace {

std::filesystem::path sessions_root(const std::filesystem::path& data_home) {
  // A mailbox kept elsewhere than NRV_HOME, as a target with a fixed path
  // or a server of its own keeps it: out of a soak's sight.
  if (const char* elsewhere = std::getenv("VESK_DOUBLE_MAILBOX_DIR"); elsewhere != nullptr && *elsewhere != '\0') {
    return elsewhere;
  }
  return data_home / "double";
}

// A session name is one path component, or it could reach out of the data home.
std::string_view checked(std::string_view session) {
  if (session.empty() || session.find('/') != std::string_view::npos || session == "." ||
      session == "..") {
    throw std::invalid_argument("not a session name: '" + std::string(session) + "'");
  }
  return session;
}

// Whether the process has ended: gone, or a zombie its parent has not reaped.
bool has_exited(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The name in parentheses may itself hold a ')', so the last one counts: in "12 (a) b) Z 1" the
  // text compared is ") Z".
  const auto after_name = line.rfind(')');
  return after_name == std::string::npos || line.compare(after_name, 3, ") Z") == 0 ||
         line.compare(after_name, 3, ") X") == 0;
}

}  // namespace

std::filesystem::path data_home() {
  const char* value = std::getenv("NRV_HOME");
  if (value == nullptr || *value == '\0') throw std::runtime_error("NRV_HOME is not set");
  return value;
}

// dir_ is declared before info_ and so initialised first; a bad name throws there, before the
// second path is built.
SessionFiles::SessionFiles(const std::filesystem::path& data_home, std::string_view session)
    : dir_(sessions_root(data_home) / checked(session)),
      info_(data_home / "tolvery" / session / "info.json") {}

bool SessionFiles::listener_has_exited() const {
  const auto pid = read_file(listener_pid());
  // Any one sign is enough, so a listener that has not yet written its pid counts as exited too.
  return !std::filesystem::exists(alive()) || !pid || has_exited(*pid);
}

std::optional<SessionFiles> SessionFiles::find_by_id(const std::filesystem::path& data_home,
                                                     std::string_view session_id) {
  std::error_code absent;
  // With the error code, a root that does not exist yet yields no entries instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(sessions_root(data_home), absent)) {
    SessionFiles files(data_home, entry.path().filename().string());
    if (read_file(files.session_id()) == session_id) return files;
  }
  return std::nullopt;
}

}  // namespace vesk_double
