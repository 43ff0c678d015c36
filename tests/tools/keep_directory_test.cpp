// The soak's own directory for failing runs: named by its start and pid,
// never shared or reused, gone again when it kept nothing, and refused at
// once, in one line, when the keep path cannot take failures. One that a
// soak killed outright left empty goes at a later soak's start, once its
// owner mark names a soak known to be gone; one that holds kept failures
// never does.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/read_file.hpp"
#include "common/temp_dir.hpp"
#include "soak/keep_directory.hpp"
#include "process/system_error.hpp"
#include "support/bound_by_file_permissions.hpp"
#include "support/test_support.hpp"
#include "tools/owner_line.hpp"

namespace {

namespace fs = std::filesystem;
using shr::testing::ScopedEnv;
using shr::tools::KeepDirectory;
using shr::tools::KeepDirectoryError;
using shr::tools::remove_abandoned_keep_directories;
using shr::tools_test::fields_of;
using shr::tools_test::other_boot_id;
using shr::tools_test::other_pid_namespace;
using shr::tools_test::with_field;

// 2024-03-05 06:07:08 UTC.
const auto kStart = std::chrono::system_clock::from_time_t(1709618828);

std::string pid_text() { return std::to_string(::getpid()); }

// Every path under `root`, to tell what a step left behind.
std::set<fs::path> tree(const fs::path& root) {
  std::set<fs::path> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) paths.insert(entry.path());
  return paths;
}

std::set<std::string> names_in(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
  return names;
}

// The owner mark beside a soak's directory.
fs::path mark_of(const fs::path& directory) {
  return directory.parent_path() / ("." + directory.filename().string() + ".owner");
}

// What a soak killed outright (SIGKILL) leaves: a child makes its directory
// in `keep` as a soak does, at kStart, puts `entries` in it (a name ending
// in '/' is a directory) and is killed. The directory's path; nullopt when
// the child did not get that far.
std::optional<fs::path> left_by_a_killed_soak(const fs::path& keep, const std::vector<std::string>& entries) {
  const pid_t child = ::fork();
  if (child == 0) {
    try {
      const KeepDirectory directory(keep, kStart);
      for (const std::string& entry : entries) {
        if (entry.ends_with('/')) {
          fs::create_directory(directory.path() / entry);
        } else {
          std::ofstream(directory.path() / entry) << "output\n";
        }
      }
      ::raise(SIGKILL);
    } catch (...) {
    }
    ::_exit(1);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return std::nullopt;
  if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) return std::nullopt;
  return keep / ("soak-20240305-060708-" + std::to_string(child));
}

class KeepDirectoryTest : public ::testing::Test {
 protected:
  // Local time is read through TZ: each test names its zone.
  void use_zone(const char* zone) {
    zone_.emplace("TZ", zone);
    ::tzset();
  }
  void TearDown() override {
    zone_.reset();
    ::tzset();
  }

  const shr::common::TempDir root_{"keep_directory_test."};
  std::optional<ScopedEnv> zone_;
};

TEST_F(KeepDirectoryTest, IsNamedByTheLocalTimeOfTheStartAndThePid) {
  const struct {
    const char* zone;
    const char* stamp;
  } cases[] = {
      {"UTC", "20240305-060708"},
      {"UTC-2", "20240305-080708"},    // two hours east
      {"UTC+7", "20240304-230708"},    // the day before
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    use_zone(c.zone);
    const fs::path keep = root_.path() / c.zone / "nested" / "keep";  // parents made too
    const KeepDirectory directory(keep, kStart);
    EXPECT_EQ(directory.path(), keep / ("soak-" + std::string(c.stamp) + "-" + pid_text()));
    EXPECT_TRUE(fs::is_directory(directory.path()));
  }
}

// Within one second one process may make two (a test, a soak run twice in a
// program); across processes the pid tells them apart.
TEST_F(KeepDirectoryTest, TwoAtOnceInOneSecondGetDirectoriesOfTheirOwn) {
  use_zone("UTC");
  const fs::path keep = root_.path() / "keep";
  const std::string base = "soak-20240305-060708-" + pid_text();
  const KeepDirectory first(keep, kStart);
  const KeepDirectory second(keep, kStart);
  const KeepDirectory third(keep, kStart);
  EXPECT_EQ(first.path(), keep / base);
  EXPECT_EQ(second.path(), keep / (base + "-2"));
  EXPECT_EQ(third.path(), keep / (base + "-3"));
  for (const auto* directory : {&first, &second, &third}) EXPECT_TRUE(fs::is_directory(directory->path()));
}

TEST_F(KeepDirectoryTest, NeverReusesOrRemovesADirectoryItDidNotMake) {
  use_zone("UTC");
  const fs::path keep = root_.path() / "keep";
  const fs::path theirs = keep / ("soak-20240305-060708-" + pid_text());
  fs::create_directories(theirs);
  {
    const KeepDirectory mine(keep, kStart);
    EXPECT_EQ(mine.path(), keep / (theirs.filename().string() + "-2"));
  }
  EXPECT_TRUE(fs::is_directory(theirs)) << "an empty directory of someone else's was removed";
  EXPECT_FALSE(fs::exists(keep / (theirs.filename().string() + "-2")));
}

TEST_F(KeepDirectoryTest, LeavesNothingBehindWhenItKeptNothing) {
  const struct {
    const char* name;
    const char* file;       // put in the directory, when not null
    const char* directory;  // likewise
    bool stays;
  } cases[] = {
      {"empty", nullptr, nullptr, false},
      {"a kept run", "run-1.txt", nullptr, true},
      {"an empty directory inside", nullptr, "run-2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path keep = root_.path() / c.name;
    fs::path made;
    {
      const KeepDirectory directory(keep);
      made = directory.path();
      if (c.file != nullptr) std::ofstream(made / c.file) << "output\n";
      if (c.directory != nullptr) fs::create_directory(made / c.directory);
      ASSERT_TRUE(fs::is_directory(made));
    }
    EXPECT_EQ(fs::exists(made), c.stays);
    const std::set<std::string> left =
        c.stays ? std::set<std::string>{made.filename().string()} : std::set<std::string>{};
    EXPECT_EQ(names_in(keep), left) << "the owner mark stayed";
    if (c.file != nullptr) {
      EXPECT_TRUE(fs::is_regular_file(made / c.file));
    }
    if (c.directory != nullptr) {
      EXPECT_TRUE(fs::is_directory(made / c.directory));
    }
    EXPECT_TRUE(fs::is_directory(keep)) << "the keep path itself was removed";
  }
}

// Each fails for root as well: no permission is involved.
TEST_F(KeepDirectoryTest, RefusesAKeepPathThatCannotTakeFailures) {
  const fs::path file = root_.path() / "file";
  std::ofstream(file) << "in the way\n";
  const struct {
    const char* name;
    fs::path keep;
    std::optional<int> error;  // nullopt: whatever the kernel says
  } cases[] = {
      {"a regular file in the way", file, ENOTDIR},
      {"a path under a regular file", file / "keep" / "deeper", ENOTDIR},
      {"a name too long", root_.path() / std::string(300, 'k'), ENAMETOOLONG},
      {"under /proc", "/proc/self/soak-keep", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = tree(root_.path());
    try {
      const KeepDirectory directory(c.keep);
      ADD_FAILURE() << "made " << directory.path();
    } catch (const KeepDirectoryError& error) {
      if (c.error) {
        EXPECT_EQ(error.error(), *c.error);
      }
      EXPECT_NE(error.error(), 0);
      EXPECT_EQ(std::string(error.what()),
                "cannot keep failures in " + c.keep.string() + ": " + shr::process::describe(error.error()));
    }
    EXPECT_EQ(tree(root_.path()), before) << "a refused keep path left something behind";
  }
}

// Run by root, as CI runs it, the refusals are made on a thread that file
// permissions bind.
TEST_F(KeepDirectoryTest, RefusesAKeepPathItMayNotWriteIn) {
  use_zone("UTC");
  const fs::path read_only = root_.path() / "read-only";
  fs::create_directory(read_only);
  ASSERT_EQ(::chmod(read_only.c_str(), 0555), 0);
  const struct {
    const char* name;
    fs::path keep;
    fs::path refused;  // the path the message names
  } cases[] = {
      {"the keep path itself read-only", read_only, read_only / ("soak-20240305-060708-" + pid_text())},
      {"a keep path to make in a read-only directory", read_only / "keep", read_only / "keep"},
  };
  const bool bound = shr::testing::bound_by_file_permissions([&] {
    const fs::path probe = read_only / "probe";
    ASSERT_NE(::mkdir(probe.c_str(), 0755), 0) << "a read-only directory took a new one";
    ASSERT_EQ(errno, EACCES);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      try {
        const KeepDirectory directory(c.keep, kStart);
        ADD_FAILURE() << "made " << directory.path();
      } catch (const KeepDirectoryError& error) {
        EXPECT_EQ(error.error(), EACCES);
        EXPECT_EQ(std::string(error.what()), "cannot keep failures in " + c.refused.string() + ": Permission denied");
      }
      EXPECT_TRUE(fs::is_empty(read_only));
    }
  });
  ::chmod(read_only.c_str(), 0755);
  ASSERT_TRUE(bound) << "could not give up the capabilities that pass file permissions";
}

// While the soak lives, its directory's owner mark beside it names it.
TEST_F(KeepDirectoryTest, MarksItsDirectoryAsThisSoaksBesideIt) {
  use_zone("UTC");
  const fs::path keep = root_.path() / "keep";
  const KeepDirectory directory(keep, kStart);
  EXPECT_EQ(names_in(keep), (std::set<std::string>{"soak-20240305-060708-" + pid_text(),
                                                   ".soak-20240305-060708-" + pid_text() + ".owner"}));
  const auto mark = fields_of(shr::common::read_file(mark_of(directory.path())));
  ASSERT_EQ(mark.size(), 4u);
  EXPECT_EQ(mark.at(0), pid_text());
  EXPECT_TRUE(fs::is_empty(directory.path())) << "the mark is not in the directory";
}

// The directories that soaks killed outright left, swept at a later soak's
// start: an empty one goes with its mark; one that kept failures stays, only
// its mark goes; whatever cannot be judged gone stays as it is.
TEST_F(KeepDirectoryTest, ALaterSoakRemovesOnlyWhatAGoneSoakLeftEmpty) {
  use_zone("UTC");
  const fs::path keep = root_.path() / "keep";
  fs::create_directory(keep);
  const fs::path elsewhere = root_.path() / "elsewhere";
  fs::create_directory(elsewhere);
  std::optional<KeepDirectory> alive;
  const auto killed = [&keep](std::vector<std::string> entries) {
    return [&keep, entries] { return left_by_a_killed_soak(keep, entries); };
  };
  const auto killed_then = [&keep](std::function<void(const fs::path&)> after) {
    return [&keep, after]() -> std::optional<fs::path> {
      auto directory = left_by_a_killed_soak(keep, {});
      if (directory) after(*directory);
      return directory;
    };
  };
  const auto rewrite_mark = [](std::size_t field, std::string value) {
    return [field, value](const fs::path& directory) {
      const std::string line = shr::common::read_file(mark_of(directory));
      std::ofstream(mark_of(directory), std::ios::trunc) << with_field(line, field, value);
    };
  };
  const struct {
    const char* name;
    std::function<std::optional<fs::path>()> make;
    std::vector<std::string> kept;  // what stays in it, when it stays
    bool directory_stays;
    bool mark_stays;
  } cases[] = {
      {"killed with nothing kept", killed({}), {}, false, false},
      {"killed with a run kept", killed({"run-1.txt", "run-1.json"}), {"run-1.txt", "run-1.json"}, true, false},
      {"killed with an empty directory kept", killed({"run-2/"}), {"run-2"}, true, false},
      {"killed while it proved its directory", killed({".probe"}), {}, false, false},
      {"killed after its mark, before its directory",
       killed_then([](const fs::path& directory) { fs::remove(directory); }), {}, false, false},
      {"killed, its mark naming another PID namespace", killed_then(rewrite_mark(2, other_pid_namespace())), {},
       true, true},
      {"killed, its mark naming another boot", killed_then(rewrite_mark(3, other_boot_id())), {}, true, true},
      {"killed, its mark emptied",
       killed_then([](const fs::path& directory) { std::ofstream(mark_of(directory), std::ios::trunc); }), {}, true,
       true},
      {"killed, its directory now a link to an empty one",
       killed_then([&elsewhere](const fs::path& directory) {
         fs::remove(directory);
         fs::create_directory(elsewhere / "empty");
         fs::create_directory_symlink(elsewhere / "empty", directory);
       }),
       {}, true, true},
      {"alive: this process",
       [&]() -> std::optional<fs::path> {
         alive.emplace(keep, kStart);
         return alive->path();
       },
       {}, true, true},
      {"an older soak's, never marked",
       [&]() -> std::optional<fs::path> {
         const fs::path directory = keep / "soak-20240305-060708-1";
         fs::create_directory(directory);
         return directory;
       },
       {}, true, false},
  };
  std::vector<fs::path> made;
  int expected = 0;  // directories there before the sweep and not after
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto directory = c.make();
    ASSERT_TRUE(directory.has_value()) << "the soak was not killed as it should";
    made.push_back(*directory);
    expected += fs::exists(fs::symlink_status(*directory)) && !c.directory_stays ? 1 : 0;
  }

  EXPECT_EQ(remove_abandoned_keep_directories(keep), expected);
  for (std::size_t i = 0; i < made.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(fs::symlink_status(made[i])), c.directory_stays);
    EXPECT_EQ(fs::exists(fs::symlink_status(mark_of(made[i]))), c.mark_stays);
    if (c.directory_stays && fs::is_directory(fs::symlink_status(made[i]))) {
      const std::set<std::string> kept(c.kept.begin(), c.kept.end());
      EXPECT_EQ(names_in(made[i]), kept);
    }
  }
  EXPECT_TRUE(fs::is_directory(elsewhere / "empty")) << "a link was followed";
  EXPECT_EQ(remove_abandoned_keep_directories(keep), 0) << "a second sweep found more";
}

// Under a umask that takes the owner's write bit the soak's directory is
// made read-only: made, then refused, it must not stay behind. Run by root,
// the refusal is made on a thread that file permissions bind.
TEST_F(KeepDirectoryTest, RemovesItsOwnDirectoryAgainWhenItCannotWriteThere) {
  use_zone("UTC");
  const fs::path keep = root_.path() / "keep";
  fs::create_directory(keep);  // writable: only what is made in it is not
  const fs::path refused = keep / ("soak-20240305-060708-" + pid_text());
  const bool bound = shr::testing::bound_by_file_permissions([&] {
    const mode_t before = ::umask(0222);
    try {
      const KeepDirectory directory(keep, kStart);
      ADD_FAILURE() << "made " << directory.path();
    } catch (const KeepDirectoryError& error) {
      EXPECT_EQ(error.error(), EACCES);
      EXPECT_EQ(std::string(error.what()), "cannot keep failures in " + refused.string() + ": Permission denied");
    }
    ::umask(before);
  });
  ASSERT_TRUE(bound) << "could not give up the capabilities that pass file permissions";
  EXPECT_EQ(names_in(keep), std::set<std::string>{}) << "a refused directory or its mark stayed";
}

}  // namespace
