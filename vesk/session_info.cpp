/*
 * Makes random session ids, stores one in a session's info.json, and finds a session again from
 * its id. The lookup has no index: it reads one info file after another in directory order and
 * stops at the first match.
 */
#include "session_info.hpp"

#include <dirent.h>
#include <sys/random.h>

#include <array>
#include <memory>
#include <nlohmann/json.hpp>

#include "atomic_file.hpp"
#include "failure.hpp"
#include "session_name.hpp"

namespace vesk {
namespace {

void fill_random(unsigned char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t n = ::getrandom(bytes, count, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_system_error("cannot read random bytes for a session id");
    }
    // getrandom may return fewer bytes than asked for, so the loop moves on and requests the rest.
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
}

std::optional<std::string> session_id_in(const std::string& info_path) {
  std::optional<std::string> text;
  try {
    text = read_file(info_path);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  if (!text) return std::nullopt;
  // With exceptions turned off, malformed text yields a discarded value, which fails the is_object
  // test below.
  const auto info = nlohmann::json::parse(*text, nullptr, false);
  if (!info.is_object()) return std::nullopt;
  const auto member = info.find("session_id");
  if (member == info.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

}  // namespace

std::string new_session_id() {
  static constexpr char hex[] = "0123456789abcdef";
  std::array<unsigned char, 16> bytes{};
  fill_random(bytes.data(), bytes.size());
  std::string id;
  for (unsigned char byte : bytes) {
    // High half first, so byte 0x0a becomes "0a"; keeping the leading zero holds the id at 32
    // digits.
    id += hex[byte >> 4];
    id += hex[byte & 0xf];
  }
  return id;
}

void publish_session_id(const SessionPaths& paths, const std::string& id) {
  const nlohmann::json info = {{"session_id", id}};
  write_file_atomically(paths.dir, "info.json", info.dump() + "\n");
}

std::optional<SessionPaths> find_session_by_id(std::string_view id) {
  const std::string root = sessions_root();
  std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(root.c_str()), ::closedir);
  if (!stream) {
    // No sessions root yet simply means that no session can match.
    if (errno == ENOENT) return std::nullopt;
    throw_system_error("cannot list " + root);
  }
  while (const dirent* entry = ::readdir(stream.get())) {
    const std::string_view name = entry->d_name;
    // Drops "." and "..", and keeps session_paths from throwing on an unusable name.
    if (session_name_problem(name)) continue;
    SessionPaths paths = session_paths(name);
    // An empty optional never equals a value, so a session without a readable id cannot match.
    if (session_id_in(paths.info) == id) return paths;
  }
  return std::nullopt;
}

}  // namespace vesk
