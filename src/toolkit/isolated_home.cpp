#include "toolkit/isolated_home.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "process/child.hpp"
#include "process/fd.hpp"
#include "runner/failure.hpp"
#include "toolkit/target_launcher.hpp"

namespace shr::toolkit {
namespace {

std::filesystem::path temporary_directory() {
  const char* tmpdir = ::getenv("TMPDIR");
  const std::filesystem::path base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  return std::filesystem::absolute(base);
}

// mkdtemp picks the name and never reuses one that is taken; mktemp(1)'s
// default pattern.
std::filesystem::path make_directory() {
  std::string pattern = (temporary_directory() / "tmp.XXXXXX").string();
  std::vector<char> writable(pattern.begin(), pattern.end());
  writable.push_back('\0');
  if (::mkdtemp(writable.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot create a temporary directory like " + pattern);
  }
  return std::filesystem::path(writable.data());
}

// Writes the whole text, creating or truncating the file.
void write_file(const std::filesystem::path& path, std::string_view text) {
  process::Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file.valid()) throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
  try {
    process::write_all(file.get(), text);
  } catch (const process::ProcessError& error) {
    throw std::runtime_error("cannot write " + path.string() + ": " + error.what());
  }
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

IsolatedHome::IsolatedHome(IsolatedHome&& other) noexcept : path_(std::exchange(other.path_, {})) {}

IsolatedHome& IsolatedHome::operator=(IsolatedHome&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

IsolatedHome::~IsolatedHome() { remove(); }

void IsolatedHome::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

std::string settings_text(std::string_view target) {
  std::string path(target);
  std::replace(path.begin(), path.end(), '\\', '/');
  return R"({"env":{"VESK":")" + path + R"(","LIVE":")" + path + R"( live"},"hooks":{}})";
}

IsolatedHome setup_home() {
  IsolatedHome home = runner::or_fail_generic([] { return IsolatedHome(make_directory()); });
  runner::or_fail_generic([&] { seed(home.path()); });
  return home;
}

}  // namespace shr::toolkit
