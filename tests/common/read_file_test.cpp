// A file that must be a regular one of bounded size (the check's info.json):
// the bound holds to the byte, and anything else is refused by its kind,
// named as the kernel has it.
#include "common/read_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/file_kind.hpp"
#include "common/temp_dir.hpp"

namespace shr::common {
namespace {

namespace fs = std::filesystem;

// The most the check reads of an info.json (check/stream_hook_race.cpp).
constexpr std::size_t kInfoMaxBytes = 1024 * 1024;

std::string refusal(const fs::path& path, std::size_t max_bytes) {
  try {
    read_regular_file(path, max_bytes);
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

TEST(ReadRegularFile, TakesAFileOfExactlyTheLimitAndRefusesOneByteMore) {
  struct Case {
    std::size_t size;
    std::string refused;  // empty: read whole
  };
  const TempDir dir("read-file.");
  for (const Case& c : {Case{kInfoMaxBytes, ""},
                        Case{kInfoMaxBytes + 1, ": 1048577 bytes, more than the 1048576 bytes it may hold"}}) {
    SCOPED_TRACE(c.size);
    const fs::path file = dir.path() / "info.json";
    { std::ofstream(file) << std::string(c.size, 'x'); }
    ASSERT_EQ(fs::file_size(file), c.size);
    if (c.refused.empty()) {
      EXPECT_EQ(read_regular_file(file, kInfoMaxBytes).size(), c.size);
    } else {
      EXPECT_EQ(refusal(file, kInfoMaxBytes), file.string() + c.refused);
    }
  }
}

// The first block device under /dev, if the machine has one.
std::optional<fs::path> some_block_device() {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/dev", error)) {
    struct stat info {};
    if (::stat(entry.path().c_str(), &info) == 0 && S_ISBLK(info.st_mode)) return entry.path();
  }
  return std::nullopt;
}

TEST(ReadRegularFile, NamesTheKindOfWhatIsNotARegularFile) {
  const TempDir dir("read-file.");
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    fs::path path;
    std::string kind;
  };
  std::vector<Case> cases = {{"/dev/null", "a character device"},
                             {dir.path(), "a directory"},
                             {fifo, "a FIFO"}};
  const auto block = some_block_device();
  if (block) cases.push_back({*block, "a block device"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    struct stat info {};
    ASSERT_EQ(::stat(c.path.c_str(), &info), 0);
    EXPECT_EQ(file_kind(info.st_mode), c.kind);
    // Reading needs the right to open it, which a block device often withholds.
    if (::access(c.path.c_str(), R_OK) != 0) continue;
    EXPECT_EQ(refusal(c.path, kInfoMaxBytes), c.path.string() + ": not a regular file (" + c.kind + ")");
  }
  if (!block) GTEST_SKIP() << "no block device under /dev to name";
}

}  // namespace
}  // namespace shr::common
