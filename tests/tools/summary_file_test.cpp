// The --json summary's file: two soaks never write it unawares, and a reader
// never finds it half written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>

#include "common/read_file.hpp"
#include "common/temp_dir.hpp"
#include "soak/summary_file.hpp"

namespace {

namespace fs = std::filesystem;
using shr::tools::SummaryFile;

std::string refusal_of(const fs::path& file) {
  try {
    SummaryFile claim(file);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

// The lock file beside the file, the links on the way to it followed.
std::string lock_of(const fs::path& file) { return fs::weakly_canonical(file).string() + ".lock"; }

TEST(SummaryFile, ASecondClaimIsRefusedWhileTheFirstHolds) {
  const shr::common::TempDir dir;
  const fs::path file = dir.path() / "soak.json";
  std::optional<SummaryFile> first(std::in_place, file);
  EXPECT_EQ(refusal_of(file), file.string() + " is being written by another soak: " + lock_of(file) + " is locked");
  first.reset();
  EXPECT_EQ(refusal_of(file), "");
  EXPECT_FALSE(fs::exists(file.string() + ".lock")) << "the lock file stays behind";
}

// A soak killed outright leaves its lock file, but no lock on it.
TEST(SummaryFile, ALockFileLeftBehindIsTakenOver) {
  const shr::common::TempDir dir;
  const fs::path file = dir.path() / "soak.json";
  std::ofstream(file.string() + ".lock") << "";
  EXPECT_EQ(refusal_of(file), "");
}

TEST(SummaryFile, RefusesAFileItCannotWriteBeforeAnythingRuns) {
  const shr::common::TempDir dir;
  const fs::path missing = dir.path() / "no-such-directory" / "soak.json";
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(refusal_of(dir.path()),
            "cannot write the JSON summary to " + dir.path().string() + ": not a regular file (a directory)");
  EXPECT_EQ(refusal_of(fifo), "cannot write the JSON summary to " + fifo.string() + ": not a regular file (a FIFO)");
  EXPECT_EQ(refusal_of("/dev/null"),
            "cannot write the JSON summary to /dev/null: not a regular file (a character device)");
  EXPECT_EQ(refusal_of(missing), "cannot write the JSON summary to " + missing.string() + ": " + lock_of(missing) +
                                     ": No such file or directory");
}

// The summary already there is replaced, never rewritten in place: a reader
// holding it (here a second link) reads the old one whole.
TEST(SummaryFile, ReplacesTheSummaryWhole) {
  const shr::common::TempDir dir;
  const fs::path file = dir.path() / "soak.json";
  const fs::path reader = dir.path() / "held-by-a-reader.json";
  std::ofstream(file) << "{\"runs\": 1}\n";
  fs::create_hard_link(file, reader);
  {
    const SummaryFile claim(file);
    claim.write("{\"runs\": 2}\n");
  }
  EXPECT_EQ(shr::common::read_file(file), "{\"runs\": 2}\n");
  EXPECT_EQ(shr::common::read_file(reader), "{\"runs\": 1}\n");
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2) << "a staged file or the lock file stayed";
}

// A link into a shared results directory stays a link to the new summary.
TEST(SummaryFile, ReplacesTheFileALinkNames) {
  const shr::common::TempDir dir;
  const fs::path results = dir.path() / "results.json";
  const fs::path link = dir.path() / "soak.json";
  std::ofstream(results) << "{\"runs\": 1}\n";
  fs::create_symlink(results, link);
  {
    const SummaryFile claim(link);
    EXPECT_EQ(refusal_of(results),
              results.string() + " is being written by another soak: " + lock_of(results) + " is locked");
    claim.write("{\"runs\": 2}\n");
  }
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(shr::common::read_file(results), "{\"runs\": 2}\n");
}

}  // namespace
