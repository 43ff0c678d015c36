#include "mailbox_looks.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "process/child.hpp"
#include "process/system_error.hpp"
#include "watcher_priority.hpp"

namespace shr::tools {
namespace {

using Clock = std::chrono::steady_clock;
using shr::process::Fd;

// An open of a marked directory itself (a listing), and of anything
// directly in it, a subdirectory included.
constexpr std::uint64_t kLookMask = FAN_OPEN | FAN_ONDIR | FAN_EVENT_ON_CHILD;
// The kernel opens a descriptor for every event it copies out; a small batch
// keeps the reader from holding many at once in a soak near its limit.
constexpr std::size_t kLookBatch = 64;
// The kernel queues an open's event before open() returns, so the proof's
// event is there at once wherever the group hears anything.
constexpr auto kLooksProofWait = std::chrono::milliseconds(250);

// "/proc/self/fd/<fd>": a name for exactly the object behind `fd`, which
// fanotify_mark follows to its inode and readlink to its path.
struct DescriptorName {
  explicit DescriptorName(int fd) { std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd); }
  char text[32];
};

// The path of what `fd` refers to, as the kernel names it; empty when it
// cannot be read.
std::string path_of(int fd) {
  char path[PATH_MAX];
  const ssize_t length = ::readlink(DescriptorName(fd).text, path, sizeof path);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return {};
  return std::string(path, static_cast<std::size_t>(length));
}

bool lies_under(const std::string& path, const std::string& home) {
  if (home == "/") return path.starts_with('/');
  return path.starts_with(home) && (path.size() == home.size() || path[home.size()] == '/');
}

// Calls `each` with every event of a read and the descriptor it came with,
// which is closed once `each` returns. False when an event is malformed or of
// a layout this reader does not know; the events after it are not read.
template <typename F>
bool for_each_look_event(const char* bytes, std::size_t size, F each) {
  for (std::size_t at = 0; at < size;) {
    fanotify_event_metadata event{};
    if (size - at < sizeof event) return false;
    std::memcpy(&event, bytes + at, sizeof event);
    if (event.vers != FANOTIFY_METADATA_VERSION || event.event_len < sizeof event || event.event_len > size - at) {
      return false;
    }
    at += event.event_len;
    const Fd fd(event.fd >= 0 ? event.fd : -1);
    each(event, fd);
  }
  return true;
}

// A directory of the proof's own, removed with what it holds when released.
class ProofDirectory {
 public:
  explicit ProofDirectory(const std::filesystem::path& parent) : path_((parent / "mailbox-looks-XXXXXX").string()) {
    if (::mkdtemp(path_.data()) == nullptr) path_.clear();
  }
  ProofDirectory(const ProofDirectory&) = delete;
  ProofDirectory& operator=(const ProofDirectory&) = delete;
  ~ProofDirectory() {
    if (path_.empty()) return;
    ::unlink(file().c_str());
    ::rmdir(path_.c_str());
  }

  bool made() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string file() const { return path_ + "/proof"; }

 private:
  std::string path_;
};

// Whether the group tells of this process opening `file`; every event read
// meanwhile is closed.
bool told_of_own_open(const Fd& group, const std::string& file) {
  const Clock::time_point deadline = Clock::now() + kLooksProofWait;
  alignas(fanotify_event_metadata) char buffer[kLookBatch * sizeof(fanotify_event_metadata)];
  bool told = false;
  while (!told) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd readable{group.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t got = ::read(group.get(), buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    const bool read = for_each_look_event(buffer, static_cast<std::size_t>(got),
                                          [&](const fanotify_event_metadata& event, const Fd& fd) {
      if (event.pid == ::getpid() && fd.valid() && path_of(fd.get()) == file) told = true;
    });
    if (!read) return false;
  }
  return told;
}

// Reads and closes whatever events are left.
void drain_looks(const Fd& group) {
  alignas(fanotify_event_metadata) char buffer[kLookBatch * sizeof(fanotify_event_metadata)];
  for (;;) {
    const ssize_t got = ::read(group.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    if (!for_each_look_event(buffer, static_cast<std::size_t>(got), [](const auto&, const Fd&) {})) return;
  }
}

// Whether the group hears this process open a file in a directory it makes
// under `parent` for the purpose; the directory is gone again afterwards.
bool hears_own_open(const Fd& group, const std::filesystem::path& parent) {
  const ProofDirectory directory(parent);
  if (!directory.made()) return false;
  constexpr unsigned kProofMarkFlags = FAN_MARK_ONLYDIR | FAN_MARK_DONT_FOLLOW;
  if (::fanotify_mark(group.get(), FAN_MARK_ADD | kProofMarkFlags, kLookMask, AT_FDCWD, directory.path().c_str()) != 0) {
    return false;
  }
  const Fd file(::open(directory.file().c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
  const bool heard = file.valid() && told_of_own_open(group, directory.file());
  ::fanotify_mark(group.get(), FAN_MARK_REMOVE | kProofMarkFlags, kLookMask, AT_FDCWD, directory.path().c_str());
  drain_looks(group);
  return heard;
}

struct FoundDirectory {
  std::string path;
  Fd fd;  // opened to look into it, before any mark of the tree was made
};

struct FoundTree {
  std::vector<FoundDirectory> directories;  // breadth first, the home first
  bool whole = true;
};

[[noreturn]] void refuse_watch(const std::filesystem::path& home, const std::string& reason) {
  throw shr::process::ProcessError("cannot watch " + home.string() + ": " + reason);
}

// Adds the directories directly in `tree.directories[index]` to the tree.
void add_subdirectories(FoundTree& tree, std::size_t index) {
  const int parent = tree.directories[index].fd.get();
  const std::string parent_path = tree.directories[index].path;
  const int listed = ::fcntl(parent, F_DUPFD_CLOEXEC, 3);
  DIR* const listing = listed < 0 ? nullptr : ::fdopendir(listed);
  if (listing == nullptr) {
    if (listed >= 0) ::close(listed);
    tree.whole = false;
    return;
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> closing(listing, ::closedir);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) tree.whole = false;
      return;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)) continue;
    if (tree.directories.size() == kMostWatchedDirectories) {
      tree.whole = false;
      return;
    }
    // O_NOFOLLOW: a link to a directory elsewhere is not part of the home.
    Fd child(::openat(parent, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (child.valid()) {
      tree.directories.push_back({parent_path + "/" + entry->d_name, std::move(child)});
    } else if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
      tree.whole = false;  // there, but not to be looked into
    }
  }
}

// The directories of the tree at `home`, which is in canonical form.
FoundTree find_directories(const std::filesystem::path& given, const std::string& home) {
  FoundTree tree;
  Fd root(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  if (!root.valid()) refuse_watch(given, shr::process::describe(errno));
  tree.directories.push_back({home, std::move(root)});
  for (std::size_t index = 0; index < tree.directories.size(); ++index) add_subdirectories(tree, index);
  return tree;
}

}  // namespace

struct MailboxLooks::Watcher {
  Watcher(std::string home_path, std::function<bool(pid_t)> predicate)
      : home(std::move(home_path)), accepts(std::move(predicate)) {}

  const std::string home;
  const std::function<bool(pid_t)> accepts;
  WakeEvent wake;
  std::mutex mutex;
  std::optional<Look> look;
  bool lost = false;
  // The reader's own note that a look was told, under the looks' mutex.
  bool seen = false;

  void tell_look(Look first) {
    seen = true;
    {
      const std::lock_guard lock(mutex);
      look = std::move(first);
    }
    wake.signal();
  }

  void tell_lost() {
    {
      const std::lock_guard lock(mutex);
      lost = true;
    }
    wake.signal();
  }

  bool accepted(pid_t pid) const noexcept {
    try {
      return accepts(pid);
    } catch (...) {
      return false;
    }
  }
};

std::unique_ptr<MailboxLooks> MailboxLooks::open() {
  std::error_code error;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  if (error) return nullptr;
  return open(temporary);
}

std::unique_ptr<MailboxLooks> MailboxLooks::open(const std::filesystem::path& proof_parent) {
  Fd group(::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC | O_LARGEFILE));
  if (!group.valid() || !hears_own_open(group, proof_parent)) return nullptr;
  return std::unique_ptr<MailboxLooks>(new MailboxLooks(std::move(group)));
}

MailboxLooks::MailboxLooks(Fd group) : group_(std::move(group)) {
  std::promise<bool> raised;
  std::future<bool> raised_now = raised.get_future();
  reader_ = std::jthread([this, raised = std::move(raised)]() mutable { read_looks(raised); });
  raised_priority_ = raised_now.get();
}

MailboxLooks::~MailboxLooks() {
  stop_.signal();
  if (reader_.joinable()) reader_.join();
}

MailboxLooks::Watching MailboxLooks::watch(const std::filesystem::path& home, std::function<bool(pid_t)> accepts) {
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::canonical(home, error);
  if (error) refuse_watch(home, error.message());
  const FoundTree tree = find_directories(home, canonical.string());
  auto watcher = std::make_shared<Watcher>(canonical.string(), std::move(accepts));
  {
    // Told before its first mark is made, so that no look of it is missed.
    const std::lock_guard lock(mutex_);
    if (ended_) watcher->tell_lost();
    watchers_.push_back(watcher);
  }
  Watching watching(*this, std::move(watcher));
  watching.whole_tree_ = tree.whole;
  for (const FoundDirectory& directory : tree.directories) {
    struct stat status {};
    if (::fstat(directory.fd.get(), &status) != 0 ||
        ::fanotify_mark(group_.get(), FAN_MARK_ADD | FAN_MARK_ONLYDIR, kLookMask, AT_FDCWD,
                        DescriptorName(directory.fd.get()).text) != 0) {
      refuse_watch(home, "cannot mark " + directory.path + ": " + shr::process::describe(errno));
    }
    watching.marks_.push_back({directory.path, status.st_dev, status.st_ino});
  }
  return watching;
}

void MailboxLooks::read_looks(std::promise<bool>& raised) noexcept {
  ::pthread_setname_np(::pthread_self(), "mailbox-looks");
  raised.set_value(raise_watcher_priority());
  for (;;) {
    pollfd entries[2] = {{group_.get(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      tell_all_lost(true);
      return;
    }
    if (entries[1].revents != 0) return;
    if (!read_batch()) {
      tell_all_lost(true);
      return;
    }
  }
}

// Reads until the queue is empty. False when the group failed for good.
bool MailboxLooks::read_batch() {
  alignas(fanotify_event_metadata) char buffer[kLookBatch * sizeof(fanotify_event_metadata)];
  for (;;) {
    const ssize_t got = ::read(group_.get(), buffer, sizeof buffer);
    const Clock::time_point at = Clock::now();
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return true;
    if (got < 0 && (errno == EINVAL || errno == EFAULT || errno == EBADF)) return false;
    if (got < 0) {
      // No descriptor could be opened for an event (EMFILE, ENFILE, ENOMEM,
      // a file that cannot be opened): the kernel dropped that event.
      tell_all_lost(false);
      continue;
    }
    if (got == 0) return false;
    const std::lock_guard lock(mutex_);
    const bool read = for_each_look_event(buffer, static_cast<std::size_t>(got),
                                          [&](const fanotify_event_metadata& event, const Fd& fd) {
      if ((event.mask & FAN_Q_OVERFLOW) != 0) {
        for (const auto& watcher : watchers_) watcher->tell_lost();
      } else if (fd.valid()) {
        take_event(fd.get(), event.pid, at);
      }
    });
    if (!read) return false;
  }
}

// Under the looks' mutex.
void MailboxLooks::take_event(int fd, pid_t pid, Clock::time_point at) {
  std::optional<std::string> path;  // read once, when some watcher still waits
  for (const auto& watcher : watchers_) {
    if (watcher->seen) continue;
    if (!path) path = path_of(fd);
    if (path->empty()) return;
    if (lies_under(*path, watcher->home) && watcher->accepted(pid)) watcher->tell_look({pid, *path, at});
  }
}

void MailboxLooks::tell_all_lost(bool for_good) {
  const std::lock_guard lock(mutex_);
  ended_ = ended_ || for_good;
  for (const auto& watcher : watchers_) watcher->tell_lost();
}

void MailboxLooks::forget(const std::shared_ptr<Watcher>& watcher) {
  const std::lock_guard lock(mutex_);
  std::erase(watchers_, watcher);
}

// Only the inode that was marked: a directory moved away and replaced by
// another of the same name keeps its mark, and the other is left alone.
void MailboxLooks::unmark(const Mark& mark) const noexcept {
  const Fd directory(::open(mark.directory.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!directory.valid() || ::fstat(directory.get(), &status) != 0) return;  // gone, and its mark with it
  if (status.st_dev != mark.device || status.st_ino != mark.inode) return;
  ::fanotify_mark(group_.get(), FAN_MARK_REMOVE | FAN_MARK_ONLYDIR, kLookMask, AT_FDCWD,
                  DescriptorName(directory.get()).text);
}

MailboxLooks::Watching::Watching(MailboxLooks& looks, std::shared_ptr<Watcher> watcher)
    : looks_(&looks), watcher_(std::move(watcher)) {}

MailboxLooks::Watching::Watching(Watching&& other) noexcept
    : looks_(std::exchange(other.looks_, nullptr)),
      watcher_(std::move(other.watcher_)),
      marks_(std::move(other.marks_)),
      whole_tree_(other.whole_tree_) {}

MailboxLooks::Watching::~Watching() {
  if (looks_ == nullptr) return;
  looks_->forget(watcher_);
  for (const Mark& mark : marks_) looks_->unmark(mark);
}

int MailboxLooks::Watching::wake_fd() const { return watcher_->wake.fd(); }

std::optional<MailboxLooks::Look> MailboxLooks::Watching::first_look() const {
  const std::lock_guard lock(watcher_->mutex);
  return watcher_->look;
}

bool MailboxLooks::Watching::lost() const {
  const std::lock_guard lock(watcher_->mutex);
  return watcher_->lost;
}

}  // namespace shr::tools
