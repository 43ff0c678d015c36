#include "session_files.hpp"

#include <cstdlib>
#include <stdexcept>

#include "files.hpp"

namespace vesk_double {
namespace {

std::filesystem::path sessions_root(const std::filesystem::path& data_home) {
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

}  // namespace

std::filesystem::path data_home() {
  const char* value = std::getenv("NRV_HOME");
  if (value == nullptr || *value == '\0') throw std::runtime_error("NRV_HOME is not set");
  return value;
}

SessionFiles::SessionFiles(const std::filesystem::path& data_home, std::string_view session)
    : dir_(sessions_root(data_home) / checked(session)),
      info_(data_home / "tolvery" / session / "info.json") {}

std::optional<SessionFiles> SessionFiles::find_by_id(const std::filesystem::path& data_home,
                                                     std::string_view session_id) {
  std::error_code absent;
  for (const auto& entry : std::filesystem::directory_iterator(sessions_root(data_home), absent)) {
    SessionFiles files(data_home, entry.path().filename().string());
    if (read_file(files.session_id()) == session_id) return files;
  }
  return std::nullopt;
}

}  // namespace vesk_double
