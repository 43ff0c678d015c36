// The sweep of scratch directories that killed soaks left: each is judged by
// its owner file, never by its name, and removed whole without following a
// link; everything it cannot judge (an owner in another PID namespace or on
// another boot, a state it cannot read), or that is not a directory of this
// user's, stays. One never marked goes only once it is long untouched.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/read_file.hpp"
#include "common/temp_dir.hpp"
#include "process/child.hpp"
#include "soak/scratch_sweep.hpp"
#include "support/run_program.hpp"
#include "tools/owner_line.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using shr::process::Child;
using shr::process::Stdio;
using shr::tools::kScratchPrefix;
using shr::tools::mark_owner;
using shr::tools::remove_abandoned_scratch;
using shr::tools_test::fields_of;
using shr::tools_test::line_of;
using shr::tools_test::other_boot_id;
using shr::tools_test::other_pid_namespace;
using shr::tools_test::own_boot_id;
using shr::tools_test::own_pid_namespace;
using shr::tools_test::own_start_time;
using shr::tools_test::with_field;

// util-linux's, to start a process in a PID namespace of its own.
constexpr const char* kUnshare = "/usr/bin/unshare";
// How long the holder may take to mark its directory on a busy machine.
constexpr auto kHolderBound = 60s;

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

void set_times(const fs::path& path, std::chrono::system_clock::time_point when) {
  const auto since_epoch = when.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  const timespec time{static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
  const timespec both[2] = {time, time};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), both, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// One line from the pipe, read until the deadline; nullopt when none came.
std::optional<std::string> read_line(int pipe, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  while (line.empty() || line.back() != '\n') {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{pipe, POLLIN, 0};
    if (left <= 0ms || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char byte = 0;
    if (::read(pipe, &byte, 1) != 1) return std::nullopt;
    line += byte;
  }
  return line;
}

// Why a process cannot be started in a PID namespace of its own here, or
// nullopt when it can.
std::optional<std::string> pid_namespaces_refused() {
  if (!fs::exists(kUnshare)) return std::string("no ") + kUnshare;
  const auto tried = shr::testing::run_program(kUnshare, {"-pf", "--mount-proc", "/bin/true"});
  if (tried.status != 0) return "unshare -pf --mount-proc /bin/true: " + tried.report();
  return std::nullopt;
}

// Sweeps `parent` in a child that may open `descriptors` more files and no
// more, as a soak that ran out of them would; returns what the sweep
// returned, or -1 when the child did not end by itself.
int sweep_with_descriptors(const fs::path& parent, int descriptors) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowest < 0 || ::close_range(static_cast<unsigned>(lowest), ~0U, 0) != 0) ::_exit(255);
    const auto most = static_cast<rlim_t>(lowest + descriptors);
    const rlimit limit{most, most};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(255);
    ::_exit(remove_abandoned_scratch(parent));
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// What a run's copies leave in a scratch directory, links out of it among
// them.
void fill(const fs::path& scratch) {
  fs::create_directories(scratch / "tmp" / "home.x" / "deep");
  write_file(scratch / "tmp" / "home.x" / "deep" / "file", "data\n");
  fs::create_directory(scratch / "reports");
  write_file(scratch / "reports" / "run-1.json", "{}\n");
}

// The owner line of a process that marked `scratch` and then ended: a
// child that is reaped before this returns, or, with `reap` false, left a
// zombie whose pid the caller must reap.
pid_t marked_by_a_child(const fs::path& scratch, bool reap = true) {
  const pid_t child = ::fork();
  if (child == 0) {
    try {
      mark_owner(scratch);
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  siginfo_t info{};
  // Ended, and not reaped yet: a zombie.
  if (child < 0 || ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0) return -1;
  if (info.si_code != CLD_EXITED || info.si_status != 0) return -1;
  if (reap) ::waitpid(child, nullptr, 0);
  return child;
}

class ScratchSweepTest : public ::testing::Test {
 protected:
  fs::path scratch(const std::string& suffix) const { return root_.path() / (std::string(kScratchPrefix) + suffix); }

  const shr::common::TempDir root_{"scratch_sweep_test."};
  const shr::common::TempDir outside_{"scratch_sweep_outside."};
};

TEST_F(ScratchSweepTest, OwnerFileNamesThisProcessItsStartTimePidNamespaceAndBoot) {
  const fs::path dir = scratch("mine");
  fs::create_directory(dir);
  mark_owner(dir);
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(shr::common::read_file(dir / "owner"),
            line_of({pid, std::to_string(own_start_time()), own_pid_namespace(), own_boot_id()}));
}

TEST_F(ScratchSweepTest, MarkingFailsInOneLine) {
  const fs::path marked = scratch("marked");
  fs::create_directory(marked);
  mark_owner(marked);
  const struct {
    const char* name;
    fs::path dir;
    const char* description;
  } cases[] = {
      {"marked already", marked, "File exists"},
      {"no such directory", scratch("missing"), "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      mark_owner(c.dir);
      ADD_FAILURE() << "marked";
    } catch (const std::system_error& error) {
      EXPECT_EQ(std::string(error.what()), "cannot mark " + c.dir.string() + " as this soak's: " + c.description);
    }
  }
}

TEST_F(ScratchSweepTest, RemovesOnlyWhatAGoneOwnerLeft) {
  const fs::path dead_owner = scratch("dead");
  fs::create_directory(dead_owner);
  const pid_t dead = marked_by_a_child(dead_owner);
  ASSERT_GT(dead, 0);
  const std::string dead_line = shr::common::read_file(dead_owner / "owner");
  const auto dead_fields = fields_of(dead_line);
  ASSERT_EQ(dead_fields.size(), 4u) << dead_line;
  const fs::path zombie_owner = scratch("zombie");
  fs::create_directory(zombie_owner);
  const pid_t zombie = marked_by_a_child(zombie_owner, false);
  ASSERT_GT(zombie, 0);
  ASSERT_EQ(shr::tools::remove_abandoned_scratch(outside_.path()), 0) << "nothing to sweep there";
  const std::string me = std::to_string(::getpid());

  const struct {
    const char* name;
    fs::path path;
    std::function<void(const fs::path&)> make;
    bool removed;
  } cases[] = {
      {"a live owner: this process", scratch("live"), [](const fs::path& p) { fs::create_directory(p); mark_owner(p); },
       false},
      {"a dead owner, reaped", dead_owner, [](const fs::path&) {}, true},
      {"a dead owner not reaped yet", zombie_owner, [](const fs::path&) {}, true},
      {"a reused pid: this one, another start", scratch("reused"),
       [&](const fs::path& p) {
         fs::create_directory(p);
         write_file(p / "owner",
                    line_of({me, std::to_string(own_start_time() + 1), own_pid_namespace(), own_boot_id()}));
       },
       true},
      {"an older soak's owner file: a dead owner's pid and start", scratch("older-dead"),
       [&](const fs::path& p) {
         fs::create_directory(p);
         write_file(p / "owner", line_of({dead_fields.at(0), dead_fields.at(1)}));
       },
       true},
      {"an older soak's owner file: this process", scratch("older-live"),
       [&](const fs::path& p) {
         fs::create_directory(p);
         write_file(p / "owner", line_of({me, std::to_string(own_start_time())}));
       },
       false},
      {"a dead owner's pid and start in another PID namespace", scratch("other-namespace"),
       [&](const fs::path& p) {
         fs::create_directory(p);
         write_file(p / "owner", with_field(dead_line, 2, other_pid_namespace()));
       },
       false},
      {"a dead owner's pid and start on another boot", scratch("other-boot"),
       [&](const fs::path& p) {
         fs::create_directory(p);
         write_file(p / "owner", with_field(dead_line, 3, other_boot_id()));
       },
       false},
      {"no owner file", scratch("unowned"), [](const fs::path& p) { fs::create_directory(p); }, false},
      {"an owner file not named so", scratch("misnamed"),
       [&](const fs::path& p) {
         fs::create_directory(p);
         write_file(p / "owner.txt", dead_line);
       },
       false},
      {"an owner directory", scratch("owner-directory"),
       [](const fs::path& p) { fs::create_directories(p / "owner"); }, false},
      {"an owner link to a dead owner's line", scratch("owner-link"),
       [&](const fs::path& p) {
         fs::create_directory(p);
         write_file(outside_.path() / "dead-owner", dead_line);
         fs::create_symlink(outside_.path() / "dead-owner", p / "owner");
       },
       false},
      {"another name, a dead owner", root_.path() / "stream_hook_race.other",
       [&](const fs::path& p) {
         fs::create_directory(p);
         write_file(p / "owner", dead_line);
       },
       false},
      {"a regular file named like scratch", scratch("file"), [&](const fs::path& p) { write_file(p, dead_line); },
       false},
      {"a link named like scratch to a dead owner's directory", scratch("link"),
       [&](const fs::path& p) {
         fs::create_directory(outside_.path() / "target");
         write_file(outside_.path() / "target" / "owner", dead_line);
         fill(outside_.path() / "target");
         fs::create_directory_symlink(outside_.path() / "target", p);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(c.path);
    if (fs::is_directory(fs::symlink_status(c.path))) fill(c.path);
  }
  // The zombie is still there to be seen.
  ASSERT_NE(shr::common::read_file("/proc/" + std::to_string(zombie) + "/stat").find(") Z "), std::string::npos)
      << "not a zombie";

  int expected = 0;
  for (const auto& c : cases) expected += c.removed ? 1 : 0;
  EXPECT_EQ(remove_abandoned_scratch(root_.path()), expected);
  ::waitpid(zombie, nullptr, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(fs::symlink_status(c.path)), !c.removed);
  }
  // Nothing was followed out through a link.
  EXPECT_TRUE(fs::is_regular_file(outside_.path() / "dead-owner"));
  EXPECT_TRUE(fs::is_regular_file(outside_.path() / "target" / "owner"));
  EXPECT_TRUE(fs::is_regular_file(outside_.path() / "target" / "tmp" / "home.x" / "deep" / "file"));
  EXPECT_EQ(remove_abandoned_scratch(root_.path()), 0) << "a second sweep found more";
}

TEST_F(ScratchSweepTest, LeavesMalformedOwnerFilesAlone) {
  const fs::path dead_owner = scratch("dead");
  fs::create_directory(dead_owner);
  const pid_t dead = marked_by_a_child(dead_owner);
  ASSERT_GT(dead, 0);
  const std::string line = shr::common::read_file(dead_owner / "owner");
  const auto fields = fields_of(line);
  ASSERT_EQ(fields.size(), 4u) << line;
  const std::string pid = std::to_string(dead);
  const std::string& start = fields.at(1);
  const std::string& pidns = fields.at(2);
  const std::string& boot = fields.at(3);
  ASSERT_EQ(line, pid + " " + start + " " + pidns + " " + boot + "\n");
  fs::remove_all(dead_owner);
  std::string boot_in_capitals = boot;
  for (char& c : boot_in_capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string boot_dash_moved = boot;
  std::swap(boot_dash_moved.at(8), boot_dash_moved.at(9));
  ASSERT_NE(boot_in_capitals, boot) << "a boot id of digits alone";

  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"no line feed", pid + " " + start},
      {"no start time", pid + "\n"},
      {"a third field", pid + " " + start + " 1\n"},
      {"two blanks", pid + "  " + start + "\n"},
      {"a leading blank", " " + pid + " " + start + "\n"},
      {"a second line", pid + " " + start + "\n\n"},
      {"a negative pid", "-" + pid + " " + start + "\n"},
      {"pid 0", "0 " + start + "\n"},
      {"a pid past pid_t", "99999999999 " + start + "\n"},
      {"words", "pid start\n"},
      {"a start time in hex", pid + " 0x" + start + "\n"},
      {"far too long", pid + " " + start + std::string(4096, ' ') + "\n"},
      {"a namespace, no boot", pid + " " + start + " " + pidns + "\n"},
      {"a fifth field", pid + " " + start + " " + pidns + " " + boot + " 1\n"},
      {"all four, no line feed", pid + " " + start + " " + pidns + " " + boot},
      {"two blanks before the boot", pid + " " + start + " " + pidns + "  " + boot + "\n"},
      {"namespace 0", pid + " " + start + " 0 " + boot + "\n"},
      {"a namespace in hex", pid + " " + start + " 0x" + pidns + " " + boot + "\n"},
      {"a negative namespace", pid + " " + start + " -" + pidns + " " + boot + "\n"},
      {"a boot id cut short", pid + " " + start + " " + pidns + " " + boot.substr(1) + "\n"},
      {"a boot id in capitals", pid + " " + start + " " + pidns + " " + boot_in_capitals + "\n"},
      {"a boot id with a dash out of place", pid + " " + start + " " + pidns + " " + boot_dash_moved + "\n"},
      {"a boot id with a line feed inside", pid + " " + start + " " + pidns + " " + boot.substr(0, 35) + "\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = scratch("malformed");
    fs::create_directory(dir);
    write_file(dir / "owner", c.text);
    EXPECT_EQ(remove_abandoned_scratch(root_.path()), 0);
    EXPECT_TRUE(fs::is_directory(dir));
    fs::remove_all(dir);
  }
}

// Inside a directory it removes, every link is removed as a link, never
// followed; read-only directories the target left go too.
TEST_F(ScratchSweepTest, RemovesAWholeTreeWithoutFollowingALink) {
  const fs::path dir = scratch("dead");
  fs::create_directory(dir);
  ASSERT_GT(marked_by_a_child(dir), 0);
  fill(dir);
  const fs::path elsewhere = outside_.path() / "elsewhere";
  fs::create_directory(elsewhere);
  write_file(elsewhere / "precious", "keep me\n");
  fs::create_directory_symlink(elsewhere, dir / "tmp" / "to-directory");
  fs::create_symlink(elsewhere / "precious", dir / "tmp" / "home.x" / "to-file");
  fs::create_directory_symlink(elsewhere, dir / "tmp" / "read-only-parent-link");
  fs::create_directories(dir / "tmp" / "read-only" / "inner");
  write_file(dir / "tmp" / "read-only" / "inner" / "file", "data\n");
  ASSERT_EQ(::chmod((dir / "tmp" / "read-only" / "inner").c_str(), 0500), 0);
  ASSERT_EQ(::chmod((dir / "tmp" / "read-only").c_str(), 0000), 0);

  EXPECT_EQ(remove_abandoned_scratch(root_.path()), 1);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir)));
  EXPECT_EQ(shr::common::read_file(elsewhere / "precious"), "keep me\n");
  EXPECT_TRUE(fs::is_directory(elsewhere));
}

// Another user's directory in a shared /tmp is not this soak's to judge.
TEST_F(ScratchSweepTest, LeavesAnotherUsersDirectoryAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a directory to another user";
  const fs::path dir = scratch("theirs");
  fs::create_directory(dir);
  ASSERT_GT(marked_by_a_child(dir), 0);
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  EXPECT_EQ(remove_abandoned_scratch(root_.path()), 0);
  EXPECT_TRUE(fs::is_regular_file(dir / "owner"));
}

// A soak in a PID namespace of its own (a container, a CI job, unshare -p)
// that shares this TMPDIR marks its directory with its pid there, 1 here,
// which names another process in this namespace: the sweep leaves the
// directory while that soak lives, and still removes one whose owner of this
// namespace is gone.
TEST_F(ScratchSweepTest, LeavesALiveSoaksDirectoryInAnotherPidNamespace) {
  if (const auto refused = pid_namespaces_refused()) GTEST_SKIP() << *refused;
  const fs::path theirs = scratch("namespaced");
  fs::create_directory(theirs);
  Child holder = Child::spawn({.program = kUnshare,
                               .args = {"-pf", "--mount-proc", OWNER_MARK_HOLDER, theirs.string()},
                               .env = {},
                               .in = Stdio::pipe,
                               .out = Stdio::pipe,
                               .err = Stdio::null});
  const auto line = read_line(holder.stdout_pipe()->get(), std::chrono::steady_clock::now() + kHolderBound);
  ASSERT_EQ(line, "marked\n") << "the holder did not mark its directory";
  const auto mark = fields_of(shr::common::read_file(theirs / "owner"));
  ASSERT_EQ(mark.size(), 4u);
  ASSERT_EQ(mark.at(0), "1") << "the holder is not pid 1 of a namespace of its own";
  ASSERT_NE(mark.at(2), own_pid_namespace());
  // This namespace's pid 1 is another process, started earlier.
  ASSERT_NE(fields_of(shr::common::read_file("/proc/1/stat")).at(21), mark.at(1));
  fill(theirs);
  const fs::path dead_here = scratch("dead-here");
  fs::create_directory(dead_here);
  ASSERT_GT(marked_by_a_child(dead_here), 0);
  fill(dead_here);

  EXPECT_EQ(remove_abandoned_scratch(root_.path()), 1);
  EXPECT_TRUE(fs::is_regular_file(theirs / "owner")) << "a live soak's directory was removed";
  EXPECT_TRUE(fs::is_regular_file(theirs / "tmp" / "home.x" / "deep" / "file"));
  EXPECT_FALSE(fs::exists(dead_here)) << "the directory of a gone owner of this namespace stayed";

  holder.close_stdin();
  const auto end = holder.wait_until(std::chrono::steady_clock::now() + kHolderBound);
  if (!end) holder.kill();
  EXPECT_TRUE(end && end->success()) << "the holder did not end as told";
}

// A soak that is pid 1 of a PID namespace of its own but sees the /proc of
// this one (unshare -p without a /proc of its own) finds its pid there
// naming another process: it judges nothing gone, its own live directory
// least of all.
TEST_F(ScratchSweepTest, ASoakThatSeesAnOuterNamespacesProcJudgesNothingGone) {
  const fs::path own = scratch("outer-proc");
  fs::create_directory(own);
  constexpr int kRefused = 200;
  const pid_t child = ::fork();
  if (child == 0) {
    if (::unshare(CLONE_NEWPID) != 0) ::_exit(kRefused);
    const pid_t soak = ::fork();  // pid 1 of the new namespace
    if (soak == 0) {
      try {
        mark_owner(own);
      } catch (...) {
        ::_exit(kRefused + 1);
      }
      ::_exit(remove_abandoned_scratch(root_.path()));
    }
    int status = 0;
    if (soak < 0 || ::waitpid(soak, &status, 0) != soak || !WIFEXITED(status)) ::_exit(kRefused + 2);
    ::_exit(WEXITSTATUS(status));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kRefused) GTEST_SKIP() << "unshare(CLONE_NEWPID) is refused here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the sweep removed something, or the soak could not mark";
  ASSERT_TRUE(fs::is_regular_file(own / "owner")) << "its own live directory was removed";
  EXPECT_EQ(fields_of(shr::common::read_file(own / "owner")).at(0), "1") << "not pid 1 of a namespace of its own";
}

// An owner whose stat cannot be read for want of a descriptor is not known
// to be gone: a soak that has run out of them sweeps nothing of a live
// owner's, wherever in the sweep they run out.
TEST_F(ScratchSweepTest, RemovesNothingOfALiveOwnersWhereverDescriptorsRunOut) {
  const fs::path live = scratch("live");
  fs::create_directory(live);
  mark_owner(live);  // this process, alive while its children sweep
  fill(live);
  const std::string mark = shr::common::read_file(live / "owner");
  // As many as a whole sweep needs: a gone owner's directory goes with them.
  constexpr int kEnough = 16;
  const shr::common::TempDir elsewhere("scratch_sweep_enough.");
  const fs::path dead = elsewhere.path() / (std::string(kScratchPrefix) + "dead");
  fs::create_directory(dead);
  ASSERT_GT(marked_by_a_child(dead), 0);
  ASSERT_EQ(sweep_with_descriptors(elsewhere.path(), kEnough), 1) << "a sweep needs more descriptors";

  for (int descriptors = 0; descriptors <= kEnough; ++descriptors) {
    SCOPED_TRACE(std::to_string(descriptors) + " descriptors");
    EXPECT_EQ(sweep_with_descriptors(root_.path(), descriptors), 0);
    ASSERT_TRUE(fs::is_regular_file(live / "owner"));
    EXPECT_EQ(shr::common::read_file(live / "owner"), mark);
    EXPECT_TRUE(fs::is_regular_file(live / "tmp" / "home.x" / "deep" / "file"));
    EXPECT_TRUE(fs::is_regular_file(live / "reports" / "run-1.json"));
  }
}

// A soak killed between making its directory and marking it leaves one with
// no owner file; it goes once it and its entries are long untouched.
TEST_F(ScratchSweepTest, RemovesADirectoryNeverMarkedOnlyOnceItIsLongUntouched) {
  const auto now = std::chrono::system_clock::now();
  const auto long_ago = now - shr::tools::kUnmarkedScratchAge - 1h;
  const auto to_come = now + shr::tools::kUnmarkedScratchAge + 1h;  // a clock set back since
  const auto aged = [&](const fs::path& p, const std::vector<fs::path>& entries) {
    for (const fs::path& entry : entries) set_times(p / entry, long_ago);
    set_times(p, long_ago);  // last: each step inside changed it
  };
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool removed;
  } cases[] = {
      {"empty, long untouched",
       [&](const fs::path& p) {
         fs::create_directory(p);
         aged(p, {});
       },
       true},
      {"what runs leave, long untouched",
       [&](const fs::path& p) {
         fs::create_directory(p);
         fill(p);
         aged(p, {"tmp", "reports"});
       },
       true},
      {"made just now", [](const fs::path& p) { fs::create_directory(p); }, false},
      {"long untouched, but an entry in it changed just now",
       [&](const fs::path& p) {
         fs::create_directory(p);
         fill(p);
         aged(p, {"reports"});
       },
       false},
      {"changed at a time still to come",
       [&](const fs::path& p) {
         fs::create_directory(p);
         set_times(p, to_come);
       },
       false},
      {"an entry changed at a time still to come",
       [&](const fs::path& p) {
         fs::create_directory(p);
         fill(p);
         aged(p, {"reports"});
         set_times(p / "tmp", to_come);
       },
       false},
      {"an empty owner file, long untouched",
       [&](const fs::path& p) {
         fs::create_directory(p);
         write_file(p / "owner", "");
         aged(p, {"owner"});
       },
       false},
  };
  int expected = 0;
  std::vector<fs::path> paths;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    paths.push_back(scratch("unmarked-" + std::to_string(paths.size())));
    c.make(paths.back());
    expected += c.removed ? 1 : 0;
  }
  EXPECT_EQ(remove_abandoned_scratch(root_.path()), expected);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(fs::exists(fs::symlink_status(paths[i])), !cases[i].removed);
  }
}

}  // namespace
