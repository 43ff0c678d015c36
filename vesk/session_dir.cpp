/*
 * Turns a session name into its paths, then checks that the session's directories exist or creates
 * them. open_session and create_session both start from session_paths, which rejects a bad name
 * before any path is built from it. nrv_home reads the environment on each call, so nothing is
 * cached here.
 */
#include "session_dir.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "failure.hpp"
#include "session_name.hpp"

namespace vesk {
namespace {

// mkdir that leaves an existing directory alone. A directory it creates gets
// 0700 explicitly, since mkdir's mode is filtered through the umask.
void make_private_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) {
    if (::chmod(path.c_str(), 0700) != 0) throw_system_error("cannot set the mode of " + path);
    return;
  }
  // Saved at once, because building the message below may allocate and change errno.
  const int error = errno;
  if (error != EEXIST) throw_system_error("cannot create directory " + path, error);
  // EEXIST is also what mkdir reports for a plain file. is_directory follows symbolic links, so a
  // link to a directory is accepted.
  if (!is_directory(path)) throw Failure(path + " exists and is not a directory");
}

}  // namespace

std::string nrv_home() {
  const char* home = std::getenv("NRV_HOME");
  if (home == nullptr || *home == '\0')
    throw Failure("NRV_HOME is not set; it names the directory where vesk keeps its sessions");
  return home;
}

std::string sessions_root() { return nrv_home() + "/tolvery"; }

SessionPaths session_paths(std::string_view name) {
  require_session_name(name);
  SessionPaths paths;
  paths.name = name;
  paths.dir = sessions_root() + "/" + paths.name;
  paths.pending = paths.dir + "/pending";
  paths.claimed = paths.dir + "/claimed";
  paths.info = paths.dir + "/info.json";
  paths.lock = paths.dir + "/listener.lock";
  return paths;
}

std::string SessionPaths::stop_request_name(pid_t listener) const {
  return "stop." + std::to_string(listener);
}

std::string SessionPaths::stop_request(pid_t listener) const {
  return dir + "/" + stop_request_name(listener);
}

SessionPaths open_session(std::string_view name) {
  SessionPaths paths = session_paths(name);
  // The two queue directories alone decide that a session exists; info.json and listener.lock are
  // not required.
  if (!is_directory(paths.pending) || !is_directory(paths.claimed))
    throw Failure("no session named " + in_quotes(name) + " in " + sessions_root() +
                  " (a listener started with --setup creates it)");
  return paths;
}

SessionPaths create_session(std::string_view name) {
  SessionPaths paths = session_paths(name);
  // Parents come first, since mkdir makes one level at a time. The parent of $NRV_HOME must
  // therefore already exist.
  make_private_dir(nrv_home());
  make_private_dir(sessions_root());
  make_private_dir(paths.dir);
  make_private_dir(paths.pending);
  make_private_dir(paths.claimed);
  return paths;
}

bool is_directory(const std::string& path) {
  struct stat info {};
  // A failing stat gives false whatever the cause, be it a missing path or a denied search
  // permission.
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace vesk
