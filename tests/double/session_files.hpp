// Where the double's processes meet: a directory per session under the data
// home, through which send hands the message to the listener and the
// hook-check, and stop asks the listener to leave.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vesk_double {

// The data home: NRV_HOME, which every call needs. Throws when it is unset.
std::filesystem::path data_home();

class SessionFiles {
 public:
  SessionFiles(const std::filesystem::path& data_home, std::string_view session);

  // The session whose listener wrote `session_id`, if any listener did.
  static std::optional<SessionFiles> find_by_id(const std::filesystem::path& data_home,
                                                std::string_view session_id);

  // The session's own directory, which holds every file below but info.json.
  std::filesystem::path directory() const { return dir_; }
  // Where the target's contract says the listener describes its session.
  std::filesystem::path info() const { return info_; }
  // The message sent, without its line feed.
  std::filesystem::path message() const { return dir_ / "message"; }
  // The message once process `claimant` has claimed it by renaming it here.
  std::filesystem::path claimed_by(pid_t claimant) const {
    return dir_ / ("message.claimed." + std::to_string(claimant));
  }
  // Present once stop has asked the listener to leave.
  std::filesystem::path stop() const { return dir_ / "stop"; }
  // Present while the listener runs; its removal is the listener's last act.
  std::filesystem::path alive() const { return dir_ / "alive"; }
  // The listener's pid, for a hook-check that waits for its exit.
  std::filesystem::path listener_pid() const { return dir_ / "listener_pid"; }
  // Whether the session's listener has ended (gone, or a zombie not yet
  // reaped), even one that was killed before it could remove its alive mark.
  bool listener_has_exited() const;

  // The session id the listener made, for the hook-check to find its session.
  std::filesystem::path session_id() const { return dir_ / "session_id"; }
  // Present when the listener decided to deliver on both paths.
  std::filesystem::path deliver_both() const { return dir_ / "deliver_both"; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path info_;
};

}  // namespace vesk_double
