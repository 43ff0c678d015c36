/*
 * Checks which program spawn_target starts and which arguments, environment and pipes it gets. The
 * target here is the probe child, which takes its script from PROBE_ACTIONS and prints what it was
 * given. The tests pass that script as extra environment and compare the output as exact text.
 */
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "process/child.hpp"
#include "support/test_support.hpp"
#include "toolkit/isolated_home.hpp"
#include "toolkit/target_launcher.hpp"

namespace shr::toolkit {
namespace {

using namespace std::chrono_literals;
using Env = std::vector<std::pair<std::string_view, std::string_view>>;

std::string output_of(process::Child& child) {
  auto output = child.wait_with_output_until(std::chrono::steady_clock::now() + 60s);
  if (!output) throw std::runtime_error("target did not end within the bound");
  // Standard error and the exit status are dropped, so a probe that stops at an unknown action
  // shows up only as missing output.
  return output->out;
}

TEST(TargetLauncher, TargetPathIsTheBuiltInAbsolutePath) {
  EXPECT_TRUE(target_path().is_absolute());
  EXPECT_EQ(target_path(), std::filesystem::path(PROBE_CHILD));
}

TEST(TargetLauncher, IsolatedEnvironmentInOrder) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"HOME", "/tmp/tmp.abc"}, {"USERPROFILE", "/tmp/tmp.abc"}, {"NRV_HOME", "/tmp/tmp.abc/.nrv"}};
  EXPECT_EQ(isolated_env("/tmp/tmp.abc"), expected);
}

TEST(TargetLauncher, TargetRunsInTheIsolatedEnvironment) {
  // The differing HOME shows that the isolated value replaces an inherited one, while the second
  // variable shows that unrelated ones pass through.
  testing::ScopedEnv home_of_check("HOME", "/home/of/the/check");
  testing::ScopedEnv inherited("SHR_TOOLKIT_INHERITED", "from the check");
  const IsolatedHome home = setup_home();
  const std::string h = home.path().string();
  const std::string_view args[] = {"poll", "an argument with blanks", "listen"};
  const Env extra = {{"PROBE_ACTIONS",
                      "args,env=HOME,env=USERPROFILE,env=NRV_HOME,env=SHR_TOOLKIT_INHERITED"}};
  process::Child child = spawn_target(home.path(), args, extra);

  EXPECT_FALSE(child.stdin_pipe().has_value()) << "standard input is the check's own";
  EXPECT_TRUE(child.stdout_pipe().has_value());
  EXPECT_TRUE(child.stderr_pipe().has_value());
  EXPECT_EQ(output_of(child),
            "arg:poll\narg:an argument with blanks\narg:listen\n"
            "env:HOME=" + h + "\nenv:USERPROFILE=" + h + "\nenv:NRV_HOME=" + h + "/.nrv\n"
            "env:SHR_TOOLKIT_INHERITED=from the check\n");
}

TEST(TargetLauncher, ExtraEnvironmentAppliesInOrderOverTheIsolatedOne) {
  const IsolatedHome home = setup_home();
  // Later pairs win: HOME goes from the isolated path to /first and then /second. The probe prints
  // a line for each matching entry, so the exact text also proves that no duplicates remain.
  const Env extra = {{"HOME", "/first"},
                     {"PROBE_ACTIONS", "env=HOME,env=USERPROFILE,env=SHR_TWICE"},
                     {"SHR_TWICE", "one"},
                     {"HOME", "/second"},
                     {"SHR_TWICE", "two"}};
  process::Child child = spawn_target(home.path(), {}, extra);
  EXPECT_EQ(output_of(child), "env:HOME=/second\nenv:USERPROFILE=" + home.path().string() +
                                  "\nenv:SHR_TWICE=two\n");
}

}  // namespace
}  // namespace shr::toolkit
