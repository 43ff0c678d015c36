// The check and the soak against a listener that hides its one delivery in a
// line of 300 MiB (huge_line_vesk): the verdict is the one the token count
// over every byte gives, and neither the check nor the soak holds more memory
// for it than for a line of a few bytes.
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/read_file.hpp"
#include "common/temp_dir.hpp"
#include "process/child.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The goal for the check's and the soak's resident memory, whatever the
// target prints. A sanitizer's shadow memory and quarantine grow every
// allocation many times over, so there the bound says nothing of ours: it
// is not asserted.
constexpr long kMostResidentKib = 64 * 1024;
#ifdef SHR_SANITIZED
constexpr bool kMemoryIsOurs = false;
#else
constexpr bool kMemoryIsOurs = true;
#endif

struct Finished {
  shr::process::ExitStatus status;
  std::string output;
  long peak_resident_kib = 0;
};

// Runs `program` with the wrapped double and `copies` deliveries per line in
// the environment, to its end within a generous bound.
Finished run(const std::string& program, const std::vector<std::string>& args, int copies,
             const fs::path& tmpdir) {
  shr::process::Command command{.program = program,
                                .args = args,
                                .env = {{"HUGE_LINE_VESK_WRAPS", VESK_DOUBLE_PATH},
                                        {"HUGE_LINE_VESK_COPIES", std::to_string(copies)},
                                        {"TMPDIR", tmpdir.string()}},
                                .in = shr::process::Stdio::null,
                                .out = shr::process::Stdio::pipe,
                                .err = shr::process::Stdio::pipe,
                                .descriptor_3 = -1};
  shr::process::Child child = shr::process::Child::spawn(command);
  const auto output = child.wait_with_output_until(std::chrono::steady_clock::now() + 600s);
  if (!output) throw std::runtime_error(program + " did not end within 600 s");
  return Finished{.status = output->status, .output = output->out + output->err,
                  .peak_resident_kib = child.peak_resident_kib()};
}

void expect_small(const Finished& finished, const std::string& what) {
  EXPECT_GT(finished.peak_resident_kib, 0) << what << ": no resident size was told";
  if (kMemoryIsOurs) {
    EXPECT_LT(finished.peak_resident_kib, kMostResidentKib) << what << " held " << finished.peak_resident_kib << " KiB";
  }
}

class HugeLine : public ::testing::Test {
 protected:
  shr::common::TempDir scratch_{"shr-huge-line."};
};

// One token, in the middle of the line, in the part the check does not keep:
// only counting every byte finds it, and finding it once passes.
TEST_F(HugeLine, OneTokenInTheUnkeptMiddleCountsAndPasses) {
  const Finished check = run(HUGE_LINE_CHECK_PATH, {}, 1, scratch_.path());
  EXPECT_EQ(check.status.code, 0) << check.output.substr(0, 4000);
  expect_small(check, "the check");
}

// Two tokens, both in the unkept middle: the check fails with the count the
// whole line gives, and shows the line's ends with what it left out named.
TEST_F(HugeLine, TwoTokensInTheUnkeptMiddleFailAsDoubled) {
  const Finished check = run(HUGE_LINE_CHECK_PATH, {}, 2, scratch_.path());
  EXPECT_EQ(check.status.code, 101);
  EXPECT_NE(check.output.find("exactly-once invariant violated: stream_count=2 hook_count=0 (expected total=1)"),
            std::string::npos)
      << check.output.substr(0, 4000);
  EXPECT_NE(check.output.find(" MiB ("), std::string::npos) << check.output.substr(0, 4000);
  EXPECT_NE(check.output.find(" bytes) left out … \"xxx"), std::string::npos) << check.output.substr(0, 4000);
  EXPECT_LT(check.output.size(), 1u << 20) << "the failure shows more than the line's ends";
  expect_small(check, "the check");
}

// The soak of that check keeps the failing run in files its own replay and
// page read, and holds no more memory than for a short line.
TEST_F(HugeLine, TheSoakKeepsAFailureItsReplayReads) {
  const fs::path keep = scratch_.path() / "kept";
  const Finished soak = run(SOAK_PATH,
                            {"--check", HUGE_LINE_CHECK_PATH, "--runs", "1", "--parallel", "1", "--perturb", "none",
                             "--keep", keep.string()},
                            2, scratch_.path());
  EXPECT_EQ(soak.status.code, 1) << soak.output;
  expect_small(soak, "the soak");

  std::vector<fs::path> kept_runs;
  for (const auto& entry : fs::recursive_directory_iterator(keep)) {
    if (entry.path().filename() == "run-1.json") kept_runs.push_back(entry.path());
  }
  ASSERT_EQ(kept_runs.size(), 1u) << soak.output;
  const fs::path kept_json = kept_runs.front();
  const fs::path kept_txt = fs::path(kept_json).replace_extension(".txt");
  EXPECT_LT(fs::file_size(kept_json), 4u << 20);
  EXPECT_LT(fs::file_size(kept_txt), 4u << 20);
  EXPECT_NE(shr::common::read_file(kept_txt).find("stream_count=2 hook_count=0"), std::string::npos);

  const Finished replay = run(SOAK_PATH,
                              {"--check", HUGE_LINE_CHECK_PATH, "--replay", kept_json.string(), "--runs", "1",
                               "--parallel", "1", "--keep", (scratch_.path() / "replayed").string()},
                              2, scratch_.path());
  EXPECT_EQ(replay.output.find("cannot replay"), std::string::npos) << replay.output;
  EXPECT_EQ(replay.status.code, 1) << replay.output;
  expect_small(replay, "the replay");
}

}  // namespace
