/*
 * Drives norax_runner::run in-process over small compile-time tables of checks and compares the
 * exit status, the report and the error text with what is expected. Most tests go through
 * run_table, which zeroes the shared counters, adds a program name and collects both streams as
 * strings; tests that need an output stream that fails call run directly. The checks leave traces
 * in file-level counters and in two mutex-guarded variables, so a test must read those before it
 * starts another run. Text helpers then strip elapsed times and pick out result and summary lines,
 * because times vary and threaded runs may finish in any order.
 */
#include "norax_runner/runner.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "norax_runner/assert.hpp"
#include "runner_formats.hpp"

namespace {

using norax_runner::Environment;
using norax_runner::TestEntry;
using norax_runner::ThreadSpawner;

// What the test-only checks saw, reset before every run.
std::atomic<int> passes_runs{0};
std::atomic<int> ignored_runs{0};
// Counts each check function that is entered, whatever its outcome. Tests expect 0 here to prove
// that a rejected command line, a listing or a failed thread start ran nothing.
std::atomic<int> checks_run{0};
// Guards passes_thread and probe_thread_name, which checks write from whichever thread runs them.
// The tests read both without the lock, after run has returned.
std::mutex seen_mutex;
// Holds the thread of the latest run of passes. run_table zeroes only the three counters, so this
// value stays until passes runs again.
std::thread::id passes_thread;
std::string probe_thread_name;

void passes() {
  ++checks_run;
  ++passes_runs;
  const std::lock_guard lock(seen_mutex);
  passes_thread = std::this_thread::get_id();
}

// The offset must lead to the assert_eq call inside fails, because that call's line is what the
// failure message reports. Adding or removing a line between this constant and the call, even a
// comment, means changing the 3.
constexpr unsigned FAILS_LINE = __LINE__ + 3;
void fails() {
  ++checks_run;
  norax_runner::assert_eq(1 + 1, 3);
  std::cout << "never printed\n";
}

void throws_other() {
  ++checks_run;
  throw std::runtime_error("boom");
}

// An int has no what() and does not derive from std::exception, so the runner can only report it
// as an exception of unknown type.
void throws_unknown() {
  ++checks_run;
  throw 42;
}

// Both texts begin with "to std", so a single search for that prefix proves that neither stream
// leaked into a report.
void prints() {
  ++checks_run;
  std::cout << "to stdout\n";
  std::cerr << "to stderr\n";
}

void ignored_check() {
  ++checks_run;
  ++ignored_runs;
}

void prints_specials_and_fails() {
  ++checks_run;
  // Each piece strains a different report format: quotes, backslashes and control characters need
  // escaping in JSON, "]]>" ends a CDATA section, "<&>" is XML markup, and the byte 0xff never
  // occurs in valid UTF-8.
  std::cout << "quote \" backslash \\ tab \t cr \r bell \a del \x7f esc \x1b bad \xff ]]> <&> done\n";
  norax_runner::fail("special characters above");
}

void returns_normally() {
  ++checks_run;
}

void records_thread_name() {
  ++checks_run;
  // pthread_getname_np needs room for at least 16 bytes on Linux, the terminating null included,
  // so 32 is ample.
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  const std::lock_guard lock(seen_mutex);
  probe_thread_name = name;
}

constexpr TestEntry entry(std::string_view name, void (*function)(), unsigned line = 1) {
  return TestEntry{.name = name,
                   .source_file = "tests/runner_test.cpp",
                   .start_line = line,
                   .start_col = 13,
                   .end_line = line,
                   .end_col = 20,
                   .function = function};
}

// The main test-only table: one check that passes, one that fails, one that
// throws something else, one that prints, and one ignored.
constexpr std::array TABLE{
    entry("tests::fails", &fails),
    TestEntry{
        .name = "tests::ignored", .ignored = true, .ignore_message = "not ready", .function = &ignored_check},
    entry("tests::passes", &passes),
    entry("tests::prints", &prints),
    entry("tests::throws", &throws_other, 77),
};
// Entries must stay in name order without duplicates; one added in the wrong place stops the build
// here. Many expected reports below also rely on this order.
static_assert(norax_runner::sorted_and_unique(TABLE));

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

// Takes args by value because the program name is put in front of them, as in argv. That name
// comes back in error hints, in the usage line and as the JUnit suite name. Runs must not overlap,
// since they share the counters reset here.
RunResult run_table(std::span<const TestEntry> table, std::vector<std::string> args,
                    const Environment& environment = {},
                    const ThreadSpawner& spawn = norax_runner::spawn_named_thread) {
  passes_runs = 0;
  ignored_runs = 0;
  checks_run = 0;
  args.insert(args.begin(), "norax-exchange-check");
  // The views point into the strings held by args, so the program name has to be inserted first: a
  // later insertion could move the strings and leave the views dangling.
  const std::vector<std::string_view> views(args.begin(), args.end());
  std::ostringstream out;
  std::ostringstream err;
  const int status = norax_runner::run(table, views, environment, out, err, spawn);
  return {status, out.str(), err.str()};
}

RunResult run_main(std::vector<std::string> args, const Environment& environment = {}) {
  return run_table(TABLE, std::move(args), environment);
}

// Elapsed times differ from run to run.
std::string without_times(const std::string& text) {
  // Turns "finished in 0.01s" into "finished in T" and " <0.012s>" into " <T>". The digit counts
  // are exact, so a time printed with another precision is left in place and fails the comparison.
  return std::regex_replace(
      std::regex_replace(text, std::regex(R"(finished in \d+\.\d\ds)"), "finished in T"),
      std::regex(R"( <\d+\.\d{3}s>)"), " <T>");
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// The `test NAME ... RESULT` lines, sorted.
std::vector<std::string> result_lines(const std::string& text) {
  // Sorting removes the effect of thread scheduling, so runs with different thread counts can be
  // compared. Use names_run instead where the order itself is under test.
  std::vector<std::string> lines;
  for (const auto& line : lines_of(without_times(text))) {
    if (line.starts_with("test ") && line.find(" ... ") != std::string::npos) lines.push_back(line);
  }
  std::ranges::sort(lines);
  return lines;
}

// The names whose result lines appear, in report order.
std::vector<std::string> names_run(const std::string& text) {
  std::vector<std::string> names;
  for (const auto& line : lines_of(text)) {
    if (line.starts_with("test ") && line.find(" ... ") != std::string::npos) {
      // Skips the five characters of "test " and stops at the separator. In "test tests::passes
      // ... ok" the separator is at 18, so 18 - 5 = 13 characters remain, which is
      // "tests::passes".
      names.push_back(line.substr(5, line.find(" ... ") - 5));
    }
  }
  return names;
}

std::string summary_line(const std::string& text) {
  for (const auto& line : lines_of(without_times(text))) {
    if (line.starts_with("test result: ")) return line;
  }
  // An empty string means the report had no summary, so a comparison with an expected summary
  // fails instead of crashing.
  return {};
}

// The count is passed as text, as an environment variable would hold it, so an unacceptable value
// such as "0" can be tested too.
Environment threads(std::string count) {
  Environment environment;
  environment.test_threads = std::move(count);
  return environment;
}

TEST(Runner, RunAllPassingSelectionExitsZero) {
  const auto result = run_main({"--exact", "tests::passes"});
  EXPECT_EQ(result.status, 0);
  // The table has five entries and one is selected, which gives the 4 filtered out. The whole
  // report is compared, so blank lines count as well.
  EXPECT_EQ(without_times(result.out),
            "\nrunning 1 test\n"
            "test tests::passes ... ok\n"
            "\n"
            "test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 4 filtered out; finished in T\n\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(passes_runs, 1);
}

TEST(Runner, FailedCheckShowsItsMessageAndExits101) {
  const auto result = run_main({"--exact", "tests::fails", "--test-threads", "1"});
  EXPECT_EQ(result.status, 101);
  // Compilers place a call's column at its name (clang) or its parenthesis (GCC).
  const std::string out =
      std::regex_replace(without_times(result.out), std::regex(":" + std::to_string(FAILS_LINE) + R"(:\d+:)"),
                         ":" + std::to_string(FAILS_LINE) + ":C:");
  EXPECT_EQ(out,
            "\nrunning 1 test\n"
            "test tests::fails ... FAILED\n"
            "\nfailures:\n\n"
            "---- tests::fails stdout ----\n"
            "check 'tests::fails' failed at tests/runner_test.cpp:" +
                std::to_string(FAILS_LINE) +
                ":C:\n"
                "assertion `left == right` failed\n"
                "  left: 2\n"
                " right: 3\n"
                "\n"
                "\nfailures:\n"
                "    tests::fails\n"
                "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 4 filtered out; finished "
                "in T\n\n");
}

TEST(Runner, WholeTableReportsEveryOutcomeAndListsFailuresByName) {
  // The thread count comes from the environment here, not from an option. With four threads the
  // result lines may come in any order, hence the sorted comparison, while the failures section is
  // expected in name order.
  const auto result = run_main({}, threads("4"));
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(result_lines(result.out),
            (std::vector<std::string>{
                "test tests::fails ... FAILED", "test tests::ignored ... ignored, not ready",
                "test tests::passes ... ok", "test tests::prints ... ok", "test tests::throws ... FAILED"}));
  // passes and prints make the 2 passed, fails and throws the 2 failed. The ignored check counts
  // as neither and is not filtered out.
  EXPECT_EQ(summary_line(result.out),
            "test result: FAILED. 2 passed; 2 failed; 1 ignored; 0 measured; 0 filtered out; finished in T");
  EXPECT_NE(result.out.find("\nfailures:\n    tests::fails\n    tests::throws\n"), std::string::npos);
  // A failed check stops at its first failed assertion.
  EXPECT_EQ(result.out.find("never printed"), std::string::npos);
  // Another exception escaping a check fails it with its message, at the check's definition.
  EXPECT_NE(result.out.find("---- tests::throws stdout ----\n"
                            "check 'tests::throws' failed at tests/runner_test.cpp:77:13:\n"
                            "an exception escaped the check: std::runtime_error: boom\n"),
            std::string::npos);
  // Output of passed checks is dropped.
  EXPECT_EQ(result.out.find("to stdout"), std::string::npos);
  EXPECT_EQ(ignored_runs, 0);
}

TEST(Runner, ExceptionOfUnknownTypeFailsTheCheck) {
  constexpr std::array table{entry("tests::unknown", &throws_unknown)};
  const auto result = run_table(table, {});
  EXPECT_EQ(result.status, 101);
  EXPECT_NE(result.out.find("an exception of unknown type escaped the check\n"), std::string::npos);
}

TEST(Runner, SelectsByFiltersSkipsAndExactNames) {
  // In each case the number of names and filtered_out add up to the five table entries. For
  // example "tests::p" matches passes and prints, "--skip rints" then removes prints, so one name
  // is left and 4 are filtered out. With --exact, skips compare whole names too, so "--skip fails"
  // removes nothing. After "--" the word "--exact" is a plain filter, which matches no name.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> names;
    int filtered_out;
  } cases[] = {
      {{}, {"tests::fails", "tests::ignored", "tests::passes", "tests::prints", "tests::throws"}, 0},
      {{"pr"}, {"tests::prints"}, 4},
      {{"pass", "throw"}, {"tests::passes", "tests::throws"}, 3},
      {{"tests::p"}, {"tests::passes", "tests::prints"}, 3},
      {{"--exact", "tests::p"}, {}, 5},
      {{"--exact", "passes"}, {}, 5},
      {{"--exact", "tests::passes", "tests::throws"}, {"tests::passes", "tests::throws"}, 3},
      {{"--skip", "s::p"}, {"tests::fails", "tests::ignored", "tests::throws"}, 2},
      {{"--skip", "fails", "--skip", "throws"}, {"tests::ignored", "tests::passes", "tests::prints"}, 2},
      {{"tests::p", "--skip", "rints"}, {"tests::passes"}, 4},
      {{"--exact", "--skip", "fails"},
       {"tests::fails", "tests::ignored", "tests::passes", "tests::prints", "tests::throws"},
       0},
      {{"--exact", "--skip", "tests::fails"},
       {"tests::ignored", "tests::passes", "tests::prints", "tests::throws"},
       1},
      {{"--", "--exact"}, {}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto args = c.args;
    // One thread makes the report follow table order, so names_run can be compared without
    // sorting.
    args.insert(args.begin(), {"--test-threads", "1"});
    const auto result = run_table(TABLE, args);
    EXPECT_EQ(names_run(result.out), c.names);
    // The space before the number keeps a count such as 14 from passing as 4.
    EXPECT_NE(summary_line(result.out).find(" " + std::to_string(c.filtered_out) + " filtered out;"),
              std::string::npos)
        << result.out;
    // The expected status follows from the names: 101 if one of the two failing checks was
    // selected, otherwise 0. A selection that matches nothing is therefore a success.
    const bool any_failed = std::ranges::any_of(
        c.names, [](const std::string& name) { return name == "tests::fails" || name == "tests::throws"; });
    EXPECT_EQ(result.status, any_failed ? 101 : 0);
  }
}

TEST(Runner, ListsSelectedChecksWithoutRunningThem) {
  auto result = run_main({"--list"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "tests::fails: test\ntests::ignored: test\ntests::passes: test\ntests::prints: "
            "test\ntests::throws: test\n"
            "\n5 tests, 0 benchmarks\n");
  EXPECT_EQ(checks_run, 0);

  result = run_main({"--list", "pass"});
  EXPECT_EQ(result.out, "tests::passes: test\n\n1 test, 0 benchmarks\n");

  // An empty selection still exits with 0, and the count line then has no blank line before it.
  result = run_main({"--list", "nothing matches"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "0 tests, 0 benchmarks\n");

  // The letter "i" occurs in fails, ignored and prints, which leaves passes and throws. The terse
  // listing has no closing count.
  result = run_main({"--list", "--format", "terse", "--skip", "i"});
  EXPECT_EQ(result.out, "tests::passes: test\ntests::throws: test\n");

  result = run_main({"--list", "--ignored"});
  EXPECT_EQ(result.out, "tests::ignored: test\n\n1 test, 0 benchmarks\n");
  EXPECT_EQ(checks_run, 0);
}

TEST(Runner, ListsAsJsonDiscoveryEvents) {
  const auto result = run_main({"--list", "--format", "json", "--skip", "p"});
  EXPECT_EQ(result.status, 0);
  const auto lines = lines_of(result.out);
  // Skipping "p" drops passes and prints, so three checks remain between one opening and one
  // closing event. This is an ASSERT because the fixed indexes below need all five events to
  // exist.
  ASSERT_EQ(lines.size(), 5U);
  std::vector<runner_formats::JsonObject> events;
  for (const auto& line : lines) {
    auto event = runner_formats::JsonReader(line).object();
    ASSERT_TRUE(event.has_value()) << line;
    events.push_back(*event);
  }
  EXPECT_EQ(events[0]["event"].text, "discovery");
  EXPECT_EQ(events[1]["name"].text, "tests::fails");
  EXPECT_EQ(events[1]["source_path"].text, "tests/runner_test.cpp");
  EXPECT_EQ(events[1]["start_col"].text, "13");
  EXPECT_EQ(events[1]["ignore"].text, "false");
  EXPECT_EQ(events[2]["name"].text, "tests::ignored");
  EXPECT_EQ(events[2]["ignore"].text, "true");
  EXPECT_EQ(events[2]["ignore_message"].text, "not ready");
  EXPECT_EQ(events[3]["name"].text, "tests::throws");
  EXPECT_EQ(events[3]["start_line"].text, "77");
  EXPECT_EQ(events[4]["event"].text, "completed");
  EXPECT_EQ(events[4]["tests"].text, "3");
  EXPECT_EQ(events[4]["ignored"].text, "1");
}

TEST(Runner, IgnoredChecksRunOnlyWhenAskedFor) {
  auto result = run_main({"ignored"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(ignored_runs, 0);
  EXPECT_EQ(result_lines(result.out), std::vector<std::string>{"test tests::ignored ... ignored, not ready"});
  EXPECT_EQ(summary_line(result.out),
            "test result: ok. 0 passed; 0 failed; 1 ignored; 0 measured; 4 filtered out; finished in T");

  // --ignored selects only the ignored checks, so the other four count as filtered out and
  // ignored_check itself is run and passes.
  result = run_main({"--ignored"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(ignored_runs, 1);
  EXPECT_EQ(checks_run, 1);
  EXPECT_EQ(summary_line(result.out),
            "test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 4 filtered out; finished in T");

  // The ignored check now runs along with the rest, so it joins passes and prints for 3 passed,
  // and the ignored count falls to 0.
  result = run_main({"--include-ignored"});
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(ignored_runs, 1);
  EXPECT_EQ(summary_line(result.out),
            "test result: FAILED. 3 passed; 2 failed; 0 ignored; 0 measured; 0 filtered out; finished in T");
}

// Every parse error is pinned by the options table's own tests; here, what a
// run does with one.
TEST(Runner, RejectsBadCommandLinesAndSettingsWithoutRunning) {
  const struct {
    std::vector<std::string> args;
    Environment environment;
    std::string error;
  } cases[] = {
      {{"--foo"}, {}, "Unrecognized option: 'foo'"},
      {{"--ignored", "--include-ignored"},
       {},
       "the options --include-ignored and --ignored are mutually exclusive"},
      {{}, threads("0"), "NORAX_TEST_THREADS is `0`, should be a positive integer."},
  };
  // A rejected command line must leave the report stream empty and start no check; the message and
  // the hint go to the error stream only.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto result = run_main(c.args, c.environment);
    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(result.err,
              "error: " + c.error + "\nTry 'norax-exchange-check --help' for more information.\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(checks_run, 0);
  }
}

TEST(Runner, HelpPrintsUsageAndExitsZero) {
  for (const char* option : {"-h", "--help"}) {
    const auto result = run_main({option});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out.starts_with("Usage: norax-exchange-check [OPTIONS] [FILTERS...]\n")) << result.out;
    EXPECT_NE(result.out.find("--test-threads N"), std::string::npos);
    EXPECT_EQ(checks_run, 0);
  }
}

// Points std::cout and std::cerr at string buffers for a scope.
class StandardStreamsRedirect {
 public:
  // rdbuf with an argument installs the new buffer and returns the old one, so a single
  // initializer both redirects a stream and remembers what to restore.
  StandardStreamsRedirect()
      : cout_(std::cout.rdbuf(stdout_.rdbuf())), cerr_(std::cerr.rdbuf(stderr_.rdbuf())) {}
  // The destructor body runs before the members are destroyed, so the global streams get their own
  // buffers back before the string buffers go away. An early return from a test restores them as
  // well.
  ~StandardStreamsRedirect() {
    std::cout.rdbuf(cout_);
    std::cerr.rdbuf(cerr_);
  }
  std::string out() const { return stdout_.str(); }
  std::string err() const { return stderr_.str(); }

 private:
  // The two string streams must be declared before cout_ and cerr_. Members are initialized in
  // declaration order, and the initializers of those pointers already use the buffers of these
  // streams.
  std::ostringstream stdout_;
  std::ostringstream stderr_;
  std::streambuf* cout_;
  std::streambuf* cerr_;
};

TEST(Runner, CapturesCheckOutputUnlessToldNotTo) {
  {
    // The runner writes its report to run_table's own streams, so whatever reaches this redirect
    // was written by a check that was not captured.
    const StandardStreamsRedirect streams;
    const auto result = run_main({"prints"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.find("to std"), std::string::npos);
    EXPECT_EQ(streams.out(), "");
    EXPECT_EQ(streams.err(), "");
  }
  {
    const StandardStreamsRedirect streams;
    const auto result = run_main({"prints", "--show-output"});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(without_times(result.out)
                  .find("test tests::prints ... ok\n"
                        "\nsuccesses:\n\n"
                        "---- tests::prints stdout ----\n"
                        "to stdout\nto stderr\n"
                        "\n"
                        "\nsuccesses:\n"
                        "    tests::prints\n"
                        "\ntest result: ok."),
              std::string::npos)
        << result.out;
    EXPECT_EQ(streams.out(), "");
  }
  // The empty string stands for the case without an option, where the environment setting turns
  // capture off. All three ways must give the same result.
  for (const std::string option : {"--nocapture", "--no-capture", ""}) {
    SCOPED_TRACE(option);
    const StandardStreamsRedirect streams;
    Environment environment;
    std::vector<std::string> args{"pr", "fails"};
    if (option.empty()) {
      environment.nocapture = "1";
    } else {
      args.push_back(option);
    }
    const auto result = run_main(args, environment);
    EXPECT_EQ(result.status, 101);
    // An exact match also shows that the check that fails printed nothing after its assertion and
    // that no part of the report went to std::cout.
    EXPECT_EQ(streams.out(), "to stdout\n");
    EXPECT_EQ(streams.err(), "to stderr\n");
    EXPECT_EQ(result.out.find("to std"), std::string::npos);
    // Without capture the failure message goes to the error stream, and the
    // failures section only names the check.
    EXPECT_NE(result.err.find("check 'tests::fails' failed at"), std::string::npos);
    EXPECT_EQ(result.out.find("---- tests::fails stdout ----"), std::string::npos);
    EXPECT_NE(result.out.find("\nfailures:\n    tests::fails\n"), std::string::npos);
  }
  {
    // NORAX_TEST_NOCAPTURE=0 keeps capture on.
    const StandardStreamsRedirect streams;
    Environment environment;
    environment.nocapture = "0";
    run_main({"prints"}, environment);
    EXPECT_EQ(streams.out(), "");
  }
}

// Many checks print at once on many threads; each failure block holds only its own lines.
template <int N>
void noisy() {
  // N is a template argument because a table entry holds a plain function pointer, which cannot
  // carry a captured number; each N gives a separate function with its own text.
  for (int i = 0; i < 50; ++i)
    std::cout << "line " << i << " of check " << N << '\n';
  norax_runner::fail("check " + std::to_string(N) + " done");
}

// The numbers are padded to two digits so that numeric order is also name order. Without padding
// "noisy_10" would sort before "noisy_2" and the table would break the ordering rule.
constexpr std::array<std::string_view, 24> NOISY_NAMES{
    "tests::noisy_00", "tests::noisy_01", "tests::noisy_02", "tests::noisy_03", "tests::noisy_04",
    "tests::noisy_05", "tests::noisy_06", "tests::noisy_07", "tests::noisy_08", "tests::noisy_09",
    "tests::noisy_10", "tests::noisy_11", "tests::noisy_12", "tests::noisy_13", "tests::noisy_14",
    "tests::noisy_15", "tests::noisy_16", "tests::noisy_17", "tests::noisy_18", "tests::noisy_19",
    "tests::noisy_20", "tests::noisy_21", "tests::noisy_22", "tests::noisy_23"};

// Expands to one entry for each index, pairing NOISY_NAMES[I] with noisy<I>, so check 7 is named
// "tests::noisy_07" and prints "of check 7". A new name in the list extends the table by itself.
template <std::size_t... I>
constexpr auto noisy_table(std::index_sequence<I...>) {
  return std::array<TestEntry, sizeof...(I)>{entry(NOISY_NAMES[I], &noisy<static_cast<int>(I)>)...};
}
constexpr auto NOISY_TABLE = noisy_table(std::make_index_sequence<NOISY_NAMES.size()>{});
static_assert(norax_runner::sorted_and_unique(NOISY_TABLE));

TEST(Runner, ConcurrentChecksNeverMixTheirOutput) {
  const auto result = run_table(NOISY_TABLE, {"--test-threads", "16"});
  EXPECT_EQ(result.status, 101);
  for (std::size_t n = 0; n < NOISY_NAMES.size(); ++n) {
    // The heading, all 50 lines and the start of the failure message are searched for as one
    // unbroken string, so a single line from another check in between makes the search fail.
    std::string expected = "---- " + std::string(NOISY_NAMES[n]) + " stdout ----\n";
    for (int i = 0; i < 50; ++i)
      expected += "line " + std::to_string(i) + " of check " + std::to_string(n) + "\n";
    expected += "check '" + std::string(NOISY_NAMES[n]) + "' failed at ";
    EXPECT_NE(result.out.find(expected), std::string::npos) << NOISY_NAMES[n];
  }
}

TEST(Runner, SameOutcomesWithOneThreadAndWithSixteen) {
  const auto one = run_main({"--test-threads", "1", "--include-ignored"});
  const auto sixteen = run_main({"--test-threads", "16", "--include-ignored"});
  const auto by_setting = run_main({"--include-ignored"}, threads("16"));
  EXPECT_EQ(one.status, 101);
  EXPECT_EQ(sixteen.status, one.status);
  EXPECT_EQ(by_setting.status, one.status);
  EXPECT_EQ(result_lines(sixteen.out), result_lines(one.out));
  EXPECT_EQ(result_lines(by_setting.out), result_lines(one.out));
  EXPECT_EQ(summary_line(sixteen.out), summary_line(one.out));
  // The failures sections are in name order, so they agree too.
  const auto failures = [](const std::string& text) {
    // Cuts from the first failures heading to the end. These runs must contain failures: without
    // the heading find returns npos and substr throws std::out_of_range.
    return without_times(text.substr(text.find("\nfailures:")));
  };
  EXPECT_EQ(failures(sixteen.out), failures(one.out));

  // With one thread the name is printed when a check starts, in name order.
  EXPECT_EQ(names_run(one.out), (std::vector<std::string>{"tests::fails", "tests::ignored", "tests::passes",
                                                          "tests::prints", "tests::throws"}));
}

TEST(Runner, WritesTheReportToTheLogFile) {
  // The process id in the name keeps test processes that run at the same time from using the same
  // file.
  const auto path =
      std::filesystem::temp_directory_path() / ("norax-runner-log-" + std::to_string(::getpid()));
  {
    // The file starts with unrelated text to show that the runner replaces its content and does
    // not append. The inner scope closes this stream, and so flushes it, before the run begins.
    std::ofstream old(path);
    old << "old content that must go\n";
  }
  auto result = run_main({"--logfile", path.string(), "passes"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  std::ifstream in(path);
  const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(without_times(logged),
            "\nrunning 1 test\ntest tests::passes ... ok\n\n"
            "test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 4 filtered out; finished in T\n\n");

  // Reusing the path shows that a listing goes to the log file too and replaces the report of the
  // previous run.
  result = run_main({"--logfile", path.string(), "--list", "--format", "terse", "fails"});
  EXPECT_EQ(result.status, 0);
  std::ifstream listed(path);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(listed)), std::istreambuf_iterator<char>()),
            "tests::fails: test\n");
  std::filesystem::remove(path);
}

TEST(Runner, UnwritableLogFileEndsWith101) {
  auto result = run_main({"--logfile", "/nonexistent-directory/report.txt", "passes"});
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(result.err,
            "error: io error when writing the report: cannot open /nonexistent-directory/report.txt: No such "
            "file or "
            "directory\n");
  // No check may have started, so the log file has to be opened before the first check runs.
  EXPECT_EQ(checks_run, 0);

  result = run_main({"--logfile", "/nonexistent-directory/report.txt", "--list"});
  EXPECT_EQ(result.status, 101);
  EXPECT_TRUE(result.err.starts_with("error: io error when listing tests: ")) << result.err;

  // /dev/full can be opened but refuses writes with "No space left on device". That covers a
  // failure after a successful open, unlike the missing directory above. The device does not exist
  // on every system, hence the condition.
  if (std::filesystem::exists("/dev/full")) {
    result = run_main({"--logfile", "/dev/full", "passes"});
    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(result.err, "error: io error when writing the report: No space left on device\n");
  }
}

// A stream buffer that refuses every write.
class FullBuffer : public std::streambuf {
 protected:
  // With no put area set, single characters come to overflow and blocks to xsputn. Reporting end
  // of file or zero characters written makes the owning std::ostream set its badbit.
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(Runner, FailedReportWritesEndWith101) {
  for (const bool list : {false, true}) {
    FullBuffer full;
    std::ostream out(&full);
    std::ostringstream err;
    const std::vector<std::string_view> args = list ? std::vector<std::string_view>{"check", "--list"}
                                                    : std::vector<std::string_view>{"check", "passes"};
    // Calls run directly because run_table always supplies a string stream, which does not refuse
    // writes. The arguments must then include the program name themselves.
    EXPECT_EQ(norax_runner::run(TABLE, args, {}, out, err), 101);
    EXPECT_TRUE(err.str().starts_with(list ? "error: io error when listing tests: "
                                           : "error: io error when writing the report: "))
        << err.str();
  }
}

TEST(Runner, HelpThatCannotBeWrittenEndsWith101) {
  for (const char* option : {"-h", "--help"}) {
    SCOPED_TRACE(option);
    const std::vector<std::string_view> args{"check", option};
    FullBuffer full;
    std::ostream out(&full);
    std::ostringstream err;
    EXPECT_EQ(norax_runner::run(TABLE, args, {}, out, err), 101);
    // FullBuffer fails without any system error, so the message is a general one. The /dev/full
    // case below has a system reason and must show it.
    EXPECT_EQ(err.str(), "error: io error when writing the help: the stream could not be written\n");
    if (std::filesystem::exists("/dev/full")) {
      std::ofstream device("/dev/full");
      std::ostringstream device_err;
      EXPECT_EQ(norax_runner::run(TABLE, args, {}, device, device_err), 101);
      EXPECT_EQ(device_err.str(), "error: io error when writing the help: No space left on device\n");
    }
  }
}

TEST(Runner, JsonReportIsOneValidObjectPerLine) {
  constexpr std::array table{
      entry("tests::fails", &fails),
      TestEntry{.name = "tests::ignored",
                .ignored = true,
                .ignore_message = "not \"ready\"",
                .function = &ignored_check},
      entry("tests::passes", &passes),
      entry("tests::specials", &prints_specials_and_fails),
  };
  // One thread keeps the events of each check together and in name order, which the fixed indexes
  // below depend on.
  const auto result = run_table(table, {"--format", "json", "--test-threads", "1", "--report-time"});
  EXPECT_EQ(result.status, 101);
  std::vector<runner_formats::JsonObject> events;
  for (const auto& line : lines_of(result.out)) {
    auto event = runner_formats::JsonReader(line).object();
    ASSERT_TRUE(event.has_value()) << line;
    events.push_back(std::move(*event));
  }
  // Four checks give two events each, plus one to open and one to close the suite: 4 * 2 + 2 = 10.
  // The outcomes are therefore at indexes 2, 4, 6 and 8.
  ASSERT_EQ(events.size(), 10U);
  EXPECT_EQ(events[0]["type"].text, "suite");
  EXPECT_EQ(events[0]["event"].text, "started");
  EXPECT_EQ(events[0]["test_count"].text, "4");
  EXPECT_EQ(events[1]["event"].text, "started");
  EXPECT_EQ(events[1]["name"].text, "tests::fails");
  EXPECT_EQ(events[2]["event"].text, "failed");
  EXPECT_TRUE(events[2]["stdout"].text.starts_with("check 'tests::fails' failed at tests/runner_test.cpp:"));
  EXPECT_TRUE(events[2].contains("exec_time"));
  EXPECT_EQ(events[4]["event"].text, "ignored");
  EXPECT_EQ(events[4]["message"].text, "not \"ready\"");
  EXPECT_EQ(events[6]["event"].text, "ok");
  EXPECT_FALSE(events[6].contains("stdout"));
  EXPECT_EQ(events[8]["event"].text, "failed");
  // Every control character survives escaping; invalid UTF-8 becomes U+FFFD.
  EXPECT_TRUE(events[8]["stdout"].text.starts_with(
      "quote \" backslash \\ tab \t cr \r bell \a del \x7f esc \x1b bad \xEF\xBF\xBD ]]> <&> done\n"));
  EXPECT_EQ(events[9]["type"].text, "suite");
  EXPECT_EQ(events[9]["event"].text, "failed");
  EXPECT_EQ(events[9]["passed"].text, "1");
  EXPECT_EQ(events[9]["failed"].text, "2");
  EXPECT_EQ(events[9]["ignored"].text, "1");
  EXPECT_EQ(events[9]["filtered_out"].text, "0");
  // The time has to be a JSON number, not a quoted string.
  EXPECT_FALSE(events[9]["exec_time"].is_string);
}

std::string junit_report() {
  // The table is built to reach each kind of testcase: a failure with a known location, a skip
  // whose message needs XML escaping, a pass, output with special characters, and a name without
  // "::".
  constexpr std::array table{
      entry("tests::fails", &fails),
      TestEntry{.name = "tests::ignored",
                .ignored = true,
                .ignore_message = "a <b> & c",
                .function = &ignored_check},
      entry("tests::passes", &passes),
      entry("tests::specials", &prints_specials_and_fails),
      entry("top_level", &returns_normally),
  };
  const auto result = run_table(table, {"--format", "junit"});
  EXPECT_EQ(result.status, 101);
  return result.out;
}

TEST(Runner, JunitReportIsOneWellFormedDocument) {
  const std::string report = junit_report();
  std::string why;
  const auto root = runner_formats::XmlReader(report).document(&why);
  ASSERT_TRUE(root.has_value()) << why << "\n" << report;
  EXPECT_TRUE(report.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite "));
  EXPECT_EQ(root->name, "testsuites");
  ASSERT_EQ(root->children.size(), 1U);
  const auto& suite = root->children[0];
  EXPECT_EQ(suite.name, "testsuite");
  EXPECT_EQ(suite.attributes.at("name"), "norax-exchange-check");
  EXPECT_EQ(suite.attributes.at("tests"), "5");
  EXPECT_EQ(suite.attributes.at("failures"), "2");
  EXPECT_EQ(suite.attributes.at("skipped"), "1");
  EXPECT_EQ(suite.attributes.at("errors"), "0");
  // The key joins classname and name again, so checks are found whatever order they finished in.
  // The pointers refer into root, which must stay alive and unchanged while the map is used.
  std::map<std::string, const runner_formats::XmlElement*> cases;
  for (const auto& child : suite.children) {
    // The suite also holds elements that are not test cases, such as the closing system-err, and
    // these must not be counted.
    if (child.name == "testcase")
      cases[child.attributes.at("classname") + "::" + child.attributes.at("name")] = &child;
  }
  ASSERT_EQ(cases.size(), 5U);
  EXPECT_TRUE(cases.at("tests::passes")->children.empty());
  const auto& failed = *cases.at("tests::fails");
  ASSERT_EQ(failed.children.size(), 2U);
  EXPECT_EQ(failed.children[0].name, "failure");
  EXPECT_EQ(failed.children[0].attributes.at("message"), "assertion `left == right` failed");
  EXPECT_EQ(failed.children[0].attributes.at("type"), "assert");
  EXPECT_EQ(failed.children[1].name, "system-out");
  EXPECT_NE(failed.children[1].text.find("  left: 2\n right: 3\n"), std::string::npos);
  const auto& specials = *cases.at("tests::specials");
  // XML 1.0 has no way to represent the bell character, so it arrives as U+FFFD, the bytes EF BF
  // BD. The JSON report keeps the same character, since JSON can escape it.
  EXPECT_TRUE(specials.children[1].text.starts_with("quote \" backslash \\ tab \t cr \r bell \xEF\xBF\xBD"))
      << specials.children[1].text;
  EXPECT_NE(specials.children[1].text.find(" ]]> <&> done\n"), std::string::npos);
  EXPECT_EQ(cases.at("tests::ignored")->children.at(0).name, "skipped");
  EXPECT_EQ(cases.at("tests::ignored")->children.at(0).attributes.at("message"), "a <b> & c");
  // A name without "::" has no module part to use as class name, so the suite name takes its
  // place.
  EXPECT_TRUE(cases.contains("norax-exchange-check::top_level"));
  EXPECT_EQ(suite.children.back().name, "system-err");
}

TEST(Runner, JunitReportPassesXmllint) {
  // A non-zero status from the shell means the tool was not found, and the test is then skipped
  // instead of failed.
  if (std::system("command -v xmllint > /dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint is not installed";
  const auto path =
      std::filesystem::temp_directory_path() / ("norax-runner-junit-" + std::to_string(::getpid()));
  {
    // The inner scope closes the file so that the complete document is on disk before xmllint
    // reads it.
    std::ofstream file(path);
    file << junit_report();
  }
  const std::string command = "xmllint --noout '" + path.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::filesystem::remove(path);
}

// Returns the full expected type, so lambdas that return this in one branch and a started thread
// in another still have a single deduced return type.
std::expected<std::thread, std::error_code> refuse_with(std::errc error) {
  return std::unexpected(std::make_error_code(error));
}

TEST(Runner, RunsChecksOnItsOwnThreadWhenNoThreadIsAvailable) {
  const ThreadSpawner busy = [](std::string_view, std::function<void()>) {
    return refuse_with(std::errc::resource_unavailable_try_again);
  };
  const auto result = run_table(TABLE, {"--test-threads", "4"}, {}, busy);
  EXPECT_EQ(result.status, 101);
  // The spawner refused each start, so passes must have run on the thread that called run, which
  // is this one. This has to come before the next line, where another run overwrites
  // passes_thread.
  EXPECT_EQ(passes_thread, std::this_thread::get_id());
  EXPECT_EQ(result_lines(result.out), result_lines(run_main({"--test-threads", "4"}).out));

  // Every other start refused: the outcomes stay the same.
  std::atomic<int> calls{0};
  const ThreadSpawner sometimes = [&calls](std::string_view name, std::function<void()> work) {
    // Refuses the even-numbered calls: the first start succeeds, the second is refused, and so on.
    // calls is captured by reference and therefore has to outlive the run.
    if (++calls % 2 == 0) return refuse_with(std::errc::resource_unavailable_try_again);
    return norax_runner::spawn_named_thread(name, std::move(work));
  };
  const auto mixed = run_table(TABLE, {"--test-threads", "3"}, {}, sometimes);
  EXPECT_EQ(mixed.status, 101);
  EXPECT_EQ(result_lines(mixed.out), result_lines(result.out));
  EXPECT_EQ(summary_line(mixed.out), summary_line(result.out));
}

TEST(Runner, OtherThreadStartFailuresEndTheRun) {
  const ThreadSpawner broken = [](std::string_view,
                                  std::function<void()>) -> std::expected<std::thread, std::error_code> {
    throw std::system_error(std::make_error_code(std::errc::operation_not_permitted));
  };
  auto result = run_table(TABLE, {"--skip", "fails"}, {}, broken);
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(result.err, "error: failed to spawn thread to run test: " +
                            std::make_error_code(std::errc::operation_not_permitted).message() + "\n");
  EXPECT_EQ(checks_run, 0);
  // A run that ends this way prints no summary, so its output cannot be mistaken for a completed
  // report.
  EXPECT_EQ(result.out.find("test result:"), std::string::npos);

  // A refusal after some checks started: those finish and are reported, no more start.
  std::atomic<int> calls{0};
  const ThreadSpawner fails_second = [&calls](std::string_view name, std::function<void()> work) {
    // Only "try again" makes the runner fall back to its own thread; running out of memory ends
    // the run. The first start goes to fails, which finishes, and the second is refused, so
    // checks_run is 1.
    if (++calls == 2) return refuse_with(std::errc::not_enough_memory);
    return norax_runner::spawn_named_thread(name, std::move(work));
  };
  result = run_table(TABLE, {"--test-threads", "1", "--skip", "ignored"}, {}, fails_second);
  EXPECT_EQ(result.status, 101);
  EXPECT_TRUE(result.err.starts_with("error: failed to spawn thread to run test: ")) << result.err;
  EXPECT_EQ(checks_run, 1);
}

TEST(Runner, AnyExceptionFromTheThreadStarterEndsTheRun) {
  using Started = std::expected<std::thread, std::error_code>;
  // The lambdas only throw, so their deduced return type would be void and they would not convert
  // to ThreadSpawner; each one names Started as its return type for that reason.
  const struct {
    ThreadSpawner spawn;
    std::string why;
  } cases[] = {
      {[](std::string_view, std::function<void()>) -> Started {
         throw std::runtime_error("no threads here");
       },
       "no threads here"},
      {[](std::string_view, std::function<void()>) -> Started { throw std::bad_alloc(); },
       std::bad_alloc().what()},
      {[](std::string_view, std::function<void()>) -> Started { throw 42; }, "an exception of unknown type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto result = run_table(TABLE, {"--skip", "fails"}, {}, c.spawn);
    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(result.err, "error: failed to spawn thread to run test: " + c.why + "\n");
    EXPECT_EQ(checks_run, 0);
    EXPECT_EQ(result.out.find("test result:"), std::string::npos);
  }
}

// A "try again" error that is thrown as std::system_error must have the same effect as one that is
// returned: the checks run on the calling thread and nothing goes to the error stream.
TEST(Runner, ThrownTryAgainRunsTheCheckOnTheRunnersThread) {
  const ThreadSpawner busy = [](std::string_view,
                                std::function<void()>) -> std::expected<std::thread, std::error_code> {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  const auto result = run_table(TABLE, {"--test-threads", "4"}, {}, busy);
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(passes_thread, std::this_thread::get_id());
  // Every table entry but the ignored one ran. Read this before the comparison run below, which
  // resets the counter.
  EXPECT_EQ(checks_run, 4);
  EXPECT_EQ(result_lines(result.out), result_lines(run_main({"--test-threads", "4"}).out));
}

TEST(Runner, NamesEachCheckThreadAfterItsCheck) {
  constexpr std::array table{entry("tests::thread_name_probe", &records_thread_name)};
  const auto result = run_table(table, {});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(probe_thread_name, "tests::thread_n");  // cut to the 15 characters Linux keeps
}

// fails comes first by name, so with one thread no other check starts. The four that never started
// appear in none of the summary's counts, not even as filtered out.
TEST(Runner, FailFastStartsNothingAfterAFailure) {
  const auto result = run_main({"--fail-fast", "--test-threads", "1"});
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(names_run(result.out), std::vector<std::string>{"tests::fails"});
  EXPECT_EQ(checks_run, 1);
  EXPECT_EQ(summary_line(result.out),
            "test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; finished in T");
}

TEST(Runner, ShuffledOrderFollowsTheSeed) {
  std::vector<std::string> name_order(NOISY_NAMES.begin(), NOISY_NAMES.end());
  // Returns the names in the order they ran together with the header line. A single thread makes
  // the report order equal the start order, and the header is at index 1 because the report opens
  // with an empty line.
  const auto order = [](std::vector<std::string> args, const Environment& environment = {}) {
    args.insert(args.end(), {"--test-threads", "1"});
    const auto result = run_table(NOISY_TABLE, args, environment);
    return std::pair{names_run(result.out), lines_of(result.out).at(1)};
  };
  const auto [first, header] = order({"--shuffle-seed", "7"});
  EXPECT_EQ(header, "running 24 tests (shuffle seed: 7)");
  // The same seed must give the same order whether it comes from the option, from the setting with
  // --shuffle, or with shuffling also switched on by its setting.
  EXPECT_EQ(order({"--shuffle-seed", "7"}).first, first);
  Environment environment;
  environment.shuffle_seed = "7";
  EXPECT_EQ(order({"--shuffle"}, environment).first, first);
  environment.shuffle = "1";
  EXPECT_EQ(order({}, environment).first, first);
  EXPECT_NE(first, name_order);
  // The seed setting alone does not shuffle.
  environment.shuffle = std::nullopt;
  EXPECT_EQ(order({}, environment).first, name_order);
  EXPECT_NE(order({"--shuffle-seed", "8"}).first, first);
  // Sorting the shuffled names must give back the full list, which proves that shuffling neither
  // loses nor repeats a check.
  auto sorted = first;
  std::ranges::sort(sorted);
  EXPECT_EQ(sorted, name_order);

  // Without a seed the runner picks one and still prints it, so that the order can be repeated
  // later. Only the start of the header can be compared.
  const auto [unseeded, unseeded_header] = order({"--shuffle"});
  EXPECT_TRUE(unseeded_header.starts_with("running 24 tests (shuffle seed: ")) << unseeded_header;
  environment = {};
  environment.shuffle = "0";
  EXPECT_EQ(order({}, environment).first, name_order);
}

TEST(Runner, ReportsAndEnforcesCheckTimes) {
  auto result = run_main({"passes", "--report-time"});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(std::regex_search(result.out, std::regex(R"(test tests::passes \.\.\. ok <\d+\.\d{3}s>\n)")))
      << result.out;

  Environment environment;
  // With limits of zero, the time passes takes counts as too long. --report-time alone only shows
  // the time and the check still passes; --ensure-time turns the same result into a failure.
  environment.time_limits = "0,0";
  result = run_main({"passes", "--report-time"}, environment);
  EXPECT_EQ(result.status, 0);
  result = run_main({"passes", "--ensure-time", "--test-threads", "1"}, environment);
  EXPECT_EQ(result.status, 101);
  EXPECT_NE(without_times(result.out).find("test tests::passes ... FAILED (time limit exceeded) <T>\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("\nfailures (time limit exceeded):\n    tests::passes\n"), std::string::npos);
  EXPECT_EQ(summary_line(result.out),
            "test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 4 filtered out; finished in T");

  result = run_main({"passes", "--ensure-time", "--format", "json"}, environment);
  EXPECT_NE(result.out.find(R"("event": "failed", "exec_time": )"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(R"(, "reason": "time limit exceeded" })"), std::string::npos) << result.out;
}

TEST(Runner, ExpectedFailuresPassByFailing) {
  // Expecting a failure swaps the outcomes: a failed assertion counts as ok, and a normal return
  // counts as FAILED with a note that explains why.
  constexpr std::array table{
      TestEntry{.name = "tests::a_fails_as_expected", .expected_to_fail = true, .function = &fails},
      TestEntry{
          .name = "tests::b_returns_unexpectedly", .expected_to_fail = true, .function = &returns_normally},
  };
  const auto result = run_table(table, {"--test-threads", "1"});
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(result_lines(result.out),
            (std::vector<std::string>{"test tests::a_fails_as_expected ... ok",
                                      "test tests::b_returns_unexpectedly ... FAILED"}));
  EXPECT_NE(result.out.find(
                "---- tests::b_returns_unexpectedly stdout ----\nnote: check did not fail as expected\n"),
            std::string::npos);
}

TEST(Runner, TerseReportPrintsOneCharacterPerCheck) {
  const auto result = run_main({"-q", "--test-threads", "1"});
  EXPECT_EQ(result.status, 101);
  // Failures are written out in full on their own line, other outcomes as one character. After
  // fails come "i", "." and "." for ignored, passes and prints, which makes 4 of 5 checks done
  // when the failure of throws ends the row with "4/5".
  EXPECT_TRUE(
      result.out.starts_with("\nrunning 5 tests\n"
                             "tests::fails --- FAILED\n"
                             "i.. 4/5\n"
                             "tests::throws --- FAILED\n"
                             "\nfailures:\n"))
      << result.out;
  EXPECT_EQ(summary_line(result.out),
            "test result: FAILED. 2 passed; 2 failed; 1 ignored; 0 measured; 0 filtered out; finished in T");

  // An explicit format wins over -q.
  EXPECT_EQ(result_lines(run_main({"-q", "--format", "pretty", "passes"}).out),
            std::vector<std::string>{"test tests::passes ... ok"});
}

TEST(Runner, AcceptsTheStandardRunnersSpellings) {
  const auto plain = run_main({"--test-threads", "1"});
  const std::vector<std::string> spellings[] = {
      {"-Z", "unstable-options"},
      {"-Zunstable-options"},
      {"-Z", "anything-else", "-Zmore"},
      {"-Z", "unstable-options", "--format", "json"},
  };
  for (auto args : spellings) {
    SCOPED_TRACE(::testing::PrintToString(args));
    // A spelling that asks for JSON has to be compared with a JSON run, the others with the plain
    // one.
    const bool json = std::ranges::find(args, "json") != args.end();
    args.insert(args.end(), {"--test-threads", "1"});
    const auto result = run_main(args);
    const auto expected = json ? run_main({"--format", "json", "--test-threads", "1"}) : plain;
    EXPECT_EQ(result.status, expected.status);
    EXPECT_EQ(result.err, expected.err);
    // JSON reports hold their times in exec_time fields, which without_times does not touch, so
    // these are replaced on both sides as well.
    EXPECT_EQ(std::regex_replace(without_times(result.out), std::regex(R"("exec_time": [0-9.e-]+)"), "T"),
              std::regex_replace(without_times(expected.out), std::regex(R"("exec_time": [0-9.e-]+)"), "T"));
  }
}

TEST(Runner, ColoursOnlyWhenAskedOrOnATerminal) {
  const auto colored = [](const std::string& text) {
    // Looks for "ok" between the ANSI codes for green and reset, so colour elsewhere in the report
    // does not count.
    return text.find("\x1b[32mok\x1b[0m") != std::string::npos;
  };
  EXPECT_TRUE(colored(run_main({"passes", "--color", "always"}).out));
  EXPECT_FALSE(colored(run_main({"passes", "--color", "never"}).out));
  EXPECT_FALSE(colored(run_main({"passes"}).out));
  Environment terminal;
  // The terminal state is passed in as a setting, so colour can be tested although the report goes
  // to a string. An explicit "never" still wins over a terminal.
  terminal.output_is_terminal = true;
  EXPECT_TRUE(colored(run_main({"passes"}, terminal).out));
  EXPECT_FALSE(colored(run_main({"passes", "--color", "never"}, terminal).out));
}

}  // namespace
