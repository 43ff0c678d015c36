// The first look at a copy's mailbox, where fanotify is open to this process
// (root with CAP_SYS_ADMIN): an open under the watched home by a process the
// watcher accepts is told with its pid, and nothing else is; each watching
// hears its own home only; a released watching leaves no mark; lost events
// are told to every watching; no descriptor is left behind; and without
// CAP_SYS_ADMIN there is nothing, so that the soak falls back.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mailbox_looks.hpp"
#include "process/child.hpp"
#include "process/fd.hpp"
#include "process_state.hpp"
#include "watcher_priority.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shr::process::Child;
using shr::tools::MailboxLooks;
using Clock = std::chrono::steady_clock;

constexpr const char* kRefusedFanotify = "fanotify is refused to this process (it needs CAP_SYS_ADMIN)";

// A directory of the test's own under the system's temporary directory,
// removed with all it holds.
class ScratchTree {
 public:
  ScratchTree() {
    std::string pattern = (fs::temp_directory_path() / "mailbox-looks-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = fs::canonical(pattern);
  }
  ScratchTree(const ScratchTree&) = delete;
  ScratchTree& operator=(const ScratchTree&) = delete;
  ~ScratchTree() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Makes the directory `relative` and its parents; gives its path.
  fs::path directory(const std::string& relative) const {
    fs::create_directories(root_ / relative);
    return root_ / relative;
  }
  // Makes the file `relative` (its directory must exist); gives its path.
  fs::path file(const std::string& relative) const {
    std::ofstream(root_ / relative) << "mail\n";
    return root_ / relative;
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// The pids a test's predicate accepts; the reader asks from its own thread.
class AcceptedPids {
 public:
  void add(pid_t pid) {
    const std::lock_guard lock(mutex_);
    pids_.insert(pid);
  }
  std::function<bool(pid_t)> predicate() {
    return [this](pid_t pid) {
      const std::lock_guard lock(mutex_);
      return pids_.contains(pid);
    };
  }

 private:
  std::mutex mutex_;
  std::set<pid_t> pids_;
};

// A shell that runs `script` with `target` as "$1" once told to go, so that
// its pid can be accepted (or not) before it looks at anything.
class Looker {
 public:
  Looker(const std::string& script, const fs::path& target)
      : child_(Child::spawn({.program = "/bin/sh",
                             .args = {"-c", "read go; " + script, "looker", target.string()},
                             .env = {},
                             .in = shr::process::Stdio::pipe,
                             .out = shr::process::Stdio::null})) {}

  pid_t id() const { return child_.id(); }
  // Lets it look, and waits until it has.
  void look_and_end() {
    child_.write_stdin("go\n");
    const auto status = child_.wait();
    EXPECT_TRUE(status.success()) << "the looker at pid " << child_.id() << " failed";
  }

 private:
  Child child_;
};

constexpr const char* kOpenFile = ": < \"$1\"";
constexpr const char* kListDirectory = "exec /bin/ls -a \"$1\"";

// Runs a looker whose look the predicate accepts (or not).
pid_t run_looker(const std::string& script, const fs::path& target, AcceptedPids* accepted) {
  Looker looker(script, target);
  if (accepted != nullptr) accepted->add(looker.id());
  looker.look_and_end();
  return looker.id();
}

// The watching's first look, once its wake descriptor turns readable.
std::optional<MailboxLooks::Look> await_look(const MailboxLooks::Watching& watching) {
  pollfd wake{watching.wake_fd(), POLLIN, 0};
  if (::poll(&wake, 1, static_cast<int>(std::chrono::milliseconds(shr::tools_test::kEventBound).count())) <= 0) {
    ADD_FAILURE() << "no look was told";
    return std::nullopt;
  }
  return watching.first_look();
}

// True once the watching says events were lost; false when the bound runs
// out first. Its wake descriptor may be readable for a look already.
bool await_lost(const MailboxLooks::Watching& watching) {
  const Clock::time_point deadline = Clock::now() + shr::tools_test::kEventBound;
  while (Clock::now() < deadline) {
    if (watching.lost()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// The descriptors of this process that are fanotify groups.
std::vector<int> fanotify_groups() {
  std::vector<int> groups;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error).string() == "anon_inode:[fanotify]") {
      groups.push_back(std::stoi(entry.path().filename().string()));
    }
  }
  return groups;
}

// The inodes that this process's one fanotify group has marks on, as the
// kernel lists them in the group's fdinfo.
std::multiset<ino_t> marked_inodes() {
  const std::vector<int> groups = fanotify_groups();
  EXPECT_EQ(groups.size(), 1U) << "one fanotify group expected in this process";
  std::multiset<ino_t> inodes;
  if (groups.size() != 1) return inodes;
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(groups.front()));
  for (std::string line; std::getline(info, line);) {
    constexpr std::string_view kMark = "fanotify ino:";
    if (!line.starts_with(kMark)) continue;
    inodes.insert(static_cast<ino_t>(std::stoull(line.substr(kMark.size()), nullptr, 16)));
  }
  return inodes;
}

ino_t inode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_ino;
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Runs `body` on a thread that gave up `capability` from its effective set;
// the rest of the test process keeps it. False when it could not be given up.
bool without_capability(unsigned capability, const std::function<void()>& body) {
  bool dropped = false;
  std::thread([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return;
    data[capability / 32].effective &= ~(1U << (capability % 32));
    if (::syscall(SYS_capset, &header, data) != 0) return;
    dropped = true;
    body();
  }).join();
  return dropped;
}

// The thread of this process that `name` names; 0 when there is none.
pid_t thread_named(const std::string& name) {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return std::stoi(task.path().filename().string());
  }
  return 0;
}

int nice_of(pid_t thread) {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
  EXPECT_EQ(errno, 0) << "getpriority of " << thread;
  return nice;
}

// Whether this process may raise a thread to kWatcherNice without
// CAP_SYS_NICE (a soft RLIMIT_NICE of 20 - nice or more).
bool rlimit_allows_watcher_nice() {
  rlimit limit{};
  return ::getrlimit(RLIMIT_NICE, &limit) == 0 &&
         (limit.rlim_cur == RLIM_INFINITY || static_cast<long>(limit.rlim_cur) >= 20 - shr::tools::kWatcherNice);
}

// One look under the home by an accepted process, after two that must not
// count: the same look by a process the predicate refuses, and an open by an
// accepted process outside the home, in a sibling whose name begins with the
// home's and which another watching marks, as copies of the check run side by
// side. Either, if told, would come first: events are read in the order they
// were made.
TEST(MailboxLooks, TellsTheFirstLookUnderTheHomeOfAnAcceptedProcessAndNoOther) {
  struct Case {
    const char* name;
    const char* script;
    const char* target;  // under the home
  };
  const Case cases[] = {
      {"opens a file in a nested directory", kOpenFile, "tolvery/session/pending"},
      {"opens a file in the home itself", kOpenFile, "mailbox"},
      {"lists a nested directory", kListDirectory, "tolvery/session"},
      {"lists the home", kListDirectory, ""},
  };
  const auto looks = MailboxLooks::open();
  if (!looks) GTEST_SKIP() << kRefusedFanotify;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchTree tree;
    const fs::path home = tree.directory("home");
    tree.directory("home/tolvery/session");
    tree.directory("home-sibling");
    tree.file("home/tolvery/session/pending");
    tree.file("home/mailbox");
    tree.file("home-sibling/pending");
    const fs::path target = std::string(c.target).empty() ? home : home / c.target;
    AcceptedPids accepted;
    const auto watching = looks->watch(home, accepted.predicate());
    const auto sibling = looks->watch(tree.root() / "home-sibling", accepted.predicate());

    const Clock::time_point before = Clock::now();
    run_looker(c.script, target, nullptr);
    run_looker(kOpenFile, tree.root() / "home-sibling/pending", &accepted);
    const pid_t looker = run_looker(c.script, target, &accepted);
    const auto first = await_look(watching);
    const Clock::time_point after = Clock::now();

    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->pid, looker);
    EXPECT_EQ(first->path, target.string());
    EXPECT_GE(first->at, before);
    EXPECT_LE(first->at, after);
    EXPECT_FALSE(watching.lost());
  }
}

// Homes of copies side by side, one name the start of the other's: the look
// in the longer-named home comes first and belongs to it alone.
TEST(MailboxLooks, EachOfTwoWatchingsHearsOnlyItsOwnHome) {
  const auto looks = MailboxLooks::open();
  if (!looks) GTEST_SKIP() << kRefusedFanotify;
  const ScratchTree tree;
  const fs::path first_home = tree.directory("copy-1");
  const fs::path second_home = tree.directory("copy-10");
  AcceptedPids accepted;
  const auto first = looks->watch(first_home, accepted.predicate());
  const auto second = looks->watch(second_home, accepted.predicate());

  const pid_t in_second = run_looker(kOpenFile, tree.file("copy-10/pending"), &accepted);
  const pid_t in_first = run_looker(kOpenFile, tree.file("copy-1/pending"), &accepted);
  const auto first_look = await_look(first);
  const auto second_look = await_look(second);

  ASSERT_TRUE(first_look.has_value());
  ASSERT_TRUE(second_look.has_value());
  EXPECT_EQ(first_look->pid, in_first);
  EXPECT_EQ(first_look->path, (first_home / "pending").string());
  EXPECT_EQ(second_look->pid, in_second);
  EXPECT_EQ(second_look->path, (second_home / "pending").string());
}

// The kernel lists a group's marks in its fdinfo: a watching marks every
// directory of its home and nothing else (not a linked directory elsewhere,
// not a file), and its release leaves no mark behind.
TEST(MailboxLooks, MarksEveryDirectoryOfTheHomeAndRemovesTheMarksWhenReleased) {
  const auto looks = MailboxLooks::open();
  if (!looks) GTEST_SKIP() << kRefusedFanotify;
  const ScratchTree tree;
  const fs::path home = tree.directory("home");
  tree.directory("home/tolvery/session");
  tree.directory("home/spare");
  tree.file("home/tolvery/pending");
  const fs::path elsewhere = tree.directory("elsewhere");
  fs::create_directory_symlink(elsewhere, home / "linked");
  EXPECT_TRUE(marked_inodes().empty()) << "the proof at open left a mark";
  AcceptedPids accepted;
  {
    const auto watching = looks->watch(home, accepted.predicate());
    EXPECT_EQ(marked_inodes(), (std::multiset<ino_t>{inode_of(home), inode_of(home / "tolvery"),
                                                      inode_of(home / "tolvery/session"), inode_of(home / "spare")}));
    EXPECT_EQ(watching.marked(), 4U);
    EXPECT_TRUE(watching.whole_tree());
  }
  EXPECT_TRUE(marked_inodes().empty());

  // A later look in the released home is not told, not even to a watching
  // of another home that accepts the process.
  const fs::path other = tree.directory("other");
  const auto watching = looks->watch(other, accepted.predicate());
  run_looker(kOpenFile, home / "tolvery/pending", &accepted);
  const pid_t in_other = run_looker(kOpenFile, tree.file("other/pending"), &accepted);
  const auto first = await_look(watching);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->pid, in_other);
  EXPECT_EQ(marked_inodes(), (std::multiset<ino_t>{inode_of(other)}));
}

TEST(MailboxLooks, MarksAtMostItsBoundOfDirectoriesAndSaysTheTreeWasNotWhole) {
  const auto looks = MailboxLooks::open();
  if (!looks) GTEST_SKIP() << kRefusedFanotify;
  const ScratchTree tree;
  const fs::path home = tree.directory("home");
  for (std::size_t index = 0; index < shr::tools::kMostWatchedDirectories + 10; ++index) {
    tree.directory("home/d" + std::to_string(index));
  }
  AcceptedPids accepted;
  const auto watching = looks->watch(home, accepted.predicate());
  EXPECT_EQ(watching.marked(), shr::tools::kMostWatchedDirectories);
  EXPECT_FALSE(watching.whole_tree());
  const auto marks = marked_inodes();
  EXPECT_EQ(marks.size(), shr::tools::kMostWatchedDirectories);
  EXPECT_EQ(marks.count(inode_of(home)), 1U) << "the home itself comes first";
}

TEST(MailboxLooks, RefusesAHomeThatIsNoDirectoryAndSaysWhy) {
  struct Case {
    const char* name;
    const char* home;
    const char* reason;
  };
  const Case cases[] = {
      {"missing", "missing", "No such file or directory"},
      {"a file", "file", "Not a directory"},
  };
  const auto looks = MailboxLooks::open();
  if (!looks) GTEST_SKIP() << kRefusedFanotify;
  const ScratchTree tree;
  tree.file("file");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = tree.root() / c.home;
    AcceptedPids accepted;
    try {
      looks->watch(home, accepted.predicate());
      ADD_FAILURE() << "watched";
    } catch (const shr::process::ProcessError& error) {
      EXPECT_EQ(std::string(error.what()), "cannot watch " + home.string() + ": " + c.reason);
    }
    EXPECT_TRUE(marked_inodes().empty());
  }
}

// The reader is held in the first watching's predicate while more opens are
// made than the kernel queues: the overflow is told to both watchings.
TEST(MailboxLooks, TellsEveryWatchingWhenEventsWereLost) {
  const auto looks = MailboxLooks::open();
  if (!looks) GTEST_SKIP() << kRefusedFanotify;
  std::size_t queue = 16384;
  std::ifstream("/proc/sys/fs/fanotify/max_queued_events") >> queue;
  if (queue > 100000) GTEST_SKIP() << "the kernel queues " << queue << " events: too many to overflow here";
  const ScratchTree tree;
  const fs::path held_home = tree.directory("held");
  const fs::path other_home = tree.directory("other");
  std::promise<void> entered;
  std::atomic<bool> entered_once = false;
  std::promise<void> go_on;
  const auto held = looks->watch(held_home, [&entered, &entered_once, going_on = go_on.get_future().share()](pid_t) {
    if (!entered_once.exchange(true)) entered.set_value();
    going_on.wait();
    return true;
  });
  AcceptedPids accepted;
  const auto other = looks->watch(other_home, accepted.predicate());
  // Lets the reader go on before the watchings are released, whatever fails.
  struct Gate {
    std::promise<void>& go_on;
    bool open = false;
    void let_go() {
      if (!std::exchange(open, true)) go_on.set_value();
    }
    ~Gate() { let_go(); }
  } gate{go_on};

  tree.file("held/first");
  ASSERT_EQ(entered.get_future().wait_for(shr::tools_test::kEventBound), std::future_status::ready);
  for (std::size_t index = 0; index < queue + 256; ++index) tree.file("held/f" + std::to_string(index));
  EXPECT_FALSE(other.lost()) << "told before the reader read on";
  gate.let_go();

  EXPECT_TRUE(await_lost(held));
  EXPECT_TRUE(await_lost(other));
  const auto first = held.first_look();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->path, (held_home / "first").string());
}

TEST(MailboxLooks, LeavesNoDescriptorBehind) {
  const std::size_t before = open_descriptors();
  {
    const auto looks = MailboxLooks::open();
    if (!looks) GTEST_SKIP() << kRefusedFanotify;
    const ScratchTree tree;
    const fs::path home = tree.directory("home");
    tree.directory("home/tolvery/session");
    AcceptedPids accepted;
    const auto watching = looks->watch(home, accepted.predicate());
    // Every open is an event with a descriptor of its own, the look's and
    // those after it.
    for (int index = 0; index < 200; ++index) tree.file("home/tolvery/session/m" + std::to_string(index));
    const pid_t looker = run_looker(kListDirectory, home / "tolvery", &accepted);
    const auto first = await_look(watching);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->pid, looker);
  }
  EXPECT_EQ(open_descriptors(), before);
}

// Without CAP_SYS_ADMIN fanotify_init is refused: the soak gets nothing and
// falls back to counting from the first exec.
TEST(MailboxLooks, GivesNothingWithoutCapSysAdmin) {
  if (!MailboxLooks::open()) GTEST_SKIP() << kRefusedFanotify;
  bool opened = true;
  if (!without_capability(CAP_SYS_ADMIN, [&] { opened = MailboxLooks::open() != nullptr; })) {
    GTEST_SKIP() << "CAP_SYS_ADMIN could not be given up";
  }
  EXPECT_FALSE(opened);
}

// Where the proof cannot be made, delivery is not proven: nothing.
TEST(MailboxLooks, GivesNothingWhereItCannotProveDelivery) {
  if (!MailboxLooks::open()) GTEST_SKIP() << kRefusedFanotify;
  const ScratchTree tree;
  EXPECT_EQ(MailboxLooks::open(tree.root() / "missing"), nullptr);
  EXPECT_NE(MailboxLooks::open(tree.root()), nullptr);
  EXPECT_TRUE(fs::is_empty(tree.root())) << "the proof left its directory";
}

TEST(MailboxLooks, ItsReaderRunsAboveTheCopiesWherePermitted) {
  const auto looks = MailboxLooks::open();
  if (!looks) GTEST_SKIP() << kRefusedFanotify;
  if (nice_of(0) != 0) GTEST_SKIP() << "the test runs at a nice value other than 0";
  const pid_t reader = thread_named("mailbox-looks");
  ASSERT_NE(reader, 0);
  EXPECT_TRUE(looks->raised_priority());
  EXPECT_EQ(nice_of(reader), shr::tools::kWatcherNice);
  EXPECT_EQ(nice_of(0), 0) << "the rest of the process was raised too";
}

// A reader that may not raise its priority says so, and still watches.
TEST(MailboxLooks, WithoutLeaveToRaiseItsPriorityItSaysSoAndStillWatches) {
  if (!MailboxLooks::open()) GTEST_SKIP() << kRefusedFanotify;
  if (rlimit_allows_watcher_nice()) GTEST_SKIP() << "RLIMIT_NICE lets any thread be raised";
  std::unique_ptr<MailboxLooks> looks;
  // The reader thread inherits the capabilities of the thread that opens.
  ASSERT_TRUE(without_capability(CAP_SYS_NICE, [&] { looks = MailboxLooks::open(); }));
  ASSERT_NE(looks, nullptr);
  EXPECT_FALSE(looks->raised_priority());
  const ScratchTree tree;
  const fs::path home = tree.directory("home");
  AcceptedPids accepted;
  const auto watching = looks->watch(home, accepted.predicate());
  const pid_t looker = run_looker(kOpenFile, tree.file("home/pending"), &accepted);
  const auto first = await_look(watching);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->pid, looker);
}

// The helper that other watching threads use too: it raises the calling
// thread alone, keeps a higher priority, and says when it was refused.
TEST(MailboxLooksWatcherPriority, RaisesTheCallingThreadWherePermitted) {
  struct Case {
    const char* name;
    int nice_before;
    bool without_cap_sys_nice;
    bool raised;
    int nice_after;
  };
  const Case cases[] = {
      {"from the soak's priority", 0, false, true, shr::tools::kWatcherNice},
      {"already higher", shr::tools::kWatcherNice - 5, false, true, shr::tools::kWatcherNice - 5},
      {"without CAP_SYS_NICE", 0, true, false, 0},
  };
  if (nice_of(0) != 0) GTEST_SKIP() << "the test runs at a nice value other than 0";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.without_cap_sys_nice && rlimit_allows_watcher_nice()) continue;
    bool raised = !c.raised;
    int nice_after = 0;
    const auto body = [&] {
      raised = shr::tools::raise_watcher_priority();
      nice_after = nice_of(0);
    };
    std::thread([&] {
      ASSERT_EQ(::setpriority(PRIO_PROCESS, 0, c.nice_before), 0);
      if (c.without_cap_sys_nice) {
        ASSERT_TRUE(without_capability(CAP_SYS_NICE, body));
      } else {
        body();
      }
    }).join();
    EXPECT_EQ(raised, c.raised);
    EXPECT_EQ(nice_after, c.nice_after);
    EXPECT_EQ(nice_of(0), 0) << "the calling thread alone is raised";
  }
}

}  // namespace
