/*
 * Builds the throwaway home in two stages, a fresh temporary directory and then its seed files,
 * and turns an error in either into a check failure at the caller's location. The handle owns the
 * directory before seeding starts, so a failed seed removes it while unwinding.
 */
#include "toolkit/isolated_home.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "process/child.hpp"
#include "process/fd.hpp"
#include "runner/failure.hpp"
#include "toolkit/target_launcher.hpp"

namespace shr::toolkit {
namespace {

// Writes the whole text, creating or truncating the file.
void write_file(const std::filesystem::path& path, std::string_view text) {
  process::Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file.valid()) throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
  try {
    process::write_all(file.get(), text);
  } catch (const process::ProcessError& error) {
    throw std::runtime_error("cannot write " + path.string() + ": " + error.what());
  }
  // Closed by hand because some write errors surface only at close(), where a destructor could not
  // report them. release() gives up ownership first, so the descriptor is not closed twice.
  if (::close(file.release()) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
  }
}

void seed(const std::filesystem::path& home) {
  const auto claude = home / ".claude";
  std::filesystem::create_directories(claude);
  write_file(claude / "settings.json", settings_text(target_path().string()));
  write_file(claude / "LIVE_AGENT_IDS.json", kRegistryText);
}

}  // namespace

std::string settings_text(std::string_view target) {
  std::string path(target);
  // C:\bin\t becomes C:/bin/t; in the JSON string a backslash would start an escape.
  std::replace(path.begin(), path.end(), '\\', '/');
  return R"({"env":{"VESK":")" + path + R"(","LIVE":")" + path + R"( live"},"hooks":{}})";
}

IsolatedHome setup_home(std::source_location where) {
  IsolatedHome home = runner::or_fail_generic([] { return IsolatedHome(common::TempDir()); }, where);
  runner::or_fail_generic([&] { seed(home.path()); }, where);
  return home;
}

}  // namespace shr::toolkit
