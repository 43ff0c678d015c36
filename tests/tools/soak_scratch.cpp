#include "tools/soak_scratch.hpp"

#include "tools/ended_descendants.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <system_error>

namespace shr::tools_test {
namespace fs = std::filesystem;

SoakScratch::SoakScratch() {
  fs::create_directory(tmpdir());
  // A check cut short leaves the double's listener and send behind; as a
  // subreaper this process gets them instead of init, and can end them.
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    throw std::system_error(errno, std::generic_category(), "PR_SET_CHILD_SUBREAPER");
  }
}

SoakScratch::~SoakScratch() {
  try {
    for (const auto& call : calls()) {
      // Only a child of this process: a pid taken over by a stranger is not.
      if (::waitpid(call.pid, nullptr, WNOHANG) != 0) continue;
      ::kill(call.pid, SIGKILL);
      while (::waitpid(call.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  } catch (const std::exception&) {
    // A log that cannot be read names no process to end.
  }
  // Whatever else the soak left, however deep and stopped or not: a
  // listener's child left stopped would keep the test's output open.
  EXPECT_TRUE(end_descendants()) << "processes the soak started outlived the test";
}

std::vector<std::string> SoakScratch::args(const std::vector<std::string>& more) const {
  std::vector<std::string> all{"--check", STREAM_HOOK_RACE_DOUBLE_PATH, "--json", summary_path().string(),
                               "--keep", keep().string()};
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

Env SoakScratch::env(const Env& script) const {
  Env all{{"TMPDIR", tmpdir().string()}, {"VESK_DOUBLE_LOG", log().string()}};
  all.insert(all.end(), script.begin(), script.end());
  return all;
}

nlohmann::json SoakScratch::summary() const {
  std::ifstream file(summary_path());
  if (!file) throw std::runtime_error("no summary at " + summary_path().string());
  return nlohmann::json::parse(file);
}

std::vector<vesk_double::testing::LoggedCall> SoakScratch::calls() const {
  return vesk_double::testing::read_call_log(log());
}

int SoakScratch::entries_in_tmpdir() const {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(tmpdir())) ++count;
  return count;
}

std::vector<fs::path> SoakScratch::keep_dirs() const {
  std::vector<fs::path> dirs;
  if (!fs::exists(keep())) return dirs;
  for (const auto& entry : fs::directory_iterator(keep())) dirs.push_back(entry.path());
  return dirs;
}

std::vector<fs::path> SoakScratch::kept_files(const std::string& extension) const {
  std::vector<fs::path> files;
  for (const fs::path& dir : keep_dirs()) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().extension() == extension) files.push_back(entry.path());
    }
  }
  return files;
}

}  // namespace shr::tools_test
