// What vesk leaves on disk: private files whatever the umask.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "vesk_harness.hpp"

namespace vesk_test {
namespace {

// Clears the process umask, creates a session and queues a message, then walks the home directory
// and checks the mode of each entry. The umask belongs to the whole process and is inherited by
// its children, so the guard keeps the old mask and its destructor puts it back.
class PermissiveUmask {
 public:
  PermissiveUmask() : saved_(::umask(0)) {}
  PermissiveUmask(const PermissiveUmask&) = delete;
  PermissiveUmask& operator=(const PermissiveUmask&) = delete;
  ~PermissiveUmask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

TEST(Files, AreOwnerOnlyUnderAPermissiveUmask) {
  TempHome home;
  const Vesk vesk(home);
  {
    PermissiveUmask umask;
    vesk.create_session("s");
    ASSERT_EQ(vesk.send("s", "queued").status.code, 0);
  }
  // The recursive walk below yields what lies under the root but not the root itself, so that is
  // checked here.
  struct stat root {};
  ASSERT_EQ(::lstat(home.nrv_home().c_str(), &root), 0);
  EXPECT_EQ(root.st_mode & 07777, 0700u);
  std::size_t files = 0;
  std::size_t dirs = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.nrv_home())) {
    struct stat info {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
    const mode_t mode = info.st_mode & 07777;
    if (S_ISDIR(info.st_mode)) {
      ++dirs;
      EXPECT_EQ(mode, 0700u) << entry.path();
    } else {
      ++files;
      EXPECT_EQ(mode, 0600u) << entry.path();
    }
  }
  // tolvery, the session, pending, claimed; info.json, the lock, one message.
  EXPECT_EQ(dirs, 4u);
  EXPECT_EQ(files, 3u);
}

}  // namespace
}  // namespace vesk_test
