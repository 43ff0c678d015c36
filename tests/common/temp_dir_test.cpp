// The temporary directory goes away whole, whatever was left in it: read-only
// directories, directories of mode 000, symbolic links that point out of it.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/temp_dir.hpp"

namespace shr::common {
namespace {

namespace fs = std::filesystem;

// Permissions bind only a user who is not root, so the removal runs in a
// child that has become "nobody" when the test runs as root. The child's
// exit code tells what it found: 0 removed whole, 1 left behind, 2 set-up
// failed.
int removal_as_unprivileged_user(const fs::path& outside) {
  const pid_t pid = ::fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    fs::path removed;
    try {
      TempDir dir;
      removed = dir.path();
      fs::create_directories(dir.path() / "read_only" / "deep");
      std::ofstream(dir.path() / "read_only" / "deep" / "file") << "x";
      fs::create_directory(dir.path() / "mode_000");
      std::ofstream(dir.path() / "mode_000" / "file") << "x";
      fs::create_directory_symlink(outside, dir.path() / "link_out");
      ::chmod((dir.path() / "read_only" / "deep").c_str(), 0500);
      ::chmod((dir.path() / "read_only").c_str(), 0500);
      ::chmod((dir.path() / "mode_000").c_str(), 0);
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(fs::exists(fs::symlink_status(removed)) ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

TEST(TempDir, RemovesReadOnlyDirectoriesAndNeverFollowsALink) {
  const fs::path outside = fs::temp_directory_path() / ("temp_dir_test_outside_" + std::to_string(::getpid()));
  fs::create_directories(outside);
  ::chmod(outside.c_str(), 0777);
  std::ofstream(outside / "keep") << "kept";
  EXPECT_EQ(removal_as_unprivileged_user(outside), 0);
  EXPECT_TRUE(fs::exists(outside / "keep")) << "the removal followed a link out of the directory";
  fs::remove_all(outside);
}

// A process that has run out of descriptors (every number up to its limit
// taken) still removes the directory: one was set aside for that. In a child,
// so that this process keeps its own.
TEST(TempDir, IsRemovedByAProcessWithoutAFreeDescriptor) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    fs::path removed;
    {
      TempDir dir;
      removed = dir.path();
      fs::create_directories(dir.path() / "a" / "b" / "c");
      std::ofstream(dir.path() / "a" / "b" / "c" / "file") << "x";
      const rlimit few{64, 64};  // a quick way to the limit, whatever it was
      ::setrlimit(RLIMIT_NOFILE, &few);
      while (::open("/dev/null", O_RDONLY) >= 0) {
      }
      if (errno != EMFILE) ::_exit(2);
    }
    ::_exit(fs::exists(fs::symlink_status(removed)) ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: left behind; 2: could not use up the descriptors";
}

// Whatever the umask, nobody but its owner can look into it.
TEST(TempDir, IsPrivateWhateverTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0777}}) {
    SCOPED_TRACE(mask);
    const mode_t previous = ::umask(mask);
    TempDir dir;
    ::umask(previous);
    EXPECT_EQ(fs::status(dir.path()).permissions(), fs::perms::owner_all);
  }
}

}  // namespace
}  // namespace shr::common
