// A session's message queue, shared by any number of senders and consumers.
//
// A queued message is a file in pending/, named <ns>-<pid>: the wall-clock
// nanoseconds at queueing, zero-padded to 20 digits, and the sender's pid, so
// that sorting the names gives send order. A consumer takes a message by
// renaming it to claimed/<name>.<consumer pid>. Renaming one source is atomic:
// of two consumers racing for a message exactly one rename succeeds, the other
// finds the source gone (ENOENT). Only the winner prints the message, and it
// removes the claimed file once the line is written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "message.hpp"
#include "session_dir.hpp"

namespace vesk {

// A message taken by this process alone.
struct Claim {
  std::string name;  // the name it had in pending/
  std::string path;  // where it lies now, in claimed/
  Message message;
};

class MessageQueue {
 public:
  explicit MessageQueue(SessionPaths paths) : paths_(std::move(paths)) {}

  const SessionPaths& paths() const { return paths_; }

  void enqueue(const Message& message) const;

  // Names of the queued messages, oldest first.
  std::vector<std::string> pending() const;

  // Takes the named message for this process; nullopt when another consumer
  // took it first.
  std::optional<Claim> claim(const std::string& name) const;

  // The claimed message has been delivered: forget it.
  void release(const Claim& claim) const;

  // The claimed message could not be delivered: queue it again, in its place.
  void requeue(const Claim& claim) const;

  // Queues again every claim whose consumer has died before releasing it. A
  // consumer that died after printing its line and before removing the file
  // had delivered it already, so such a message is delivered twice; without
  // this it would never be delivered if the consumer died before printing.
  void recover_abandoned() const;

 private:
  SessionPaths paths_;
};

}  // namespace vesk
