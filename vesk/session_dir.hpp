// Where a session lives on disk.
//
//   $NRV_HOME/tolvery/<session>/
//     info.json       the running (or last) listener's session id
//     listener.lock   write-locked (fcntl) by the listener for its whole life
//     stop.<pid>      a request that the listener with that pid stop; removed
//                     once it has been seen
//     pending/        queued messages, one file each, in send order by name
//     claimed/        messages taken by one consumer and not yet delivered
//
// Every directory vesk creates is 0700 and every file 0600, whatever the umask.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace vesk {

struct SessionPaths {
  std::string name;
  std::string dir;
  std::string pending;
  std::string claimed;
  std::string info;
  std::string lock;

  // Named for one listener, so that a request meant for a listener that has
  // since ended can never stop the next one.
  std::string stop_request_name(pid_t listener) const;
  std::string stop_request(pid_t listener) const;
};

// $NRV_HOME; throws Failure when it is unset or empty.
std::string nrv_home();
// The directory that holds one directory per session.
std::string sessions_root();

// The paths of the named session; the name must be valid. Touches nothing.
SessionPaths session_paths(std::string_view name);

// The named session's paths after checking that it exists; throws Failure
// when it does not.
SessionPaths open_session(std::string_view name);
// As open_session, but creates whatever part of the layout is missing.
SessionPaths create_session(std::string_view name);

// True when path names an existing directory.
bool is_directory(const std::string& path);

}  // namespace vesk
