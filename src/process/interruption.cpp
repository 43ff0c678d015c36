#include "process/interruption.hpp"

#include <map>
#include <utility>

namespace shr::process::interruption {
namespace {

struct Registry {
  std::mutex mutex;
  bool interrupted = false;                                // guarded by mutex
  std::uint64_t next_id = 1;                               // guarded by mutex
  std::map<std::uint64_t, std::function<void()>> actions;  // guarded by mutex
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
  if (id_ == 0) return;
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  r.actions.erase(std::exchange(id_, 0));
}

Hold::Hold() : lock_(registry().mutex) {
  if (registry().interrupted) throw Interrupted();
}

Registration Hold::add(std::function<void()> action) {
  Registry& r = registry();
  const std::uint64_t id = r.next_id++;
  r.actions.emplace(id, std::move(action));
  return Registration(id);
}

void run_cleanup() noexcept {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  if (r.interrupted) return;
  r.interrupted = true;
  for (auto it = r.actions.rbegin(); it != r.actions.rend(); ++it) it->second();
  r.actions.clear();
}

}  // namespace shr::process::interruption
