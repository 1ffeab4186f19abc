// The runner's reporters fed made-up outcomes, the text escaping they use, and
// the report sink.
#include "reporter.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "report_sink.hpp"
#include "text.hpp"

namespace {

using namespace std::chrono_literals;
using norax_runner::TestEntry;
using norax_runner::detail::Outcome;
using norax_runner::detail::OutcomeKind;
using norax_runner::detail::Reporter;
using norax_runner::detail::ReportStyle;
using norax_runner::detail::RunTotals;

// This entry carries a source location; B, C and TOP leave it out, so the JSON listing can show a
// filled location next to an empty path and zero positions.
constexpr TestEntry A{.name = "tests::a",
                      .source_file = "checks/a.cpp",
                      .start_line = 12,
                      .start_col = 6,
                      .end_line = 12,
                      .end_col = 7};
constexpr TestEntry B{.name = "tests::b"};
// The quotes in the message show how a format escapes it: pretty prints them raw, JSON writes \"
// and JUnit writes &quot;.
constexpr TestEntry C{.name = "tests::c", .ignored = true, .ignore_message = "not \"yet\""};
// With no "::" in its name there is no prefix to use as the JUnit classname, so the suite name
// "prog" is expected there, while "tests::a" splits into classname "tests" and name "a".
constexpr TestEntry TOP{.name = "top"};

Outcome ok(std::chrono::nanoseconds duration, std::string output = {}) {
  return {OutcomeKind::Ok, std::move(output), {}, duration};
}
Outcome failed(std::string output, std::string message, std::chrono::nanoseconds duration) {
  return {OutcomeKind::Failed, std::move(output), std::move(message), duration};
}
Outcome ignored() {
  return {OutcomeKind::Ignored, {}, {}, {}};
}

// Holds a pointer, not a copy, so the entry must outlive the replay and must not move in memory.
// The constants above live for the whole program; a test that builds its own entries must finish
// filling their vector first.
struct Result {
  const TestEntry* entry;
  Outcome outcome;
};

// Builds the default style for suite "prog" and lets a test change just the settings it cares
// about. An empty `set` is skipped, because calling an empty std::function throws.
ReportStyle style(const std::function<void(ReportStyle&)>& set = {}) {
  ReportStyle result;
  result.suite_name = "prog";
  if (set) set(result);
  return result;
}

// The reporter of the format called `format`, writing to `out`.
std::unique_ptr<Reporter> reporter_of(std::string_view format, std::ostream& out,
                                      const ReportStyle& report_style) {
  const auto* found = norax_runner::detail::find_format(format);
  // A misspelt format name stops the test with a message instead of dereferencing the null that
  // the lookup gave.
  if (found == nullptr) throw std::invalid_argument("no format " + std::string(format));
  return found->make(out, report_style);
}

// Replays a run: the start, each check's start and result, the finish.
std::string replay(std::string_view format, const ReportStyle& report_style,
                   const std::vector<Result>& results, const RunTotals& totals) {
  std::ostringstream out;
  const auto reporter = reporter_of(format, out, report_style);
  // The announced count comes from `results`, while `totals` is passed through unchecked at the
  // end. The two are independent, so a case must keep them in step itself; MIXED_TOTALS can add 2
  // filtered checks that have no result.
  reporter->run_start(results.size());
  for (const auto& result : results) {
    // Each start is followed at once by its own result, as in a run with one thread. Tests that
    // need overlapping checks, or want to look at the output halfway, drive the reporter directly.
    reporter->test_start(*result.entry);
    reporter->test_result(*result.entry, result.outcome);
  }
  reporter->run_finish(totals);
  return out.str();
}

// The run most cases replay: one check passes, one fails with output, one is ignored.
const std::vector<Result> MIXED{
    {&A, ok(1234567ns)},
    {&B, failed("out\n", "assertion failed: x < 1", 250ms)},
    {&C, ignored()},
};
// 1254 ms separates the precisions in use: the text formats show two decimals, "1.25s", and JSON
// shows 1.254.
constexpr RunTotals MIXED_TOTALS{
    .passed = 1, .failed = 1, .ignored = 1, .filtered_out = 2, .elapsed = 1254ms};

// The ending that pretty and terse share for MIXED. The failed check's captured output appears,
// but its message "assertion failed: x < 1" does not. The leading newline ends up as a blank line
// after pretty's last result, and closes the open line of marks in terse.
const std::string MIXED_TAIL =
    "\nfailures:\n\n"
    "---- tests::b stdout ----\n"
    "out\n"
    "\n"
    "\nfailures:\n"
    "    tests::b\n"
    "\ntest result: FAILED. 1 passed; 1 failed; 1 ignored; 0 measured; 2 filtered out; finished in 1.25s\n\n";

TEST(PrettyReporter, OneThreadWritesTheNameWhenACheckStarts) {
  EXPECT_EQ(replay("pretty", style(), MIXED, MIXED_TOTALS),
            "\nrunning 3 tests\n"
            "test tests::a ... ok\n"
            "test tests::b ... FAILED\n"
            "test tests::c ... ignored, not \"yet\"\n" +
                MIXED_TAIL);
}

// With several threads a name written at the start could be followed by another check's result. So
// a start prints nothing, and lines come in order of completion: B ends first here and is listed
// first although A started first.
TEST(PrettyReporter, ManyThreadsWriteTheWholeLineWhenACheckEnds) {
  std::ostringstream out;
  const auto reporter =
      norax_runner::detail::make_pretty_reporter(out, style([](ReportStyle& s) { s.multithreaded = true; }));
  reporter->run_start(2);
  reporter->test_start(A);
  reporter->test_start(B);
  // Both checks have started, yet just the header is out.
  EXPECT_EQ(out.str(), "\nrunning 2 tests\n");
  reporter->test_result(B, ok(1ms));
  reporter->test_result(A, ok(1ms));
  reporter->run_finish({.passed = 2, .elapsed = 10ms});
  EXPECT_EQ(
      out.str(),
      "\nrunning 2 tests\n"
      "test tests::b ... ok\n"
      "test tests::a ... ok\n"
      "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.01s\n\n");
}

// One check gives the singular "1 test", zero gives the plural. The seed appears in the header
// when it is set, and a run with no checks still ends as "ok".
TEST(PrettyReporter, HeaderCountsAndShuffleSeed) {
  EXPECT_EQ(
      replay("pretty", style(), {{&A, ok(0ns)}}, {.passed = 1}),
      "\nrunning 1 test\ntest tests::a ... ok\n"
      "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.00s\n\n");
  EXPECT_EQ(
      replay("pretty", style([](ReportStyle& s) { s.shuffle_seed = 42; }), {}, {}),
      "\nrunning 0 tests (shuffle seed: 42)\n"
      "\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.00s\n\n");
}

// A check without output gets no "stdout" block but is still named in the list: "top" passed
// silently, so it appears under the second "successes:" heading and not under the first.
TEST(PrettyReporter, ShowOutputAddsTheSuccessesBeforeTheFailures) {
  const std::vector<Result> results{
      {&A, ok(0ns, "from a\n")}, {&TOP, ok(0ns)}, {&B, failed("b\n", "x", 0ns)}};
  EXPECT_EQ(replay("pretty", style([](ReportStyle& s) { s.show_output = true; }), results,
                   {.passed = 2, .failed = 1}),
            "\nrunning 3 tests\n"
            "test tests::a ... ok\n"
            "test top ... ok\n"
            "test tests::b ... FAILED\n"
            "\nsuccesses:\n\n"
            "---- tests::a stdout ----\nfrom a\n\n"
            "\nsuccesses:\n    tests::a\n    top\n"
            "\nfailures:\n\n"
            "---- tests::b stdout ----\nb\n\n"
            "\nfailures:\n    tests::b\n"
            "\ntest result: FAILED. 2 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; finished in "
            "0.00s\n\n");
}

// B fails before A, yet the list names tests::a first. A has no output and so no block of its own.
// The lone byte 0xFF is not valid UTF-8 and comes out as U+FFFD, the bytes EF BF BD.
TEST(PrettyReporter, SectionsAreInNameOrderAndRepairTheirText) {
  const std::vector<Result> results{{&B, failed("bad \xff byte\n", "x", 0ns)}, {&A, failed("", "y", 0ns)}};
  const std::string report = replay("pretty", style(), results, {.failed = 2});
  EXPECT_NE(report.find("\nfailures:\n\n---- tests::b stdout ----\nbad \xEF\xBF\xBD byte\n\n"
                        "\nfailures:\n    tests::a\n    tests::b\n"),
            std::string::npos)
      << report;
}

// The durations sit on both sides of a threshold: 999 ms is printed plain and 1000 ms in yellow,
// while the check that exceeded its limit has its time in red. An ignored check shows no time at
// all. Checks over the limit are gathered under a heading of their own, and the first such heading
// stays empty because this one has no output.
TEST(PrettyReporter, TimesAndTimeLimits) {
  const auto timed = style([](ReportStyle& s) {
    s.report_time = true;
    s.color = true;
  });
  const std::vector<Result> results{
      {&A, ok(999ms)},
      {&B, ok(1000ms)},
      {&TOP, {OutcomeKind::TimedFailed, {}, "time limit exceeded", 5000ms}},
      {&C, ignored()},
  };
  EXPECT_EQ(
      replay("pretty", timed, results, {.passed = 2, .failed = 1, .ignored = 1}),
      "\nrunning 4 tests\n"
      "test tests::a ... \x1b[32mok\x1b[0m <0.999s>\n"
      "test tests::b ... \x1b[32mok\x1b[0m \x1b[33m<1.000s>\x1b[0m\n"
      "test top ... \x1b[31mFAILED (time limit exceeded)\x1b[0m \x1b[31m<5.000s>\x1b[0m\n"
      "test tests::c ... \x1b[33mignored\x1b[0m, not \"yet\"\n"
      "\nfailures (time limit exceeded):\n"
      "\nfailures (time limit exceeded):\n    top\n"
      "\ntest result: \x1b[31mFAILED\x1b[0m. 2 passed; 1 failed; 1 ignored; 0 measured; 0 filtered out; "
      "finished in 0.00s\n\n");
}

// The notice needs no run_start or test_start before it. JSON calls the event "timeout" although
// it reports a check that is still running, and JUnit writes nothing, since its text comes out in
// one piece at run_finish.
TEST(TextReporters, LongRunningLine) {
  for (const std::string_view format : {"pretty", "terse"}) {
    std::ostringstream out;
    reporter_of(format, out, style())->long_running(A);
    EXPECT_EQ(out.str(), "test tests::a has been running for over 60 seconds\n");
  }
  std::ostringstream json;
  norax_runner::detail::make_json_reporter(json, style())->long_running(A);
  EXPECT_EQ(json.str(), "{ \"type\": \"test\", \"event\": \"timeout\", \"name\": \"tests::a\" }\n");
  std::ostringstream junit;
  norax_runner::detail::make_junit_reporter(junit, style())->long_running(A);
  EXPECT_EQ(junit.str(), "");
}

// A failure needs a line to itself, so the open line of marks is closed first with the number of
// results before it: one dot, then " 1/3", then the name. The "i" that follows starts a new line
// of marks.
TEST(TerseReporter, MarksPerCheckAndFailuresOnTheirOwnLine) {
  EXPECT_EQ(replay("terse", style(), MIXED, MIXED_TOTALS),
            "\nrunning 3 tests\n"
            ". 1/3\n"
            "tests::b --- FAILED\n"
            "i" +
                MIXED_TAIL);
}

// Traced for 100 checks: results 0 to 86 fill a line of 87 marks and close it with 87/100; results
// 87 to 93 add seven dots; number 94 fails and closes that line with 94/100; results 95 to 99
// leave five dots.
TEST(TerseReporter, LinesOfMarksEndAfterEightySevenMarks) {
  std::vector<std::string> names;
  // Pads the number to three digits, so 7 becomes "tests::c007" and 94 becomes "tests::c094", the
  // name picked out below to fail.
  for (int i = 0; i < 100; ++i)
    names.push_back("tests::c" + std::string(i < 10 ? "00" : "0") + std::to_string(i));
  // Built after `names` is complete, because a vector that grows moves its strings and would
  // invalidate an entry that merely refers to one. The same holds for `results`, which points into
  // `entries`.
  std::vector<TestEntry> entries;
  for (const auto& name : names)
    entries.push_back(TestEntry{.name = name});
  std::vector<Result> results;
  for (const auto& entry : entries)
    results.push_back({&entry, entry.name == "tests::c094" ? failed("", "x", 0ns) : ok(0ns)});
  const std::string report = replay("terse", style(), results, {.passed = 99, .failed = 1});
  const std::string expected = "\nrunning 100 tests\n" + std::string(87, '.') + " 87/100\n" +
                               std::string(7, '.') + " 94/100\ntests::c094 --- FAILED\n" +
                               std::string(5, '.') + "\nfailures:\n";
  EXPECT_TRUE(report.starts_with(expected)) << report;

  // A second full line ends the same way, counting from the first result.
  std::vector<Result> passing;
  // 177 results are two full lines and three marks over. The index wraps at 100 entries, so names
  // repeat, which is harmless here because passing checks print no name.
  for (std::size_t i = 0; i < 87 * 2 + 3; ++i)
    passing.push_back({&entries[i % entries.size()], ok(0ns)});
  std::ostringstream out;
  const auto reporter = norax_runner::detail::make_terse_reporter(out, style());
  // The number after the slash is the count announced here, 200, and not the 177 results that
  // follow. Without a run_finish the last three dots stay on an open line.
  reporter->run_start(200);
  for (const auto& result : passing)
    reporter->test_result(*result.entry, result.outcome);
  EXPECT_EQ(out.str(), "\nrunning 200 tests\n" + std::string(87, '.') + " 87/200\n" + std::string(87, '.') +
                           " 174/200\n...");
}

// Each mark has its own colour code and reset, and the count and the check's name stay uncoloured.
// The failure comes third, so the line before it closes with 2/3.
TEST(TerseReporter, ColoursItsMarks) {
  const auto colored = style([](ReportStyle& s) { s.color = true; });
  std::ostringstream out;
  const auto reporter = norax_runner::detail::make_terse_reporter(out, colored);
  reporter->run_start(3);
  reporter->test_result(A, ok(0ns));
  reporter->test_result(C, ignored());
  reporter->test_result(B, failed("", "x", 0ns));
  EXPECT_EQ(out.str(),
            "\nrunning 3 tests\n\x1b[32m.\x1b[0m\x1b[33mi\x1b[0m 2/3\ntests::b --- \x1b[31mFAILED\x1b[0m\n");
}

// In the raw string a \n is a backslash and an n, which is the escaped form JSON needs, while the
// real line breaks end the objects. Indenting the continuation lines would change the expected
// text. A failed check carries its stdout even without show_output, and per-check times are absent
// unless asked for, though the suite line has one.
TEST(JsonReporter, OneObjectPerEvent) {
  EXPECT_EQ(replay("json", style(), MIXED, MIXED_TOTALS),
            R"({ "type": "suite", "event": "started", "test_count": 3 }
{ "type": "test", "event": "started", "name": "tests::a" }
{ "type": "test", "name": "tests::a", "event": "ok" }
{ "type": "test", "event": "started", "name": "tests::b" }
{ "type": "test", "name": "tests::b", "event": "failed", "stdout": "out\n" }
{ "type": "test", "event": "started", "name": "tests::c" }
{ "type": "test", "name": "tests::c", "event": "ignored", "message": "not \"yet\"" }
{ "type": "suite", "event": "failed", "passed": 1, "failed": 1, "ignored": 1, "measured": 0, "filtered_out": 2, "exec_time": 1.254 }
)");
}

// Times are written with as many decimals as they need: 1230 us is 0.00123, 6 s is 6 and zero is
// 0. Going over the limit is still event "failed", told apart by "reason". Empty output leaves out
// the "stdout" key, and an ignored check has no exec_time even with report_time on.
TEST(JsonReporter, SeedTimesOutputAndTimeLimits) {
  const auto all = style([](ReportStyle& s) {
    s.shuffle_seed = 7;
    s.report_time = true;
    s.show_output = true;
  });
  const std::vector<Result> results{
      {&A, ok(1230us, "a\tb\n")},
      {&B, {OutcomeKind::TimedFailed, "", "time limit exceeded", 6s}},
      {&C, ignored()},
      {&TOP, ok(0ns)},
  };
  EXPECT_EQ(replay("json", all, results, {.passed = 2, .failed = 1, .ignored = 1, .elapsed = 6001ms}),
            R"({ "type": "suite", "event": "started", "test_count": 4, "shuffle_seed": 7 }
{ "type": "test", "event": "started", "name": "tests::a" }
{ "type": "test", "name": "tests::a", "event": "ok", "exec_time": 0.00123, "stdout": "a\tb\n" }
{ "type": "test", "event": "started", "name": "tests::b" }
{ "type": "test", "name": "tests::b", "event": "failed", "exec_time": 6, "reason": "time limit exceeded" }
{ "type": "test", "event": "started", "name": "tests::c" }
{ "type": "test", "name": "tests::c", "event": "ignored", "message": "not \"yet\"" }
{ "type": "test", "event": "started", "name": "top" }
{ "type": "test", "name": "top", "event": "ok", "exec_time": 0 }
{ "type": "suite", "event": "failed", "passed": 2, "failed": 1, "ignored": 1, "measured": 0, "filtered_out": 0, "exec_time": 6.001 }
)");
  // Without --show-output a passed check's output stays out.
  EXPECT_EQ(replay("json", style(), {{&A, ok(0ns, "a\n")}}, {.passed = 1}),
            R"({ "type": "suite", "event": "started", "test_count": 1 }
{ "type": "test", "event": "started", "name": "tests::a" }
{ "type": "test", "name": "tests::a", "event": "ok" }
{ "type": "suite", "event": "ok", "passed": 1, "failed": 0, "ignored": 0, "measured": 0, "filtered_out": 0, "exec_time": 0 }
)");
}

// Results are held back until run_finish, because the opening testsuite tag already states the
// totals. Both kinds of failure count in failures="2", and the type attribute separates "assert"
// from "timeout".
TEST(JunitReporter, OneDocumentAtTheEnd) {
  std::ostringstream out;
  const auto reporter = norax_runner::detail::make_junit_reporter(out, style());
  reporter->run_start(4);
  reporter->test_start(A);
  // A passed check's output is left out unless show_output is set, so "dropped" must not appear in
  // the document.
  reporter->test_result(A, ok(1234567ns, "dropped"));
  // The output holds two things CDATA cannot carry: "]]>" would end the section early, so it is
  // split over two sections, and the control character 0x01 is not allowed in XML 1.0, so it
  // becomes U+FFFD.
  reporter->test_result(B, failed("out ]]> \x01\n", "left < \"right\"", 250ms));
  reporter->test_result(C, ignored());
  reporter->test_result(TOP, {OutcomeKind::TimedFailed, {}, "time limit exceeded", 5s});
  // Nothing may reach the stream before the finish.
  EXPECT_EQ(out.str(), "");
  reporter->run_finish({.passed = 1, .failed = 2, .ignored = 1});
  EXPECT_EQ(
      out.str(),
      R"(<?xml version="1.0" encoding="UTF-8"?><testsuites><testsuite name="prog" package="prog" id="0" errors="0" failures="2" tests="4" skipped="1">)"
      R"(<testcase classname="tests" name="a" time="0.001"/>)"
      R"(<testcase classname="tests" name="b" time="0.250"><failure message="left &lt; &quot;right&quot;" type="assert"/>)"
      "<system-out><![CDATA[out ]]]]><![CDATA[> \xEF\xBF\xBD\n]]></system-out></testcase>"
      R"(<testcase classname="tests" name="c" time="0.000"><skipped message="not &quot;yet&quot;"/></testcase>)"
      R"(<testcase classname="prog" name="top" time="5.000"><failure message="time limit exceeded" type="timeout"/></testcase>)"
      "<system-out/><system-err/></testsuite></testsuites>\n");
}

// An element appears when there is something to put in it: "top" passed without output and closes
// itself, and an ignored check with no message gives a bare skipped tag instead of an empty
// message attribute.
TEST(JunitReporter, ShowOutputKeepsAPassedChecksOutput) {
  EXPECT_EQ(
      replay("junit", style([](ReportStyle& s) { s.show_output = true; }),
             {{&A, ok(0ns, "seen")}, {&TOP, ok(0ns)}, {&B, {OutcomeKind::Ignored, {}, {}, {}}}},
             {.passed = 2, .ignored = 1}),
      R"(<?xml version="1.0" encoding="UTF-8"?><testsuites><testsuite name="prog" package="prog" id="0" errors="0" failures="0" tests="3" skipped="1">)"
      R"(<testcase classname="tests" name="a" time="0.000"><system-out><![CDATA[seen]]></system-out></testcase>)"
      R"(<testcase classname="prog" name="top" time="0.000"/>)"
      R"(<testcase classname="tests" name="b" time="0.000"><skipped/></testcase>)"
      "<system-out/><system-err/></testsuite></testsuites>\n");
}

// JUnit lists in the same plain text as pretty. The blank line before the total separates it from
// the names, so an empty listing has none. Terse prints names without a total, which makes its
// empty listing an empty string. JSON counts the ignored check both in "tests" and in "ignored".
TEST(Reporters, ListingsPerFormat) {
  const std::vector<TestEntry> entries{A, C};
  const auto listing = [&](std::string_view format, std::span<const TestEntry> listed) {
    std::ostringstream out;
    reporter_of(format, out, style())->list(listed);
    return out.str();
  };
  for (const std::string_view format : {"pretty", "junit"}) {
    EXPECT_EQ(listing(format, entries), "tests::a: test\ntests::c: test\n\n2 tests, 0 benchmarks\n");
    EXPECT_EQ(listing(format, std::span(entries).first(1)), "tests::a: test\n\n1 test, 0 benchmarks\n");
    EXPECT_EQ(listing(format, {}), "0 tests, 0 benchmarks\n");
  }
  EXPECT_EQ(listing("terse", entries), "tests::a: test\ntests::c: test\n");
  EXPECT_EQ(listing("terse", {}), "");
  EXPECT_EQ(listing("json", entries),
            R"({ "type": "suite", "event": "discovery" }
{ "type": "test", "event": "discovered", "name": "tests::a", "ignore": false, "ignore_message": "", "source_path": "checks/a.cpp", "start_line": 12, "start_col": 6, "end_line": 12, "end_col": 7 }
{ "type": "test", "event": "discovered", "name": "tests::c", "ignore": true, "ignore_message": "not \"yet\"", "source_path": "", "start_line": 0, "start_col": 0, "end_line": 0, "end_col": 0 }
{ "type": "suite", "event": "completed", "tests": 2, "benchmarks": 0, "total": 2, "ignored": 1 }
)");
}

// One U+FFFD replaces each byte that belongs to no valid sequence, not one for the whole broken
// run. So the truncated E2 82 gives two and the surrogate ED A0 80 gives three, while in "a\x80z"
// both letters survive.
TEST(ReportText, RepairsUtf8) {
  const std::string R = "\xEF\xBF\xBD";
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xff", R},
      {"\xC0\x80", R + R},                  // overlong
      {"\xE2\x82", R + R},                  // cut short
      {"\xED\xA0\x80", R + R + R},          // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xF0\x8F\xBF\xBF", R + R + R + R},  // overlong four bytes
      {"a\x80z", "a" + R + "z"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(norax_runner::detail::valid_utf8(c.in), c.out) << c.in;
}

TEST(ReportText, EscapesForJsonAndXml) {
  using norax_runner::detail::cdata;
  using norax_runner::detail::json_escape;
  using norax_runner::detail::xml_escape;
  EXPECT_EQ(json_escape("\"\\\n\t\r\b\f\x01\x1f\x7f \xC3\xA9 \xff"),
            "\\\"\\\\\\n\\t\\r\\b\\f\\u0001\\u001f\\u007f \xC3\xA9 \xEF\xBF\xBD");
  // Line breaks and tabs become character references, because an XML parser turns raw ones inside
  // an attribute into spaces. EF BF BE is well-formed UTF-8 but encodes U+FFFE, which XML does not
  // allow, so it is replaced just like the invalid byte 0xFF.
  EXPECT_EQ(xml_escape("&<>\"' \n\r\t \x01 \xEF\xBF\xBE \xff \xC3\xA9"),
            "&amp;&lt;&gt;&quot;&apos; &#10;&#13;&#9; \xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD \xC3\xA9");
  EXPECT_EQ(cdata(""), "<![CDATA[]]>");
  // The cut falls between "]]" and ">", so neither section contains the full terminator. The
  // trailing "]]>" of the input is split the same way, leaving ">" alone in the last section.
  EXPECT_EQ(cdata("a]]>b]]>"), "<![CDATA[a]]]]><![CDATA[>b]]]]><![CDATA[>]]>");
  // Markup characters stay as they are inside CDATA, but forbidden control characters are still
  // replaced.
  EXPECT_EQ(cdata("<&>\x02"), "<![CDATA[<&>\xEF\xBF\xBD]]>");
}

TEST(ReportText, SecondsAndPlurals) {
  using norax_runner::detail::plural;
  using norax_runner::detail::seconds;
  // The second argument is the number of decimals, zeros included, so 61 s with 2 gives "61.00".
  // With -1 the text is as short as the value allows, with no decimal point for zero.
  EXPECT_EQ(seconds(1234567ns, 3), "0.001");
  EXPECT_EQ(seconds(1500ms, 2), "1.50");
  EXPECT_EQ(seconds(1230us, -1), "0.00123");
  EXPECT_EQ(seconds(0ns, -1), "0");
  EXPECT_EQ(seconds(61s, 2), "61.00");
  EXPECT_EQ(plural(0, "test"), "0 tests");
  EXPECT_EQ(plural(1, "test"), "1 test");
  EXPECT_EQ(plural(24, "test"), "24 tests");
}

// A stream buffer that refuses every write.
class FullBuffer : public std::streambuf {
 protected:
  // The buffer has no storage of its own, so a write lands in one of these two overrides.
  // Returning eof, or zero characters taken, makes the ostream set its badbit.
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(ReportSink, WritesAndKeepsTheFirstFailure) {
  std::ostringstream good;
  norax_runner::detail::ReportSink sink(good);
  // Writing goes through a callable given to emit, so the sink can look at the stream's state once
  // the text is written.
  sink.emit([&] { sink.stream() << "one\n"; });
  EXPECT_FALSE(sink.failed());
  EXPECT_EQ(sink.close(), std::nullopt);
  EXPECT_EQ(good.str(), "one\n");

  FullBuffer full;
  std::ostream refusing(&full);
  norax_runner::detail::ReportSink failing(refusing);
  failing.emit([&] { failing.stream() << "lost"; });
  EXPECT_TRUE(failing.failed());
  // Later writes change nothing: the first failure is the one reported.
  errno = 0;
  failing.emit([&] {
    failing.stream() << "also lost";
    // A later failure with a specific errno must not replace the first one: close still returns
    // the general text and says nothing of EIO.
    errno = EIO;
  });
  EXPECT_EQ(failing.close(), "the stream could not be written");
}

TEST(ReportSink, OwnsTheLogFile) {
  // The process id keeps test processes that run at the same time from sharing a file.
  const auto path = std::filesystem::temp_directory_path() / ("norax-sink-" + std::to_string(::getpid()));
  {
    // The old text is longer than what the sink writes, so a file that was appended to or
    // overwritten in place would still show some of it. The inner scope closes this stream, and so
    // flushes it, before the sink opens the path.
    std::ofstream old(path);
    old << "old content that must go\n";
  }
  std::ostringstream out;
  {
    norax_runner::detail::ReportSink sink(out);
    ASSERT_TRUE(sink.open_logfile(path.string()).has_value());
    sink.emit([&] { sink.stream() << "logged\n"; });
    EXPECT_EQ(sink.close(), std::nullopt);
  }
  // Once a log file is open the report goes there instead of to the stream given to the
  // constructor.
  EXPECT_EQ(out.str(), "");
  std::ifstream in(path);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "logged\n");
  std::filesystem::remove(path);

  norax_runner::detail::ReportSink missing(out);
  // A file that cannot be opened is reported through the returned value, with the path and the
  // system's reason, and not by an exception.
  const auto opened = missing.open_logfile("/nonexistent-directory/report.txt");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "cannot open /nonexistent-directory/report.txt: No such file or directory");

  // On Linux this device opens normally but refuses writes with ENOSPC, so the error can only show
  // up after opening, and close must return it. Systems without the device skip this part.
  if (std::filesystem::exists("/dev/full")) {
    norax_runner::detail::ReportSink device(out);
    ASSERT_TRUE(device.open_logfile("/dev/full").has_value());
    device.emit([&] { device.stream() << "no room\n"; });
    EXPECT_EQ(device.close(), "No space left on device");
  }
}

}  // namespace
