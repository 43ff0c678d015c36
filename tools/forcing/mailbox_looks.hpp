// When a process first looks at a copy's mailbox: the first time a process
// that the caller accepts opens anything (a file, or a directory to list it)
// under a given directory tree, the copy's $NRV_HOME, where the target keeps
// its sessions.
//
// What it is for. The forced race resumes the stopped listener at a chosen
// offset from the hook-check's look at the pending message. The first exec
// of the hook-check's process chain is a poor origin for that offset: a
// target behind `env`, an interpreter or a wrapper execs its real program
// later, and starts that program's work later still, by a delay that grows
// with the load on the machine. Counted from the first exec, a resume meant
// to land beside the hook-check's look lands before it on a busy machine, the
// resumed listener takes the message alone, and the race is never staged.
// The first open under NRV_HOME by a process of the hook-check is the moment
// its program looks, whatever ran before it.
//
// How. A fanotify group (fanotify(7)) with an inode mark on every directory
// of the tree: each mark reports an open of the directory itself and of
// anything directly in it. Inode marks, not a mark on the mount or the whole
// filesystem: those would hand the reader every open of the machine, the
// compiler's and the other copies' included, and a reader that falls behind
// loses the events it came for. Directories made after watch() are not
// marked: watch once the target has set up its tree (the listener has run).
// Opening such a new directory is still seen, through its parent's mark;
// what is opened inside it is not.
//
// One reader thread per MailboxLooks reads every event, closes the
// descriptor each comes with, and tells each watching the first event that
// is its own: the opened object's path (as the kernel names the event's
// descriptor) lies under the watching's home, and the watching's predicate
// accepts the opener's pid. An event the kernel's queue had no room for is
// lost (FAN_Q_OVERFLOW), and so is one for which the kernel could not open a
// descriptor (a soak out of descriptors): every watching is then told so,
// since its look may have been among them. The reader runs at kWatcherNice above the copies
// where permitted (watcher_priority.hpp), so that it reads a look as it
// happens on a busy machine; raised_priority() says whether it does.
//
// Privileges and the fallback. fanotify with a descriptor for each event is
// open to CAP_SYS_ADMIN alone (root, outside a user namespace of its own).
// open() gives nothing where it is refused, or where the group is mute: it
// proves delivery first with a file of its own. The caller then counts from
// the first exec as before, and says so.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process/fd.hpp"
#include "wake_event.hpp"

namespace shr::tools {

// The most directories one watching marks, the shallowest first. A
// mailbox home holds a handful; the bound keeps a hostile target's tree from
// costing the soak a mark for every directory it makes.
inline constexpr std::size_t kMostWatchedDirectories = 256;

class MailboxLooks {
 public:
  // A process's first look under a watched home.
  struct Look {
    pid_t pid;         // the opener's process (thread group) id
    std::string path;  // what it opened, as the kernel names it
    std::chrono::steady_clock::time_point at;  // when the reader read the event
  };

  class Watching;

  // Sets up the group and proves that it hears an open of a file of its own,
  // made in a directory it creates under `proof_parent` (the system's
  // temporary directory when not given) and removes again. Nothing when
  // fanotify is refused (without CAP_SYS_ADMIN: EPERM), unsupported, or
  // mute, or when the proof's directory cannot be made.
  static std::unique_ptr<MailboxLooks> open();
  static std::unique_ptr<MailboxLooks> open(const std::filesystem::path& proof_parent);
  MailboxLooks(const MailboxLooks&) = delete;
  MailboxLooks& operator=(const MailboxLooks&) = delete;
  // Stops the reader thread. Every Watching must be gone first.
  ~MailboxLooks();

  // Marks every directory under `home` (symbolic links are not followed; at
  // most kMostWatchedDirectories, breadth first) and from then on records
  // the first look under it by a process that `accepts` accepts.
  //
  // `accepts` is called on the reader thread, with the looks' lock held,
  // for an open under `home` until it accepts one: it must be quick (a look
  // at /proc, no more), must not start or release a Watching, and must not
  // throw (a throw counts as a refusal). It is never called once the
  // Watching is released.
  //
  // Throws shr::process::ProcessError "cannot watch <home>: <reason>" when
  // `home` cannot be opened as a directory, or a directory of it cannot be
  // marked ("cannot watch <home>: cannot mark <directory>: <reason>"); the
  // marks made so far are removed again. A directory that vanishes during
  // the walk is passed over.
  Watching watch(const std::filesystem::path& home, std::function<bool(pid_t)> accepts);

  // Whether the reader thread runs at kWatcherNice (or higher) above the
  // copies, or was refused and runs at the soak's own priority.
  bool raised_priority() const { return raised_priority_; }

 private:
  struct Watcher;
  struct Mark {
    std::string directory;
    dev_t device;
    ino_t inode;
  };

  explicit MailboxLooks(shr::process::Fd group);
  void read_looks(std::promise<bool>& raised) noexcept;
  bool read_batch();
  void take_event(int fd, pid_t pid, std::chrono::steady_clock::time_point at);
  void tell_all_lost(bool for_good);
  void forget(const std::shared_ptr<Watcher>& watcher);
  void unmark(const Mark& mark) const noexcept;

  shr::process::Fd group_;
  WakeEvent stop_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Watcher>> watchers_;
  bool ended_ = false;  // the reader stopped on an error
  bool raised_priority_ = false;
  std::jthread reader_;  // last: it starts once everything else is set
};

// One watched home. Its release stops the telling (no call of the predicate
// after it) and removes its marks. A directory moved out of the home while
// watched keeps its mark until the MailboxLooks is gone: its opens are read
// and dropped.
class MailboxLooks::Watching {
 public:
  Watching(Watching&& other) noexcept;
  Watching& operator=(Watching&&) = delete;
  Watching(const Watching&) = delete;
  Watching& operator=(const Watching&) = delete;
  ~Watching();

  // Readable from the moment a look was seen or events were lost, and stays
  // so: for the watcher's poll set.
  int wake_fd() const;
  // The first accepted look under the home; nothing until one was seen.
  std::optional<Look> first_look() const;
  // Whether events were lost since the watching began, the look perhaps
  // among them: a look that comes later than expected, or none, may then be
  // the reader's loss, not the target's doing. Also true when the reader
  // ended on an error and hears nothing more.
  bool lost() const;
  // Whether every directory under the home was marked: false when the tree
  // held more than kMostWatchedDirectories, or one of them could not be
  // opened to be looked into.
  bool whole_tree() const { return whole_tree_; }
  // How many directories are marked.
  std::size_t marked() const { return marks_.size(); }

 private:
  friend class MailboxLooks;
  Watching(MailboxLooks& looks, std::shared_ptr<Watcher> watcher);

  MailboxLooks* looks_;
  std::shared_ptr<Watcher> watcher_;
  std::vector<Mark> marks_;
  bool whole_tree_ = true;
};

}  // namespace shr::tools
