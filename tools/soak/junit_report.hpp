// The soak's verdict as JUnit XML, for CI systems to show among their test
// results (soak --junit, soak merge --junit): the layout of the JUnit
// schema they read, one <testsuites> root holding one <testsuite>:
//
//   <testsuites name tests failures errors skipped time>
//     <testsuite name tests failures errors skipped time [hostname]>
//       <properties><property name value/>...</properties>
//       <testcase classname name time>[<failure type message>text</failure>
//                                      | <error type message>text</error>]
//       </testcase>...
//     </testsuite>
//   </testsuites>
//
// A suite's tests count its testcases, failures those holding a <failure>,
// errors those holding an <error>, skipped is 0 (every run that ended is
// counted); the root's counts and time are its suite's. No testcase holds
// more than one of <failure> and <error>. Times are seconds with three
// decimals: a testcase's is its run's, the suite's the soak's wall time
// (its runs overlap, so the testcases' times add up to more).
//
// A soak's suite (name "soak", hostname its host) holds one testcase per
// counted run, by number: classname "soak.<first 8 digits of its soak_id>",
// name "run-<N>"; a failed run's <failure> has the failure_kind_key as type,
// the run's failure line as message, and as text the kind in words, the
// failure line, and where its record was kept ("kept record:
// DIR/run-N.json", "kept output: DIR/run-N.txt", "replay: <command>"), or
// "kept record: none" when it could not be kept. After the runs, one
// testcase of the same classname for each way the soak as a whole is no
// pass, each holding an <error>:
//   name "interrupted", type "interrupted": cut short by a signal
//   name "leftovers",   type "leftovers":   isolated homes or processes left
//   name "race-staged", type "never_staged": runs were to be forced and the
//                                           race was never staged
// so that the report holds no failure and no error exactly when the soak's
// runs and the soak itself passed.
//
// A merge's suite (name "soak merge") holds one testcase per input summary,
// in the order given: classname "soak.<first 8 digits of its soak_id>", name
// the file as given (as common/text.hpp shows it), time its seconds. One
// whose runs failed holds a <failure>: type the failure_kind_key most of its
// failed runs had (ties in kFailureKinds order), message "<F> of <N> runs
// failed: <key> <count>, ..." with its being interrupted or leaving
// anything behind added; its text names where each of its soaks kept its
// failures and how to replay the first. Otherwise one that was interrupted
// or left anything behind holds an <error> of type "interrupted" or
// "leftovers". A merged verdict that never staged the race adds the
// "race-staged" testcase as above.
//
// Properties, in this order: soak_id (a merge's own), soak_ids
// (space-separated), seed (or seeds, space-separated, when there are
// several), perturb, check, check_sha256, target, target_sha256, hosts
// (space-separated), target_id (when given), and one kept_failures for each
// soak that kept failing runs, its value "<host>:<directory>".
//
// Every text stands as XML 1.0 holds it (xml_escaped); the document is
// UTF-8.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "soak/failure_kind.hpp"
#include "soak/soak_merge.hpp"
#include "soak/soak_summary.hpp"

namespace shr::tools {

// One counted run of a soak as its report shows it.
struct JunitRun {
  int index = 0;
  double seconds = 0;
  // nullopt for a run that passed.
  std::optional<FailureKind> kind;
  std::string failure;  // RunRecord::failure
  // DIR/run-N.json, when the run's record was kept.
  std::optional<std::filesystem::path> kept;
};

// The soak's report: `runs` are the runs `summary` counted, in any order.
std::string soak_junit(const SoakSummary& summary, std::vector<JunitRun> runs);

// A merge's report: `merged` as merge_soak_inputs made it from `inputs`.
std::string merge_junit(const SoakSummary& merged, const std::vector<MergeInput>& inputs);

// Where a text stands in the document.
enum class XmlPlace { attribute, text };

// The text as XML 1.0 holds it, within an attribute's double quotes or as
// an element's text: bytes that are not well-formed UTF-8 become U+FFFD (as
// decode_utf8_lossy), & < > " ' their entities, a carriage return, and in
// an attribute also a tab and a line feed, a character reference (so that
// a reader keeps them), and each character XML 1.0 cannot hold at all (the
// other C0 controls, U+FFFE, U+FFFF) reads \u{hex}, as common/text.hpp's
// quoted() writes it.
std::string xml_escaped(std::string_view text, XmlPlace place);

}  // namespace shr::tools
