/*
 * Keeps a process-wide list of cleanup actions under one mutex. A Hold owns that mutex from before
 * a resource is acquired until it is listed, and the Registration it hands out takes the action
 * off again. run_cleanup sets the interrupted flag and runs the list under the same mutex, so a
 * waiting Hold then finds the flag set and throws.
 */
#include "process/interruption.hpp"

#include <map>
#include <utility>

namespace shr::process::interruption {
namespace {

struct Entry {
  std::function<void()> action;
  pid_t child = 0;
};

struct Registry {
  std::mutex mutex;
  bool interrupted = false;                 // guarded by mutex
  std::uint64_t next_id = 1;                // guarded by mutex
  std::map<std::uint64_t, Entry> actions;   // guarded by mutex
};

// Never destroyed: a detached thread may still release a registration while
// the process exits.
Registry& registry() {
  static Registry* const instance = new Registry;
  return *instance;
}

}  // namespace

Registration::Registration(Registration&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

Registration& Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    release();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Registration::~Registration() { release(); }

void Registration::release() noexcept {
  // Returning before the lock matters: assigning to an empty Registration while the same thread
  // has a Hold would otherwise lock the mutex twice.
  if (id_ == 0) return;
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  r.actions.erase(std::exchange(id_, 0));
}

Hold::Hold() : lock_(registry().mutex) {
  // lock_ is already constructed here, so the throw unlocks the mutex.
  if (registry().interrupted) throw Interrupted();
}

Registration Hold::add(std::function<void()> action, pid_t child) {
  // Takes no lock, since lock_ already holds the mutex.
  Registry& r = registry();
  const std::uint64_t id = r.next_id++;
  r.actions.emplace(id, Entry{std::move(action), child});
  return Registration(id);
}

void run_cleanup() noexcept {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  if (r.interrupted) return;
  r.interrupted = true;
  // Ids only rise, so walking the map backwards runs the newest first. The mutex is held
  // throughout: an action must not create a Hold or release a listed Registration, or it would
  // deadlock.
  for (auto it = r.actions.rbegin(); it != r.actions.rend(); ++it) it->second.action();
  r.actions.clear();
}

std::vector<pid_t> owned_children() {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  std::vector<pid_t> children;
  for (const auto& [id, entry] : r.actions) {
    if (entry.child > 0) children.push_back(entry.child);
  }
  return children;
}

}  // namespace shr::process::interruption
