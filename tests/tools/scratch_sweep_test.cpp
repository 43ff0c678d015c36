// The sweep of scratch directories that killed soaks left: each is judged by
// its owner file, never by its name, and removed whole without following a
// link; everything it cannot judge, or that is not a directory of this
// user's, stays.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "common/read_file.hpp"
#include "common/temp_dir.hpp"
#include "scratch_sweep.hpp"

namespace {

namespace fs = std::filesystem;
using shr::tools::kScratchPrefix;
using shr::tools::mark_owner;
using shr::tools::remove_abandoned_scratch;

// This process's start time, field 22 of /proc/self/stat, read here on its
// own rather than through the code under test.
unsigned long long own_start_time() {
  const std::string stat = shr::common::read_file("/proc/self/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int number = 3; number < 22; ++number) fields >> field;
  unsigned long long start = 0;
  fields >> start;
  return start;
}

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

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

TEST_F(ScratchSweepTest, OwnerFileNamesThisProcessAndItsStartTime) {
  const fs::path dir = scratch("mine");
  fs::create_directory(dir);
  mark_owner(dir);
  EXPECT_EQ(shr::common::read_file(dir / "owner"),
            std::to_string(::getpid()) + " " + std::to_string(own_start_time()) + "\n");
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
         write_file(p / "owner", me + " " + std::to_string(own_start_time() + 1) + "\n");
       },
       true},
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
  const std::string pid = std::to_string(dead);
  const std::string start = line.substr(line.find(' ') + 1, line.size() - line.find(' ') - 2);
  ASSERT_EQ(line, pid + " " + start + "\n");
  fs::remove_all(dead_owner);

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

}  // namespace
