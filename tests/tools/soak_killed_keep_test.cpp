// A soak killed outright (SIGKILL) cannot remove the keep directory it made
// before its first run: a later soak on the same keep path removes it, empty
// as it is, and its owner mark, so that nothing of the killed soak's stays.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "double/logged_call.hpp"
#include "process/child.hpp"
#include "forcing/process_tree.hpp"
#include "support/run_program.hpp"
#include "tools/soak_scratch.hpp"

namespace {

using namespace std::chrono_literals;
using shr::process::Child;
using shr::process::Stdio;
using shr::testing::run_program;
using shr::tools_test::SoakScratch;
namespace fs = std::filesystem;

constexpr auto kCallBound = 60s;

std::set<std::string> names_in(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
  return names;
}

// Ends and reaps the copies of the check that a killed soak left to this
// process, their subreaper: how their runs end is not what is tested here.
// Each is a child of this process, not yet reaped, so its pid is its own.
void end_orphaned_copies() {
  for (const pid_t pid : shr::tools::children_of(::getpid())) {
    const auto argv = shr::tools::command_line_of(pid);
    if (!argv || argv->empty() || (*argv)[0] != STREAM_HOOK_RACE_DOUBLE_PATH) continue;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

TEST(SoakKilled, ALaterSoakRemovesTheEmptyKeepDirectoryItLeft) {
  const SoakScratch scratch;
  const auto args = scratch.args({"--runs", "1", "--perturb", "none"});
  // The send hangs, so the soak is in its first run when it is killed, its
  // keep directory made and still empty.
  Child soak = Child::spawn({.program = SOAK_PATH,
                             .args = args,
                             .env = scratch.env({{"VESK_DOUBLE_SEND_HANG", "1"}}),
                             .in = Stdio::null,
                             .out = Stdio::pipe,
                             .err = Stdio::pipe});
  ASSERT_TRUE(vesk_double::testing::wait_for_call(scratch.log(), "send", std::chrono::steady_clock::now() + kCallBound))
      << "the soak's run never sent";
  soak.kill();
  ASSERT_TRUE(soak.wait().signalled);
  end_orphaned_copies();
  const auto left = names_in(scratch.keep());
  ASSERT_EQ(left.size(), 2u) << "the killed soak's directory and its owner mark";
  const std::string killed = *left.rbegin();  // "soak-..." sorts after ".soak-...owner"
  ASSERT_TRUE(killed.starts_with("soak-")) << killed;
  EXPECT_EQ(*left.begin(), "." + killed + ".owner");
  EXPECT_TRUE(fs::is_empty(scratch.keep() / killed));

  const auto later = run_program(SOAK_PATH, args, scratch.env({}));
  EXPECT_EQ(later.status, 0) << later.report();
  EXPECT_EQ(names_in(scratch.keep()), std::set<std::string>{}) << "the killed soak's keep directory stayed";
}

}  // namespace
