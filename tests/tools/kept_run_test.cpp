// A kept failure's run-N.json read back for a replay: what the soak wrote is
// what a replay repeats, at the kept run's own offset; and a record edited or
// crafted since is refused with a line that names what is wrong, never read
// into an undefined conversion or a line of 300 digits.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>

#include "common/temp_dir.hpp"
#include "kept_run.hpp"

namespace {

namespace fs = std::filesystem;
using shr::tools::KeptRun;
using shr::tools::read_replay;

// A run forced at `chosen`, resumed `measured` ms after the hook-check's
// start, that delivered on both paths.
KeptRun forced_at(double chosen, double measured) {
  shr::tools::ForcedRaceRecord forced = shr::tools::aimed_at(chosen);
  forced.stopped_at_ms = 516;
  forced.stopped_processes = 1;
  forced.hook_check_started_at_ms = 570;
  forced.resumed_at_ms = 570 + measured;
  forced.resumed_because = shr::tools::kAtOffset;
  return KeptRun{.run = 17, .seed = 7, .forced = forced, .kind = shr::tools::FailureKind::both};
}

fs::path write_kept(const fs::path& dir, const KeptRun& run) {
  const fs::path file = dir / ("run-" + std::to_string(run.run) + ".json");
  std::ofstream(file) << shr::tools::kept_report_text(std::string(R"({"testsuites": []})"), run);
  return file;
}

// A replay runs at the offset the soak chose for the kept run, not at 0 and
// not where a late resume happened to land.
TEST(KeptRun, AReplayAimsAtTheKeptRunsOwnOffset) {
  const shr::common::TempDir dir;
  const struct {
    const char* name;
    KeptRun kept;
    bool forced;
    double offset_ms;
    std::string forcing;
  } cases[] = {
      {"resumed where it was aimed", forced_at(3.5, 3.5), true, 3.5, "resumed 3.5 ms after the hook-check started"},
      {"resumed off its aim", forced_at(-2.25, 1.5), true, -2.25,
       "aimed at -2.2 ms, resumed 1.5 ms after the hook-check started"},
      {"a plain run", KeptRun{.run = 17, .seed = 7, .forced = std::nullopt, .kind = std::nullopt}, false, 0,
       "a plain run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto replay = read_replay(write_kept(dir.path(), c.kept));
    EXPECT_EQ(replay.run, 17);
    EXPECT_EQ(replay.forced, c.forced);
    EXPECT_EQ(replay.offset_ms, c.offset_ms);
    EXPECT_EQ(replay.forcing, c.forcing);
    EXPECT_EQ(replay.kind, c.kept.kind);
  }
}

// Each of these once replayed: as run -2147483648, at a 31-digit offset
// beside a replay at 1 ms, or refused as "Operation not supported".
TEST(KeptRun, RefusesRecordsNoSoakWrites) {
  const shr::common::TempDir dir;
  const auto soak = [](const std::string& members) {
    return R"({"soak": {"mode": "contend", "chosen_offset_ms": 1, )" + members + "}}";
  };
  const fs::path fifo = dir.path() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* name;
    std::optional<std::string> text;  // nullopt: `file` as it is
    fs::path file;
    std::string why;
  } cases[] = {
      {"a run past any count", soak(R"("run": 1e12)"), {},
       "its soak.run is 1000000000000.0, not a count from 1 to 1000000000"},
      {"a negative run", soak(R"("run": -3)"), {}, "its soak.run is -3, not a count from 1 to 1000000000"},
      {"a fractional run", soak(R"("run": 2.5)"), {}, "its soak.run is 2.5, not a count from 1 to 1000000000"},
      {"run 0", soak(R"("run": 0)"), {}, "its soak.run is 0, not a count from 1 to 1000000000"},
      {"a resume past any run", soak(R"("run": 3, "offset_ms": 1e308)"), {},
       "its soak.offset_ms is 1e+308, not a time from -3600000 to 3600000 ms"},
      {"a resume that is no number", soak(R"("run": 3, "offset_ms": "soon")"), {},
       "its soak.offset_ms is \"soon\", not a time from -3600000 to 3600000 ms"},
      {"no failure kind", soak(R"("run": 3, "failure_kind": "melted")"), {},
       "its soak.failure_kind is \"melted\", not null, lost, doubled_stream, doubled_hook_check, both or "
       "no_verdict"},
      {"a list", std::string("[1, 2]"), {}, "not a JSON object"},
      {"a device", std::nullopt, "/dev/zero", "not a regular file (a character device)"},
      {"a FIFO", std::nullopt, fifo, "not a regular file (a FIFO)"},
      {"a directory", std::nullopt, dir.path(), "not a regular file (a directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = c.file;
    if (c.text) {
      file = dir.path() / "run-3.json";
      std::ofstream(file) << *c.text;
    }
    try {
      read_replay(file);
      ADD_FAILURE() << "replayed";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), "cannot replay " + file.string() + ": " + c.why);
    }
  }
}

}  // namespace
