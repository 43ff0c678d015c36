// The soak's own directory for failing runs: named by its start and pid,
// never shared or reused, gone again when it kept nothing, and refused at
// once, in one line, when the keep path cannot take failures.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "common/temp_dir.hpp"
#include "keep_directory.hpp"
#include "process/system_error.hpp"
#include "support/bound_by_file_permissions.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using shr::testing::ScopedEnv;
using shr::tools::KeepDirectory;
using shr::tools::KeepDirectoryError;

// 2024-03-05 06:07:08 UTC.
const auto kStart = std::chrono::system_clock::from_time_t(1709618828);

std::string pid_text() { return std::to_string(::getpid()); }

// Every path under `root`, to tell what a step left behind.
std::set<fs::path> tree(const fs::path& root) {
  std::set<fs::path> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) paths.insert(entry.path());
  return paths;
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

}  // namespace
