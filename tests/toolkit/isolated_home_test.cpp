/*
 * Checks the contents and lifetime of the temporary home that setup_home makes: what it seeds,
 * when the directory goes away, and how a failed setup is reported. The fixture points TMPDIR at a
 * fresh parent directory, so a test can prove the cleanup by finding that parent empty. The last
 * test checks settings_text on literal paths and needs no home.
 */
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner/failure.hpp"
#include "support/test_support.hpp"
#include "toolkit/isolated_home.hpp"
#include "common/read_file.hpp"
#include "toolkit/target_launcher.hpp"
#include "common/temp_dir.hpp"

namespace shr::toolkit {
namespace {

namespace fs = std::filesystem;

// Gives a set because directory_iterator promises no order. It does not descend, so a subdirectory
// appears by its name only.
std::set<std::string> entries(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename());
  return names;
}

// A private temporary directory for the homes of one test, named by TMPDIR.
class IsolatedHomeTest : public ::testing::Test {
 protected:
  IsolatedHomeTest() : parent_dir_("shr-home-test."), tmpdir_("TMPDIR", parent_.string()) {}

  // The order of these members matters: parent_ refers into parent_dir_, and tmpdir_ is built from
  // parent_. Destruction runs backwards, so TMPDIR is restored before parent_dir_ is destroyed.
  common::TempDir parent_dir_;
  const fs::path& parent_ = parent_dir_.path();
  testing::ScopedEnv tmpdir_;
};

TEST_F(IsolatedHomeTest, HoldsExactlyTheTwoSeededFiles) {
  const IsolatedHome home = setup_home();
  EXPECT_TRUE(home.path().is_absolute());
  EXPECT_EQ(home.path().parent_path(), parent_);
  EXPECT_EQ(entries(home.path()), std::set<std::string>{".claude"});
  EXPECT_EQ(entries(home.path() / ".claude"),
            (std::set<std::string>{"settings.json", "LIVE_AGENT_IDS.json"}));

  const std::string target = target_path().string();
  EXPECT_EQ(common::read_file(home.path() / ".claude" / "settings.json"),
            "{\"env\":{\"VESK\":\"" + target + "\",\"LIVE\":\"" + target + " live\"},\"hooks\":{}}");
  const std::string registry = common::read_file(home.path() / ".claude" / "LIVE_AGENT_IDS.json");
  EXPECT_EQ(registry, "{\"ids\":[],\"last_used\":\"\"}");
  EXPECT_EQ(registry.size(), 25u);
}

TEST_F(IsolatedHomeTest, RemovedWithEverythingInItWhenReleased) {
  fs::path path;
  {
    const IsolatedHome home = setup_home();
    path = home.path();
    fs::create_directories(path / ".nrv" / "tolvery" / "session");
    // The stream is a temporary that closes at the end of this statement, so no open file is left
    // when home is released.
    std::ofstream(path / ".nrv" / "tolvery" / "session" / "info.json") << "{}";
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::is_empty(parent_));
}

TEST_F(IsolatedHomeTest, RemovedWhenAFailurePassesThroughItsScope) {
  fs::path path;
  try {
    const IsolatedHome home = setup_home();
    path = home.path();
    runner::fail("a later step failed");
  } catch (const runner::Failure&) {
  }
  // An empty path would mean that setup_home itself failed; the next check would then pass without
  // testing anything.
  ASSERT_FALSE(path.empty());
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(IsolatedHomeTest, EachCallMakesANewDirectoryAndMovingKeepsOne) {
  IsolatedHome first = setup_home();
  IsolatedHome second = setup_home();
  EXPECT_NE(first.path(), second.path());
  const fs::path first_path = first.path();
  const fs::path second_path = second.path();

  IsolatedHome moved = std::move(first);
  EXPECT_EQ(moved.path(), first_path);
  EXPECT_TRUE(fs::exists(first_path));
  moved = std::move(second);  // releases what `moved` held
  EXPECT_FALSE(fs::exists(first_path));
  EXPECT_TRUE(fs::exists(second_path));
}

// Writing the settings file fails (the file size limit, which binds root too):
// the check fails generically and the partly seeded directory is gone.
TEST_F(IsolatedHomeTest, AFailureWhileSeedingLeavesNothingBehind) {
  struct TinyFileLimit {
    rlimit previous{};
    struct sigaction previous_action {};
    TinyFileLimit() {
      getrlimit(RLIMIT_FSIZE, &previous);
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;  // EFBIG rather than SIGXFSZ
      // Must come before the limit drops, because the default action of SIGXFSZ ends the process.
      sigaction(SIGXFSZ, &ignore, &previous_action);
      // Only the soft limit changes, so the destructor can raise it again without privilege. The
      // settings text has used up 16 bytes before the target path even begins, so it cannot fit.
      rlimit tiny = previous;
      tiny.rlim_cur = 16;
      setrlimit(RLIMIT_FSIZE, &tiny);
    }
    ~TinyFileLimit() {
      // The limit goes back first, so no write can meet the tiny limit with the old signal action
      // in force.
      setrlimit(RLIMIT_FSIZE, &previous);
      sigaction(SIGXFSZ, &previous_action, nullptr);
    }
  };
  std::string message;
  {
    // The limit binds the whole test process, so this scope ends before the expectations, whose
    // own output may go to a file.
    TinyFileLimit limit;
    try {
      setup_home();
    } catch (const runner::Failure& failure) {
      message = failure.message();
    }
  }
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(message.rfind("unexpected error: ", 0), 0u) << message;
  EXPECT_NE(message.find("settings.json: File too large"), std::string::npos) << message;
  EXPECT_TRUE(fs::is_empty(parent_));
}

TEST_F(IsolatedHomeTest, AnUnusableTemporaryDirectoryFailsGenerically) {
  // Overrides the fixture's TMPDIR; being destroyed first, it puts the parent's path back before
  // tmpdir_ restores the original value.
  testing::ScopedEnv tmpdir("TMPDIR", (parent_ / "missing").string());
  try {
    setup_home();
    ADD_FAILURE() << "made a home";
  } catch (const runner::Failure& failure) {
    EXPECT_EQ(failure.message().rfind("unexpected error: ", 0), 0u);
    EXPECT_NE(failure.message().find("No such file or directory"), std::string::npos)
        << failure.message();
  }
}

TEST(SettingsText, PathWithSlashesOnly) {
  struct Case {
    std::string target;
    std::string expected;
  };
  // Backslashes turn into slashes one for one, so a leading pair stays a pair, and a blank in the
  // path gets no quotes or escape.
  const std::vector<Case> cases = {
      {"/opt/build/vesk", R"({"env":{"VESK":"/opt/build/vesk","LIVE":"/opt/build/vesk live"},"hooks":{}})"},
      {R"(C:\build\vesk.exe)", R"({"env":{"VESK":"C:/build/vesk.exe","LIVE":"C:/build/vesk.exe live"},"hooks":{}})"},
      {R"(\\server\share\v k)", R"({"env":{"VESK":"//server/share/v k","LIVE":"//server/share/v k live"},"hooks":{}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(settings_text(c.target), c.expected);
  }
}

}  // namespace
}  // namespace shr::toolkit
