// Hunts rare races: runs the race check many times, several copies at once,
// keeps the output and report of every failing run, and ends with a summary
// made from the runs' own JSON reports (soak_summary.hpp) and a count of what
// they left behind (isolated homes, processes). Options: soak_options.hpp.
//
// It stops starting runs when it has started --runs of them, when --seconds
// have passed, at the first failure with --stop-on-failure, or when SIGINT,
// SIGTERM or SIGHUP arrives; runs already going then finish and are counted.
// An interruption is also passed on to the running copies, which clean up and
// end by it; a run that ends so is not counted.
//
// With --perturb contend or mixed it forces the race in some runs: each such
// copy starts under the mailbox filter (mailbox_filter.hpp, through
// soak_copy), and a supervisor (mailbox_supervisor.hpp) holds the target's
// mailbox operations and releases them in the order the scheduler
// (scheduler.hpp) draws from the seed and the run's number. An interruption
// releases every held operation before the copies are told of it. The soak
// then prints the summary of the runs that finished, removes its scratch
// directory and ends by the signal itself. A soak whose forced runs never
// staged the race ends with status 3.
//
// --replay repeats a kept run (kept_run.hpp) in every run, a forced one with
// its schedule's choices, and says how often its failure came back.
//
// Its --json summary, --html report (html_report.hpp) and --junit report
// (junit_report.hpp) are claimed as it starts, so that a second soak given
// the same file is refused then, and replaced whole at its end (summary_file.hpp); the summary names the soak,
// its machine and its build (soak_identity.hpp, check_identity.hpp), so that
// soak merge can tell soaks apart.
//
// Failing runs are kept in a directory of this soak's own under --keep
// (keep_directory.hpp), made before the first run; one that a killed soak
// left empty there goes at the start of a later soak. A forced copy's
// launcher (soak_copy) outlives a soak killed outright only to answer the
// copy's calls and end it, so nothing waits on a call nobody will answer.
//
// The soak is the subreaper of its copies (process/strays.hpp): what a
// target leaves when it kills its check, or the check's launcher, before
// either can end it comes to the soak, is ended with the run and counted as
// left over, and the summary files are written once nothing it started runs.
//
// Its scratch directory holds tmp/, every copy's TMPDIR, where each makes its
// isolated home and where leftovers are counted, and reports/, one JSON report
// per run, read and removed as soon as the run ends. It records its owner, so
// that a later soak removes it should this one be killed (scratch_sweep.hpp).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "soak/check_copy.hpp"
#include "soak/check_identity.hpp"
#include "soak/cpu_pressure.hpp"
#include "common/read_file.hpp"
#include "common/temp_dir.hpp"
#include "common/inherited_signals.hpp"
#include "common/interrupt_watch.hpp"
#include "soak/html_report.hpp"
#include "soak/junit_report.hpp"
#include "soak/kept_failure_record.hpp"
#include "soak/keep_directory.hpp"
#include "soak/kept_run.hpp"
#include "soak/leftovers.hpp"
#include "forcing/mailbox_supervisor.hpp"
#include "process/strays.hpp"
#include "soak/progress_line.hpp"
#include "soak/run_record.hpp"
#include "forcing/schedule_search.hpp"
#include "soak/soak_options.hpp"
#include "soak/soak_identity.hpp"
#include "soak/soak_merge.hpp"
#include "soak/soak_summary.hpp"
#include "soak/run_report.hpp"
#include "soak/soak_tally.hpp"
#include "soak/summary_file.hpp"
#include "soak/scratch_sweep.hpp"

namespace {

namespace fs = std::filesystem;
using shr::tools::CheckCopy;
using shr::tools::Clock;
using shr::tools::MailboxSupervisor;
using shr::tools::ScheduleRecord;
using shr::tools::Progress;
using shr::tools::ProgressLine;
using shr::tools::RunEnd;
using shr::tools::RunRecord;
using shr::tools::SoakOptions;

// A run that takes longer than this is a hung check: it is killed and counted
// as a failure. The check bounds its own steps well below this.
constexpr auto kRunLimit = std::chrono::minutes(3);
constexpr const char* kRunLimitText = "3 minutes";
// How long the processes a run left with the soak get to end once killed.
constexpr auto kStraySweep = std::chrono::seconds(10);

// A run as it ended, before it is counted.
struct FinishedRun {
  int index = 0;
  RunEnd end;
  std::string output;
  std::optional<std::string> report;
  std::optional<ScheduleRecord> scheduled;
  double seconds = 0;  // from its start to its end, as the JUnit report gives it
};

bool ended_by_interrupt_signal(const RunEnd& end) {
  if (!end.status || !end.status->signalled) return false;
  const int signal = end.status->signal;
  return signal == SIGINT || signal == SIGTERM || signal == SIGHUP;
}

// The run's report, removed once read; nullopt when the run wrote none.
std::optional<std::string> take_report(const fs::path& path) {
  std::optional<std::string> text = shr::tools::read_run_report(path);
  std::error_code ignored;
  fs::remove(path, ignored);
  return text;
}

// What the soak did to the run, as the last lines of its kept output: in a
// forced run, every mailbox operation in the order it ran.
std::string soak_lines(const std::optional<ScheduleRecord>& scheduled) {
  if (!scheduled) return "soak: plain run: the soak left the target's mailbox operations alone\n";
  const std::string head = scheduled->staged() ? "soak: forced run: " : "soak: scheduled, not forced: ";
  return head + shr::tools::describe(*scheduled) + "\nsoak: the mailbox operations, in the order they ran:\n" +
         shr::tools::steps_text(*scheduled);
}

// A failing run's output (run-N.txt) and report with the soak's record of
// it (run-N.json, kept_run.hpp); false when either could not be written.
bool keep_failure(const fs::path& keep, const FinishedRun& run, const RunRecord& record, std::uint64_t seed) {
  const std::string name = "run-" + std::to_string(run.index);
  std::ofstream output(keep / (name + ".txt"), std::ios::binary);
  output << run.output << run.end.trouble << (run.end.trouble.empty() ? "" : "\n") << soak_lines(run.scheduled);
  output.close();
  const shr::tools::KeptRun kept{
      .run = run.index,
      .seed = seed,
      .scheduled = run.scheduled,
      .kind = shr::tools::failure_kind(record),
      .environment = shr::tools::environment_digest()};
  std::ofstream report(keep / (name + ".json"), std::ios::binary);
  report << shr::tools::kept_report_text(run.report, kept);
  report.close();
  if (!output || !report) {
    std::fprintf(stderr, "soak: cannot keep run %d's output in %s\n", run.index, keep.c_str());
    return false;
  }
  return true;
}

class Soak {
 public:
  // `keep` is this soak's own directory for failing runs; forced runs start
  // through `launcher`, none when the kernel refused the filter; a replay
  // imposes `choices` first in every forced run. What a run leaves comes to
  // `strays`, this process as the subreaper of its copies, and is ended
  // with the run.
  Soak(const SoakOptions& options, fs::path tmpdir, fs::path reports, fs::path keep, std::uint64_t seed,
       std::optional<fs::path> launcher, std::vector<shr::tools::Consumer> choices, shr::tools::HoldBounds bounds,
       const std::string& soak_id, shr::process::StrayReaper& strays)
      : options_(options),
        strays_(strays),
        tmpdir_(std::move(tmpdir)),
        reports_(std::move(reports)),
        keep_(std::move(keep)),
        seed_(seed),
        launcher_(std::move(launcher)),
        choices_(std::move(choices)),
        bounds_(bounds),
        counted_(shr::tools::empty_summary(soak_id)) {
    if (options_.seconds) {
      deadline_ = start_ + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(*options_.seconds));
    }
    if (options_.schedule == shr::tools::ScheduleKind::exhaustive && launcher_) search_.emplace(options_.max_preemptions);
  }

  // A replay of kept run `run`: every run draws as it did.
  void replays(int run) { strategy_run_ = run; }

  // The choice of `kept` that decides its failure: the last one at which
  // the consumer that waited, put ahead from there on (every later choice
  // its, and waited for while it is blocked outside the mailbox), gives a
  // run that passes, the choices before it made as they were. Each is tried
  // once, from the last; nullopt when none turns the failure into a pass, or
  // the soak is interrupted meanwhile.
  std::optional<std::size_t> deciding_choice(const ScheduleRecord& kept) {
    for (std::size_t i = kept.choices.size(); i-- > 0;) {
      if (interrupted_by()) return std::nullopt;
      const shr::tools::Consumer waited =
          kept.choices[i] == shr::tools::Consumer::listener ? shr::tools::Consumer::hook_check : shr::tools::Consumer::listener;
      int index = 0;
      {
        const std::lock_guard lock(mutex_);
        index = ++started_;
      }
      const FinishedRun run = make_run(
          index, true, std::vector<shr::tools::Consumer>(kept.choices.begin(), kept.choices.begin() + static_cast<long>(i)),
          std::pair{i, waited});
      const RunRecord record = shr::tools::record_run(run.index, run.end, run.report);
      if (!record.failed && record.verdict) return i;
    }
    return std::nullopt;
  }

  // For --schedule exhaustive, once run() has returned: how many schedules
  // there are (when all were run) and how many were run.
  void count_schedules(shr::tools::SoakScheduling& scheduling) const {
    scheduling.notifications = notifications_;
    if (!search_) return;
    scheduling.max_preemptions = options_.max_preemptions;
    scheduling.schedules_run = search_->run();
    if (!search_->waiting() && search_->run() == search_->found()) scheduling.schedules_total = search_->found();
  }

  // Starts no more runs, releases every held operation, and passes the
  // signal on to every running copy.
  void interrupt(int signal) {
    const std::lock_guard lock(mutex_);
    if (!interrupted_by_) interrupted_by_ = signal;
    for (const auto& [copy, supervisor] : running_) {
      if (supervisor != nullptr) supervisor->interrupt();
      copy->signal(signal);
    }
    changed_.notify_all();
  }

  // Runs the copies until none is left, showing progress meanwhile.
  void run(ProgressLine& progress) {
    std::vector<std::jthread> copies;
    for (int i = 0; i < options_.parallel; ++i) {
      const std::lock_guard lock(mutex_);
      ++copies_left_;
      copies.emplace_back([this] { copy_loop(); });
    }
    show_progress_until_done(progress);
    copies.clear();
    count_runs_cut_short();
  }

  // What the JUnit report says of each run counted (with --junit only);
  // only once run() has returned.
  const std::vector<shr::tools::JunitRun>& junit_runs() const { return junit_runs_; }
  // The runs counted; only once run() has returned.
  const shr::tools::SoakTally& tally() const { return counted_.tally; }
  // The lowest-numbered run that failed, once all have been counted.
  std::optional<int> first_failed() const { return first_failed_; }
  const shr::tools::SoakTally& plain() const { return counted_.plain; }
  const shr::tools::SoakTally& forced() const { return counted_.forced; }
  const shr::tools::SoakTally& not_staged() const { return counted_.not_staged; }
  double seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

  std::optional<int> interrupted_by() const {
    const std::lock_guard lock(mutex_);
    return interrupted_by_;
  }

  // Ends and reaps every process that came to the soak, its copies' subreaper:
  // what a target left when it killed the check, or the check's launcher,
  // before either could end it. Each one counts as left over. False when
  // /proc shows nothing of this process while some child of it remains.
  bool end_strays() {
    const shr::process::Sweep sweep = strays_.end_strays({}, Clock::now() + kStraySweep);
    const std::lock_guard lock(mutex_);
    strays_ended_ += sweep.ended;
    return !sweep.unseen;
  }

  // The processes end_strays ended, over the whole soak.
  int strays_ended() const {
    const std::lock_guard lock(mutex_);
    return strays_ended_;
  }

 private:
  // A copy on the list of those an interruption reaches while it runs; one
  // that starts after the interruption is told at once.
  class Enlisted {
   public:
    Enlisted(Soak& soak, const CheckCopy& copy, MailboxSupervisor* supervisor) : soak_(soak), copy_(copy) {
      const std::lock_guard lock(soak_.mutex_);
      if (soak_.interrupted_by_) {
        if (supervisor != nullptr) supervisor->interrupt();
        copy_.signal(*soak_.interrupted_by_);
      }
      soak_.running_.emplace(&copy_, supervisor);
    }
    Enlisted(const Enlisted&) = delete;
    Enlisted& operator=(const Enlisted&) = delete;
    ~Enlisted() {
      const std::lock_guard lock(soak_.mutex_);
      soak_.running_.erase(&copy_);
    }

   private:
    Soak& soak_;
    const CheckCopy& copy_;
  };

  // With the mutex held.
  bool may_start(Clock::time_point now) const {
    if (interrupted_by_ || stopped_by_failure_) return false;
    return deadline_ ? now < *deadline_ : started_ < options_.runs;
  }

  // With the mutex held.
  Progress progress_at(Clock::time_point now) const {
    std::string stopping;
    if (interrupted_by_) {
      stopping = "interrupted by " + shr::tools::signal_name(*interrupted_by_);
    } else if (stopped_by_failure_) {
      stopping = "stopped at the first failure";
    } else if (!may_start(now)) {
      stopping = deadline_ ? "time is up" : "every run started";
    }
    return Progress{.counted = counted_.tally.runs(),
                    .failed = counted_.tally.failed(),
                    .running = static_cast<int>(running_.size()),
                    .target_runs = deadline_ ? std::nullopt : std::optional<int>(options_.runs),
                    .deadline = deadline_,
                    .start = start_,
                    .stopping = stopping};
  }

  void show_progress_until_done(ProgressLine& progress) {
    std::unique_lock lock(mutex_);
    bool told_interruption = false;
    while (copies_left_ > 0) {
      changed_.wait_until(lock, progress.due());
      const auto now = Clock::now();
      const Progress snapshot = progress_at(now);
      const bool tell_interruption = interrupted_by_ && !told_interruption;
      told_interruption = interrupted_by_.has_value();
      lock.unlock();
      progress.show(snapshot, now, tell_interruption);
      lock.lock();
    }
    if (progress.on_terminal()) {
      const auto now = Clock::now();
      const Progress snapshot = progress_at(now);
      lock.unlock();
      progress.show(snapshot, now, true);
    }
    progress.finish();
  }

  void copy_loop() {
    for (;;) {
      int index = 0;
      bool forced = false;
      std::vector<shr::tools::Consumer> prefix = choices_;
      {
        std::unique_lock lock(mutex_);
        // An exhaustive search waits for the runs that may still find schedules.
        while (search_ && !search_->waiting() && searching_ > 0 && may_start(Clock::now())) changed_.wait(lock);
        if (!may_start(Clock::now())) break;
        if (search_) {
          const auto next = search_->next();
          if (!next) break;
          prefix = *next;
          ++searching_;
        }
        index = ++started_;
        forced = launcher_ && (search_ || shr::tools::is_forced(options_.perturb, index));
      }
      FinishedRun run = make_run(index, forced, prefix);
      if (search_) {
        const std::lock_guard lock(mutex_);
        if (run.scheduled) search_->ran(prefix, *run.scheduled);
        --searching_;
        changed_.notify_all();
      }
      settle(std::move(run));
    }
    const std::lock_guard lock(mutex_);
    --copies_left_;
    changed_.notify_all();
  }

  // A forced run when `forced`: its mailbox operations are scheduled, the
  // choices of `prefix` first.
  FinishedRun make_run(int index, bool forced, const std::vector<shr::tools::Consumer>& prefix,
                       std::optional<std::pair<std::size_t, shr::tools::Consumer>> ahead = std::nullopt) {
    FinishedRun run{.index = index, .end = {}, .output = {}, .report = {}, .scheduled = {}, .seconds = 0};
    const fs::path report = reports_ / ("run-" + std::to_string(index) + ".json");
    const auto began = Clock::now();
    try {
      const auto start = Clock::now();
      CheckCopy copy(options_.check, tmpdir_, report, forced ? launcher_ : std::nullopt);
      std::optional<MailboxSupervisor> supervisor;
      if (forced) supervise(supervisor, copy, start, index, prefix, ahead, run);
      const Enlisted enlisted(*this, copy, supervisor ? &*supervisor : nullptr);
      if (const auto output = copy.wait_until(Clock::now() + kRunLimit)) {
        run.end.status = output->status;
        run.output = output->out + output->err;
      } else {
        run.end.trouble = std::string("run killed: no end within the soak's limit of ") + kRunLimitText;
      }
      if (supervisor) run.scheduled = supervisor->finish();
    } catch (const std::exception& error) {
      run.end.trouble = std::string("could not run the check: ") + error.what();
    }
    // The copy is reaped and its supervisor gone: what is left ends now.
    end_strays();
    run.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    run.report = take_report(report);
    return run;
  }

  // The supervisor of a forced copy; a copy whose filter the kernel refused
  // runs unscheduled, and its record says why.
  void supervise(std::optional<MailboxSupervisor>& supervisor, CheckCopy& copy, Clock::time_point start, int index,
                 const std::vector<shr::tools::Consumer>& prefix,
                 std::optional<std::pair<std::size_t, shr::tools::Consumer>> ahead, FinishedRun& run) const {
    shr::process::Fd notifications = copy.take_notifications();
    if (!notifications.valid()) {
      run.scheduled = ScheduleRecord{};
      run.scheduled->not_scheduled_because = copy.refused();
      return;
    }
    shr::tools::Strategy strategy(options_.schedule, seed_, strategy_run_.value_or(index), prefix);
    if (ahead) strategy.put_ahead(ahead->first, ahead->second);
    supervisor.emplace(std::move(notifications), copy.check_id(), start, std::move(strategy), bounds_);
  }

  // A run that a signal of the interrupting kind ended is set aside until
  // the end: a ^C on a terminal reaches the copies at the same moment as the
  // soak, so such a run can end before the soak has seen its own signal.
  void settle(FinishedRun run) {
    if (ended_by_interrupt_signal(run.end)) {
      const std::lock_guard lock(mutex_);
      cut_short_.push_back(std::move(run));
      changed_.notify_all();
      return;
    }
    count(run);
  }

  void count(const FinishedRun& run) {
    RunRecord record = shr::tools::record_run(run.index, run.end, run.report);
    record.scheduled = run.scheduled;
    const bool kept = record.failed && keep_failure(keep_, run, record, seed_);
    const std::lock_guard lock(mutex_);
    if (record.failed && (!first_failed_ || run.index < *first_failed_)) first_failed_ = run.index;
    if (options_.junit) {
      junit_runs_.push_back({.index = run.index,
                             .seconds = run.seconds,
                             .kind = shr::tools::failure_kind(record),
                             .failure = record.failure,
                             .kept = kept ? std::optional(fs::absolute(shr::tools::kept_record(keep_, run.index)))
                                          : std::nullopt});
    }
    if (run.scheduled) notifications_ += run.scheduled->notifications;
    shr::tools::count_run(counted_, record);
    if (record.failed && options_.stop_on_failure) stopped_by_failure_ = true;
    changed_.notify_all();
  }

  // Once every copy has ended: without an interruption, a run ended by such
  // a signal was ended by something else, and is a failure like any other.
  void count_runs_cut_short() {
    if (interrupted_by()) return;
    for (const FinishedRun& run : cut_short_) count(run);
  }

  const SoakOptions& options_;
  shr::process::StrayReaper& strays_;
  const fs::path tmpdir_;
  const fs::path reports_;
  const Clock::time_point start_ = Clock::now();
  std::optional<Clock::time_point> deadline_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  int copies_left_ = 0;
  bool stopped_by_failure_ = false;
  std::optional<int> interrupted_by_;
  // Each running copy with its supervisor, or nullptr for a plain run.
  std::map<const CheckCopy*, MailboxSupervisor*> running_;
  std::vector<FinishedRun> cut_short_;
  const fs::path keep_;
  const std::uint64_t seed_;
  const std::optional<fs::path> launcher_;
  const std::vector<shr::tools::Consumer> choices_;
  const shr::tools::HoldBounds bounds_;
  // A replay's runs draw what lies past their choices as the kept run did.
  std::optional<int> strategy_run_;
  // --schedule exhaustive: the schedules left, and the runs of it going.
  std::optional<shr::tools::ScheduleSearch> search_;
  int searching_ = 0;
  long long notifications_ = 0;
  int strays_ended_ = 0;
  // The runs counted so far: their tallies, whole and by group.
  shr::tools::SoakSummary counted_;
  std::optional<int> first_failed_;
  std::vector<shr::tools::JunitRun> junit_runs_;
};

// Where forced copies start from: soak_copy beside this program, once a
// copy of /bin/true under the filter has shown that the kernel takes it.
// nullopt when it does not, and `held_by` says why.
std::optional<fs::path> mailbox_launcher(const fs::path& tmpdir, std::string& held_by) {
  std::error_code error;
  const fs::path launcher = fs::read_symlink("/proc/self/exe", error).parent_path() / "soak_copy";
  if (error || ::access(launcher.c_str(), X_OK) != 0) {
    held_by = "nothing: " + launcher.string() + " cannot be run";
    return std::nullopt;
  }
  try {
    const auto start = Clock::now();
    CheckCopy probe("/bin/true", tmpdir, tmpdir / "probe.json", launcher);
    shr::process::Fd notifications = probe.take_notifications();
    if (!notifications.valid()) {
      held_by = "nothing: " + probe.refused();
      return std::nullopt;
    }
    MailboxSupervisor serving(std::move(notifications), probe.check_id(), start,
                              shr::tools::Strategy(shr::tools::ScheduleKind::looks_first, 0, 0));
    const auto output = probe.wait_until(Clock::now() + std::chrono::seconds(30));
    serving.finish();
    if (!output || !output->status.success()) {
      held_by = "nothing: a copy under the mailbox filter could not run /bin/true";
      return std::nullopt;
    }
  } catch (const std::exception& failed) {
    held_by = std::string("nothing: ") + failed.what();
    return std::nullopt;
  }
  held_by = "the kernel's seccomp notifications";
  return launcher;
}

struct SoakEnd {
  int status = 0;
  std::optional<int> signal;  // the soak was interrupted and must end by it
};

bool write_summary(const shr::tools::SummaryFile& file, const std::string& text, const char* program) {
  try {
    file.write(text);
    return true;
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "%s: %s\n", program, error.what());
    return false;
  }
}

bool write_json(const shr::tools::SummaryFile& file, const shr::tools::SoakSummary& summary, const char* program) {
  // The target's output in a failure line need not be UTF-8.
  return write_summary(file, summary_json(summary).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n",
                       program);
}

// The page, with the kept failures that can be read from here.
bool write_html(const shr::tools::SummaryFile& file, const shr::tools::SoakSummary& summary, const char* program) {
  return write_summary(file, shr::tools::html_report(summary, shr::tools::find_kept_failures(summary.kept_failures)),
                       program);
}

// The claim on --json FILE, made before anything runs; none without it.
std::optional<shr::tools::SummaryFile> claim_json(const std::optional<fs::path>& json) {
  if (!json) return std::nullopt;
  return std::optional<shr::tools::SummaryFile>(std::in_place, *json);
}

// The claim on --html FILE, alike.
std::optional<shr::tools::SummaryFile> claim_html(const std::optional<fs::path>& html) {
  if (!html) return std::nullopt;
  return std::optional<shr::tools::SummaryFile>(std::in_place, *html, "the HTML report");
}

// The claim on --junit FILE, alike.
std::optional<shr::tools::SummaryFile> claim_junit(const std::optional<fs::path>& junit) {
  if (!junit) return std::nullopt;
  return std::optional<shr::tools::SummaryFile>(std::in_place, *junit, "the JUnit report");
}

// The run whose kept record the summary offers to replay: the first that
// failed, when its record was kept.
std::optional<int> first_kept_run(const fs::path& keep, std::optional<int> first_failed) {
  if (!first_failed) return std::nullopt;
  std::error_code error;
  const bool kept = fs::is_regular_file(shr::tools::kept_record(keep, *first_failed), error);
  return kept ? first_failed : std::nullopt;
}

// The words that start this soak again from any folder: its own file, and
// the check it runs when that is not the one it was built with.
std::vector<std::string> soak_command(const fs::path& check) {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  std::vector<std::string> words{error ? std::string("soak") : self.string()};
  if (check != fs::path(DEFAULT_CHECK_PATH)) words.insert(words.end(), {"--check", fs::absolute(check).string()});
  return words;
}

std::uint64_t new_seed() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) | device();
}

// The options a replay runs with: every run forced with the kept run's
// schedule, or every run plain, as the kept run was.
SoakOptions replaying(SoakOptions options, const shr::tools::Replay& replay) {
  options.perturb = replay.forced ? shr::tools::Perturb::contend : shr::tools::Perturb::none;
  if (replay.forced) {
    options.schedule = replay.schedule.kind;
    options.seed = replay.schedule.seed;
  }
  return options;
}

SoakEnd soak(const SoakOptions& asked) {
  std::optional<shr::tools::Replay> replay;
  if (asked.replay) replay = shr::tools::read_replay(*asked.replay);
  const SoakOptions options = replay ? replaying(asked, *replay) : asked;
  // Before anything is made: a second soak that would write the same
  // summary ends here.
  const auto json = claim_json(options.json);
  const auto html = claim_html(options.html);
  const auto junit = claim_junit(options.junit);
  // Before the first process starts: whatever any of them leaves comes back
  // to the soak, however the check or its launcher ended, and is ended with
  // the run; the summary files are written once nothing it started runs.
  shr::process::StrayReaper strays;
  const shr::tools::CheckIdentity identity = shr::tools::identify_check(options.check);
  const std::string soak_id = shr::tools::new_soak_id();
  const std::string host = shr::tools::host_name();
  // Before the scratch directory exists and before any thread starts: from
  // here on an interruption waits for the watch instead of ending the soak.
  shr::common::block_interrupts();
  // Before the first run: a keep path that cannot take failures ends the
  // soak now, not at its first failure.
  const shr::tools::KeepDirectory keep(options.keep);
  shr::tools::remove_abandoned_keep_directories(options.keep);
  shr::tools::remove_abandoned_scratch(shr::common::temporary_directory());
  const shr::common::TempDir scratch(shr::tools::kScratchPrefix);
  shr::tools::mark_owner(scratch.path());
  const fs::path tmpdir = scratch.path() / "tmp";
  const fs::path reports = scratch.path() / "reports";
  fs::create_directory(tmpdir);
  fs::create_directory(reports);

  const std::uint64_t seed = options.seed ? *options.seed : new_seed();
  const bool forcing =
      options.perturb != shr::tools::Perturb::none || options.schedule == shr::tools::ScheduleKind::exhaustive;
  shr::tools::SoakScheduling scheduling;
  std::optional<fs::path> launcher;
  if (forcing) {
    launcher = mailbox_launcher(tmpdir, scheduling.held_by);
    if (!launcher) std::fprintf(stderr, "soak: no run can be forced, every run is plain: %s\n", scheduling.held_by.c_str());
    scheduling.schedule = shr::tools::text(options.schedule);
  }
  std::vector<shr::tools::Consumer> choices;
  if (replay && replay->forced) choices = replay->schedule.choices;
  // Holds stay well inside the check's own bound on each step.
  const shr::tools::HoldBounds bounds =
      identity.step_limit ? shr::tools::HoldBounds::within(std::chrono::duration<double, std::milli>(*identity.step_limit).count())
                          : shr::tools::HoldBounds{};
  Soak soak(options, tmpdir, reports, keep.path(), seed, launcher, choices, bounds, soak_id, strays);
  if (replay && replay->forced) soak.replays(replay->schedule.run);
  const shr::tools::CpuPressure pressure;
  const shr::common::InterruptWatch watch([&soak](int signal) { soak.interrupt(signal); });
  ProgressLine progress(stderr, std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(options.progress_seconds)));
  soak.run(progress);
  // A forced failure that came back: which of its choices decides it.
  std::optional<std::string> deciding;
  std::optional<std::size_t> deciding_choice;
  if (replay && replay->forced && launcher && soak.tally().failed() > 0) {
    if (const auto choice = soak.deciding_choice(replay->schedule)) {
      deciding_choice = choice;
      const auto pair = shr::tools::pair_at_choice(replay->schedule, *choice);
      deciding = pair ? shr::tools::pair_text(replay->schedule, *pair) + "; the other way round, the run passed"
                      : "choice " + std::to_string(*choice + 1) + " of the schedule; the other way round, the run passed";
    } else {
      deciding = "none: no single choice made the other way turned the failure into a pass";
    }
  }
  const bool strays_seen = soak.end_strays();
  if (!strays_seen) std::fputs("soak: cannot see the processes its runs started (no usable /proc): some may still run\n", stderr);

  shr::tools::SoakSummary summary{.tally = soak.tally(),
                                  .seconds = soak.seconds(),
                                  .interrupted_by = soak.interrupted_by(),
                                  .leftover_homes = shr::tools::count_entries(tmpdir),
                                  .leftover_processes = soak.strays_ended() +
                                                        shr::tools::count_processes_with("TMPDIR=" + tmpdir.string()),
                                  .kept_failures = {},
                                  .plain = soak.plain(),
                                  .forced = soak.forced(),
                                  .perturb = options.perturb,
                                  .seed = seed,
                                  .not_staged = soak.not_staged(),
                                  .replay = std::nullopt,
                                  .cpu_stalled_share = pressure.stalled_share(),
                                  .origin = {.soaks = 1,
                                             .hosts = {host},
                                             .seeds = {seed},
                                             .check = identity.check,
                                             .target = identity.target,
                                             .soak_id = soak_id,
                                             .soak_ids = {soak_id},
                                             .machines = {shr::tools::machine_id()},
                                             .check_sha256 = identity.check_sha256,
                                             .target_sha256 = identity.target_sha256,
                                             .target_kind = identity.target_kind,
                                             .target_id = options.target_id,
                                             .soak_command = soak_command(options.check)},
                                  .scheduling = scheduling};
  soak.count_schedules(summary.scheduling);
  if (replay) {
    summary.replay = shr::tools::ReplayOf{.run = replay->run,
                                          .file = *options.replay,
                                          .forcing = replay->forcing,
                                          .kind = replay->kind,
                                          .deciding_pair = deciding,
                                          .deciding_choice = deciding_choice,
                                          .environment_differs =
                                              replay->environment ? std::optional(shr::tools::environment_differences(
                                                                        *replay->environment, shr::tools::environment_digest()))
                                                                  : std::nullopt};
  }
  if (summary.tally.failed() > 0) {
    summary.kept_failures = {{.soak_id = soak_id,
                              .host = host,
                              .directory = fs::absolute(keep.path()),
                              .first_run = first_kept_run(keep.path(), soak.first_failed())}};
  }
  std::fputs(summary_text(summary).c_str(), stdout);
  std::fflush(stdout);
  const bool json_written = !json || write_json(*json, summary, "soak");
  const bool html_written = !html || write_html(*html, summary, "soak");
  const bool junit_written =
      !junit || write_summary(*junit, shr::tools::soak_junit(summary, soak.junit_runs()), "soak");

  const bool clean = summary.tally.failed() == 0 && summary.leftover_homes == 0 &&
                     summary.leftover_processes == 0 && strays_seen;
  const bool written = json_written && html_written && junit_written;
  return {.status = !written ? 2 : !clean ? 1 : shr::tools::race_never_staged(summary) ? 3 : 0,
          .signal = soak.interrupted_by()};
}

// soak merge: one summary of soaks made anywhere.
int merge(int argc, char** argv) {
  const auto options = shr::tools::read_merge_options(argc, argv);
  if (const auto* end = std::get_if<shr::tools::EndNow>(&options)) return end->status;
  const auto& merge_options = std::get<shr::tools::MergeOptions>(options);
  try {
    const auto json = claim_json(merge_options.json);
    const auto html = claim_html(merge_options.html);
    const auto junit = claim_junit(merge_options.junit);
    const shr::tools::MergedSoaks merged = shr::tools::merge_soak_inputs(merge_options.files);
    const shr::tools::SoakSummary& summary = merged.summary;
    std::fputs(summary_text(summary).c_str(), stdout);
    std::fflush(stdout);
    const bool json_written = !json || write_json(*json, summary, "soak merge");
    const bool html_written = !html || write_html(*html, summary, "soak merge");
    const bool junit_written =
        !junit || write_summary(*junit, shr::tools::merge_junit(summary, merged.inputs), "soak merge");
    if (!json_written || !html_written || !junit_written) return 2;
    // A soak cut short is no pass, whatever its runs say.
    if (summary.tally.failed() != 0 || summary.leftover_homes != 0 || summary.leftover_processes != 0 ||
        summary.interrupted_by) {
      return 1;
    }
    return shr::tools::race_never_staged(summary) ? 3 : 0;
  } catch (const std::exception& refused) {
    std::fprintf(stderr, "soak merge: %s\n", refused.what());
    return 2;
  }
}

}  // namespace

int main(int argc, char** argv) {
  shr::common::settle_inherited_signals();
  if (argc > 1 && std::string_view(argv[1]) == "merge") return merge(argc - 1, argv + 1);
  const auto options = shr::tools::read_soak_options(argc, argv, DEFAULT_CHECK_PATH);
  if (const auto* end = std::get_if<shr::tools::EndNow>(&options)) return end->status;
  SoakEnd end;
  try {
    end = soak(std::get<SoakOptions>(options));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "soak: %s\n", error.what());
    return 2;
  }
  if (end.signal) shr::common::end_as_signal(*end.signal);
  return end.status;
}
