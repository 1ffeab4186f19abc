// The runner's option table: command lines and settings to options, or the exact error.
#include "options.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using norax_runner::Environment;
using norax_runner::detail::ColorChoice;
using norax_runner::detail::find_format;
using norax_runner::detail::Options;
using norax_runner::detail::parse_options;
using norax_runner::detail::RunIgnored;

// Adapts string lists to parse_options, which takes views, so that a table row can own its
// arguments as plain strings. The program's name is not part of args here, unlike in the command
// lines given to run further down.
std::expected<Options, std::string> parse(const std::vector<std::string>& args,
                                          const Environment& environment) {
  // The views borrow the characters of args, so args has to stay alive until parse_options has
  // returned. A temporary list in the caller's expression lives long enough for that.
  const std::vector<std::string_view> views(args.begin(), args.end());
  return parse_options(views, environment);
}

// hardware_concurrency may return 0 when the count cannot be determined, so 1 is the floor. The 1U
// keeps both arguments of std::max the same type, which its deduction needs.
const std::size_t PROCESSORS = std::max(1U, std::thread::hardware_concurrency());

// Every case runs with NORAX_TEST_THREADS=3 unless it says otherwise, so that
// no result depends on the machine's processor count.
Environment with(const std::function<void(Environment&)>& set = {}) {
  // The common value goes in first and the case's own change second, so a case can replace the 3,
  // as the one with "bad" does.
  Environment environment;
  environment.test_threads = "3";
  // The default argument is an empty std::function, and calling one throws std::bad_function_call,
  // hence the test before the call.
  if (set) set(environment);
  return environment;
}

// The counterpart of with(): the options that its environment gives with no arguments. A case then
// states just the fields its command line changes. The 3 here and the "3" in with() have to change
// together.
Options expected(const std::function<void(Options&)>& set = {}) {
  // Fields left alone keep the defaults of Options itself, so these cases also pin those defaults.
  // For example, "-q --format pretty" is expected to equal expected() unchanged, which makes
  // pretty the default format.
  Options options;
  options.test_threads = 3;
  if (set) set(options);
  return options;
}

// Compares the complete Options of each row, so a row fails when its option is not stored and also
// when it disturbs a field that it should leave alone.
TEST(RunnerOptions, CommandLinesAndSettingsGiveTheirOptions) {
  const struct {
    std::vector<std::string> args;
    Environment environment;
    Options options;
  } cases[] = {
      {{}, with(), expected()},
      {{"a", "b"}, with(), expected([](Options& o) {
         // Arguments that are no options become filters, in the order in which they were given.
         o.filters = {"a", "b"};
       })},
      {{"--exact", "x"}, with(), expected([](Options& o) {
         o.exact = true;
         o.filters = {"x"};
       })},
      {{"--skip", "a", "--skip=b"}, with(), expected([](Options& o) {
         // A value may follow as the next argument or after an equals sign. Both spellings add to
         // the same list, and the option may be repeated, unlike --format, which is refused the
         // second time.
         o.skip = {"a", "b"};
       })},
      // A listing leaves the thread setting unread.
      {{"--list"}, with(), expected([](Options& o) {
         o.list = true;
         o.test_threads = PROCESSORS;
       })},
      {{"--ignored"}, with(), expected([](Options& o) { o.run_ignored = RunIgnored::Only; })},
      {{"--include-ignored"}, with(), expected([](Options& o) { o.run_ignored = RunIgnored::Yes; })},
      {{"--test-threads", "7"}, with(), expected([](Options& o) { o.test_threads = 7; })},
      {{"--test-threads=7"}, with(), expected([](Options& o) { o.test_threads = 7; })},
      // A malformed setting is not consulted when its option is given.
      {{"--test-threads", "2"},
       with([](Environment& e) { e.test_threads = "bad"; }),
       expected([](Options& o) { o.test_threads = 2; })},
      {{"--nocapture"}, with(), expected([](Options& o) { o.capture = false; })},
      {{"--no-capture"}, with(), expected([](Options& o) { o.capture = false; })},
      {{"--nocapture", "--no-capture"}, with(), expected([](Options& o) { o.capture = false; })},
      {{}, with([](Environment& e) { e.nocapture = "1"; }), expected([](Options& o) { o.capture = false; })},
      {{}, with([](Environment& e) { e.nocapture = "0"; }), expected()},
      {{"--show-output"}, with(), expected([](Options& o) { o.show_output = true; })},
      {{"--format", "terse"}, with(), expected([](Options& o) { o.format = find_format("terse"); })},
      {{"--format", "json"}, with(), expected([](Options& o) { o.format = find_format("json"); })},
      {{"--format=junit"}, with(), expected([](Options& o) { o.format = find_format("junit"); })},
      {{"-q"}, with(), expected([](Options& o) { o.format = find_format("terse"); })},
      {{"--quiet"}, with(), expected([](Options& o) { o.format = find_format("terse"); })},
      // An explicit format wins over -q.
      {{"-q", "--format", "pretty"}, with(), expected()},
      {{"--logfile", "out.txt"}, with(), expected([](Options& o) { o.logfile = "out.txt"; })},
      {{"--color", "always"}, with(), expected([](Options& o) { o.color = ColorChoice::Always; })},
      {{"--color=never"}, with(), expected([](Options& o) { o.color = ColorChoice::Never; })},
      {{"--fail-fast"}, with(), expected([](Options& o) { o.fail_fast = true; })},
      {{"--shuffle-seed", "18446744073709551615"}, with(), expected([](Options& o) {
         // This is 2^64 - 1, the largest unsigned 64-bit value, so a seed has to be parsed over
         // the whole range. The ULL suffix is there because the number fits no signed 64-bit type.
         o.shuffle_seed = 18446744073709551615ULL;
       })},
      {{"--shuffle", "--shuffle-seed", "5"}, with(), expected([](Options& o) { o.shuffle_seed = 5; })},
      {{"--shuffle"}, with([](Environment& e) { e.shuffle_seed = "9"; }), expected([](Options& o) {
         // --shuffle asks for a shuffle without naming a seed, so the seed comes from the
         // environment: "9" gives 9.
         o.shuffle_seed = 9;
       })},
      {{},
       with([](Environment& e) {
         // Here nothing on the command line asks for a shuffle. The "1" turns it on, and that in
         // turn makes the seed setting count.
         e.shuffle = "1";
         // The leading plus sign is accepted and dropped, so "+9" gives the same seed as "9".
         e.shuffle_seed = "+9";
       }),
       expected([](Options& o) { o.shuffle_seed = 9; })},
      // The seed alone does not shuffle.
      {{}, with([](Environment& e) { e.shuffle_seed = "9"; }), expected()},
      {{"--shuffle-seed", "3"},
       with([](Environment& e) { e.shuffle_seed = "bad"; }),
       expected([](Options& o) { o.shuffle_seed = 3; })},
      {{"--report-time"}, with(), expected([](Options& o) { o.report_time = true; })},
      {{"--ensure-time"}, with(), expected([](Options& o) {
         o.ensure_time = true;
         // --ensure-time switches on the reporting of times as well, so both fields are expected
         // although one option was given.
         o.report_time = true;
       })},
      {{"--report-time"}, with([](Environment& e) { e.time_limits = "20,30"; }), expected([](Options& o) {
         o.report_time = true;
         // The first number is the warn time and the second the critical time, both in
         // milliseconds: "20,30" warns from 20 and is critical from 30.
         o.time_limits = {std::chrono::milliseconds{20}, std::chrono::milliseconds{30}};
       })},
      {{"--ensure-time"}, with([](Environment& e) { e.time_limits = "0,0"; }), expected([](Options& o) {
         o.ensure_time = true;
         o.report_time = true;
         // Zero is a valid limit, unlike a thread count of zero, and the two limits may be equal.
         // Only a warn time above the critical time is refused, as "500,100" is in the table of
         // errors.
         o.time_limits = {std::chrono::milliseconds{0}, std::chrono::milliseconds{0}};
       })},
      // Limits are kept only for a run that reports times.
      {{}, with([](Environment& e) { e.time_limits = "20,30"; }), expected()},
      {{"--list", "--report-time"},
       with([](Environment& e) { e.time_limits = "20,30"; }),
       expected([](Options& o) {
         o.list = true;
         o.test_threads = PROCESSORS;
         // The option itself is recorded, but a listing runs nothing, so the limits "20,30" stay
         // unread and time_limits keeps its default.
         o.report_time = true;
       })},
      // Spellings of scripts written for the standard runner change nothing.
      {{"-Z", "unstable-options"}, with(), expected()},
      {{"-Zunstable-options", "-Z", "anything"}, with(), expected()},
      {{"-Z", "unstable-options", "--format", "json"}, with(), expected([](Options& o) {
         o.format = find_format("json");
       })},
      // After `--` and for a lone `-`, everything is a filter.
      {{"--", "--exact", "-q"}, with(), expected([](Options& o) {
         // The two dashes are consumed as the separator and are not a filter themselves. What
         // follows is taken as text, so exact stays off and the format stays pretty.
         o.filters = {"--exact", "-q"};
       })},
      {{"-"}, with(), expected([](Options& o) { o.filters = {"-"}; })},
      // Help ends parsing: nothing after it is checked.
      {{"--help", "--format", "xml"},
       with(),
       [] {
         // Starts from a plain Options instead of expected(), because help returns before the
         // thread setting is read and the 3 from with() never arrives. The value "xml" would be an
         // error if parsing went on.
         Options o;
         o.help = true;
         return o;
       }()},
      {{"-h"},
       with([](Environment& e) { e.test_threads = "0"; }),
       [] {
         // A thread setting of "0" is an error for a run, so this row succeeds only if help is
         // settled before the environment is looked at.
         Options o;
         o.help = true;
         return o;
       }()},
  };
  for (const auto& c : cases) {
    // The assertions below are shared by all rows, so their line says nothing about which one
    // failed. The trace adds the row's arguments to the message.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto options = parse(c.args, c.environment);
    // Has to be an ASSERT: dereferencing a std::expected that holds an error is undefined
    // behaviour. It leaves the test at the first row that fails to parse, so later rows are then
    // not checked.
    ASSERT_TRUE(options.has_value()) << options.error();
    EXPECT_TRUE(*options == c.options);
  }
}

// Passes an empty environment on purpose. with() would supply the setting "3" and hide the
// default.
TEST(RunnerOptions, DefaultsToOneCheckPerProcessor) {
  const auto options = parse({}, {});
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(options->test_threads, PROCESSORS);
}

TEST(RunnerOptions, ShufflingWithoutASeedPicksOne) {
  // The vector type is spelt out in both pairs because the loop runs over a std::initializer_list,
  // whose elements must have one type. The rows ask for the shuffle once by option and once by
  // environment.
  for (const auto& [args, environment] :
       {std::pair{std::vector<std::string>{"--shuffle"}, with()},
        std::pair{std::vector<std::string>{}, with([](Environment& e) { e.shuffle = "1"; })}}) {
    const auto options = parse(args, environment);
    ASSERT_TRUE(options.has_value());
    // No input fixes the seed in these cases, so the test can ask for its presence but not for a
    // value.
    EXPECT_TRUE(options->shuffle_seed.has_value());
  }
  // A value of "0" counts as off, in the same way as "0" for the nocapture setting, so no seed is
  // picked.
  const auto off = parse({}, with([](Environment& e) { e.shuffle = "0"; }));
  ASSERT_TRUE(off.has_value());
  EXPECT_FALSE(off->shuffle_seed.has_value());
}

// Messages are compared word for word, including the quoting: option names stand in apostrophes
// and the values of settings in backquotes. A change of wording in the parser needs the same
// change here.
TEST(RunnerOptions, RejectsBadCommandLinesAndSettingsWithTheExactError) {
  const auto env = [](const std::function<void(Environment&)>& set) {
    // Starts empty, without the "3" of with(), so the one setting a row makes is the only thing in
    // the environment that can be refused.
    Environment environment;
    set(environment);
    return environment;
  };
  // Near neighbours differ in cause. "--test-threads" has no argument at all, while
  // "--test-threads=" has an empty one that fails as a number. "--=x" names an option with no
  // letters, hence the empty quotes. In "-Zx --bad" the x is the value of Z, so bad is the first
  // thing refused.
  const struct {
    std::vector<std::string> args;
    Environment environment;
    std::string error;
  } cases[] = {
      {{"--foo"}, {}, "Unrecognized option: 'foo'"},
      {{"-x"}, {}, "Unrecognized option: 'x'"},
      {{"--=x"}, {}, "Unrecognized option: ''"},
      {{"--test-threads"}, {}, "Argument to option 'test-threads' missing"},
      {{"--test-threads", "0"}, {}, "argument for --test-threads must not be 0"},
      {{"--test-threads", "two"},
       {},
       "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
      {{"--test-threads="},
       {},
       "argument for --test-threads must be a number > 0 (error: cannot parse integer from empty string)"},
      {{"--test-threads", "99999999999999999999999"},
       {},
       "argument for --test-threads must be a number > 0 (error: number too large to fit in target type)"},
      {{"--format", "xml"}, {}, "argument for --format must be pretty, terse, json or junit (was xml)"},
      {{"--color", "x"}, {}, "argument for --color must be auto, always, or never (was x)"},
      {{"--shuffle-seed", "-1"},
       {},
       "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
      {{"--ignored", "--include-ignored"},
       {},
       "the options --include-ignored and --ignored are mutually exclusive"},
      {{"--list=yes"}, {}, "Option 'list' does not take an argument"},
      {{"--format", "json", "--format", "pretty"}, {}, "Option 'format' given more than once"},
      {{"--logfile"}, {}, "Argument to option 'logfile' missing"},
      {{"--logfile="}, {}, "argument for --logfile must not be empty"},
      {{"--no-capture=yes"}, {}, "Option 'no-capture' does not take an argument"},
      {{"-Z"}, {}, "Argument to option 'Z' missing"},
      {{"-Zx", "--bad"}, {}, "Unrecognized option: 'bad'"},
      {{},
       env([](Environment& e) { e.test_threads = "0"; }),
       "NORAX_TEST_THREADS is `0`, should be a positive integer."},
      {{},
       env([](Environment& e) { e.test_threads = "many"; }),
       "NORAX_TEST_THREADS is `many`, should be a positive integer."},
      {{"--shuffle"},
       env([](Environment& e) { e.shuffle_seed = "x1"; }),
       "NORAX_TEST_SHUFFLE_SEED is `x1`, should be a number."},
      {{"--report-time"},
       env([](Environment& e) { e.time_limits = "100"; }),
       "NORAX_TEST_TIME_LIMITS expected to have 2 numbers separated by comma, but got 100"},
      {{"--report-time"},
       env([](Environment& e) { e.time_limits = "1,x"; }),
       "NORAX_TEST_TIME_LIMITS expected to have 2 numbers separated by comma, but got 1,x"},
      {{"--report-time"},
       env([](Environment& e) { e.time_limits = "500,100"; }),
       "warn time should be less or equal to the critical time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto options = parse(c.args, c.environment);
    // Guards the next line, since error() on a std::expected that holds a value is undefined
    // behaviour.
    ASSERT_FALSE(options.has_value());
    EXPECT_EQ(options.error(), c.error);
  }
}

// Does nothing, which is enough for a check to pass, so the status and output of a run depend on
// the command line and settings alone.
void passes() {}

// The name shows up in the expected listing and in the pretty report below, so renaming the check
// means changing those strings too.
constexpr norax_runner::TestEntry ONE_CHECK[]{{.name = "tests::a", .function = &passes}};

// How a run ends: its status, how its standard output starts and all of its
// standard error.
struct Ending {
  int status;
  // A prefix, so the rest of a report is left open. Empty does not mean "anything": the loop over
  // the cases then requires that nothing was written.
  std::string out_start;
  std::string err;
};

// A run that succeeds leaves standard error empty and returns 0. This covers help and listings as
// well as checks that passed.
Ending ok(std::string out_start) {
  return {0, std::move(out_start), ""};
}

// A refused command line or setting ends with 101 and writes nothing to standard output. The
// program argument carries its own trailing space: "other " gives "Try 'other --help'", and an
// empty name gives "Try '--help'" without a stray blank.
Ending fails(const std::string& message, const std::string& program = "prog ") {
  return {101, "", "error: " + message + "\nTry '" + program + "--help' for more information.\n"};
}

// `environment` with `field` set to `value`.
Environment setting(std::optional<std::string> Environment::*field, std::string value,
                    Environment environment = {}) {
  // The environment came in by value, so calls can be nested to make several settings. The row
  // that shuffles with a bad seed wraps one call in another and so sets both shuffle and
  // shuffle_seed.
  environment.*field = std::move(value);
  return environment;
}

// Just the first line of the help. The full text is compared in the usage test at the end.
const std::string HELP = "Usage: prog [OPTIONS] [FILTERS...]\n";
const std::string LISTING = "tests::a: test\n\n1 test, 0 benchmarks\n";
const std::string PRETTY = "\nrunning 1 test\ntest tests::a ... ok";
// The terse form prints one dot for the single check in place of its name, which is what tells it
// apart from the pretty form.
const std::string TERSE = "\nrunning 1 test\n.\ntest result: ok.";
// Stops after the blank that follows testsuite, so that a row can append the name and package
// attributes it expects.
const std::string JUNIT_START = R"(<?xml version="1.0" encoding="UTF-8"?><testsuites><testsuite )";
// The header names the seed, so a row can prove which seed was used and not merely that a shuffle
// took place.
const std::string SHUFFLED_BY_3 = "\nrunning 1 test (shuffle seed: 3)\ntest tests::a ... ok";

// Drives run() from the program's name to the exit status, where the earlier tables stop at
// parse_options. Rows therefore show both that a bad setting is refused and that an unused one
// does not stop the run.
TEST(RunnerOptions, CommandLinesAndSettingsEndWithTheirStatusAndMessage) {
  // Left open inside the parenthesis. The rows add the reason and the closing bracket.
  const std::string threads_error = "argument for --test-threads must be a number > 0 (error: ";
  const std::string limits_error =
      "NORAX_TEST_TIME_LIMITS expected to have 2 numbers separated by comma, but got abc";
  const struct {
    std::vector<std::string> command_line;  // the program's name first
    Environment environment;
    Ending ending;
  } cases[] = {
      // A setting is read only by a run that uses it.
      {{"prog", "--list"}, setting(&Environment::test_threads, "0"), ok(LISTING)},
      {{"prog", "--list"}, setting(&Environment::test_threads, "abc"), ok(LISTING)},
      {{"prog", "-q"},
       setting(&Environment::test_threads, "abc"),
       fails("NORAX_TEST_THREADS is `abc`, should be a positive integer.")},
      {{"prog", "-q"}, setting(&Environment::time_limits, "abc"), ok(TERSE)},
      {{"prog", "-q", "--report-time"}, setting(&Environment::time_limits, "abc"), fails(limits_error)},
      {{"prog", "-q", "--ensure-time"}, setting(&Environment::time_limits, "abc"), fails(limits_error)},
      {{"prog", "--list", "--ensure-time"}, setting(&Environment::time_limits, "abc"), ok(LISTING)},
      {{"prog", "-q"}, setting(&Environment::shuffle_seed, "abc"), ok(TERSE)},
      {{"prog", "-q", "--shuffle"},
       setting(&Environment::shuffle_seed, "abc"),
       fails("NORAX_TEST_SHUFFLE_SEED is `abc`, should be a number.")},
      {{"prog", "-q"},
       setting(&Environment::shuffle, "1", setting(&Environment::shuffle_seed, "abc")),
       fails("NORAX_TEST_SHUFFLE_SEED is `abc`, should be a number.")},
      {{"prog", "--shuffle-seed", "3"}, setting(&Environment::shuffle_seed, "abc"), ok(SHUFFLED_BY_3)},
      {{"prog", "--list", "--shuffle"}, setting(&Environment::shuffle_seed, "abc"), ok(LISTING)},
      // Numbers may carry a leading `+`, on the command line and in the environment.
      {{"prog", "--test-threads", "+4"}, {}, ok(PRETTY)},
      {{"prog", "--shuffle-seed", "+3"}, {}, ok(SHUFFLED_BY_3)},
      {{"prog", "-q"}, setting(&Environment::test_threads, "+4"), ok(TERSE)},
      {{"prog", "--shuffle"}, setting(&Environment::shuffle_seed, "+3"), ok(SHUFFLED_BY_3)},
      {{"prog", "--report-time"}, setting(&Environment::time_limits, "+1000,+5000"), ok(PRETTY)},
      {{"prog", "--test-threads", "+"}, {}, fails(threads_error + "invalid digit found in string)")},
      {{"prog", "--test-threads", "++4"}, {}, fails(threads_error + "invalid digit found in string)")},
      {{"prog", "--test-threads", "-4"}, {}, fails(threads_error + "invalid digit found in string)")},
      {{"prog", "--test-threads", "+0"}, {}, fails("argument for --test-threads must not be 0")},
      {{"prog", "--shuffle-seed", "+"},
       {},
       fails("argument for --shuffle-seed must be a number (error: invalid digit found in string)")},
      {{"prog"},
       setting(&Environment::test_threads, "+0"),
       fails("NORAX_TEST_THREADS is `+0`, should be a positive integer.")},
      // One-letter flags group; a letter that takes a value takes the rest of the group.
      {{"prog", "-qh"}, {}, ok(HELP)},
      {{"prog", "-hq"}, {}, ok(HELP)},
      {{"prog", "-qZunstable-options"}, {}, ok(TERSE)},
      {{"prog", "-qZ", "unstable-options"}, {}, ok(TERSE)},
      {{"prog", "-Zq"}, {}, ok(PRETTY)},
      {{"prog", "-ZxZy"}, {}, ok(PRETTY)},
      {{"prog", "-qx"}, {}, fails("Unrecognized option: 'x'")},
      {{"prog", "-q-"}, {}, fails("Unrecognized option: '-'")},
      {{"prog", "-\xC3\xA9q"}, {}, fails("Unrecognized option: '\xC3\xA9'")},
      {{"prog", "-qZ"}, {}, fails("Argument to option 'Z' missing")},
      // A one-letter long spelling is the letter.
      {{"prog", "--h"}, {}, ok(HELP)},
      {{"prog", "--q"}, {}, ok(TERSE)},
      {{"prog", "--Z", "unstable-options"}, {}, ok(PRETTY)},
      {{"prog", "--Z=unstable-options", "-q"}, {}, ok(TERSE)},
      {{"prog", "--h=x"}, {}, fails("Option 'help' does not take an argument")},
      {{"prog", "--x"}, {}, fails("Unrecognized option: 'x'")},
      // A flag given twice, under its long name whichever way it is spelt.
      {{"prog", "-qq"}, {}, fails("Option 'quiet' given more than once")},
      {{"prog", "-q", "--quiet"}, {}, fails("Option 'quiet' given more than once")},
      {{"prog", "--q", "-q"}, {}, fails("Option 'quiet' given more than once")},
      {{"prog", "-hh"}, {}, fails("Option 'help' given more than once")},
      {{"prog", "-Zx", "-Zy"}, {}, ok(PRETTY)},
      // The "Try" line and the usage name the program as it was started, or none.
      {{"/usr/bin/other", "--foo"}, {}, fails("Unrecognized option: 'foo'", "other ")},
      {{"", "--foo"}, {}, fails("Unrecognized option: 'foo'", "")},
      {{"", "-h"}, {}, ok("Usage: [OPTIONS] [FILTERS...]\n")},
      // So does the JUnit suite, which falls back to a neutral name.
      {{"/usr/bin/other", "--format", "junit"}, {}, ok(JUNIT_START + R"(name="other" package="other")")},
      {{"", "--format", "junit"}, {}, ok(JUNIT_START + R"(name="tests" package="tests")")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.command_line));
    // The views point into the row's strings, which outlive the call. An empty program name is
    // still passed as a first, empty view, so the arguments after it keep their places.
    const std::vector<std::string_view> views(c.command_line.begin(), c.command_line.end());
    std::ostringstream out;
    std::ostringstream err;
    const int status = norax_runner::run(ONE_CHECK, views, c.environment, out, err);
    // These are EXPECTs, so a wrong status still lets the output and the error text be compared,
    // and the remaining rows still run.
    EXPECT_EQ(status, c.ending.status);
    EXPECT_TRUE(out.str().starts_with(c.ending.out_start)) << out.str();
    // Every string starts with the empty string, so the prefix test above accepts any output from
    // a run that should have failed. This closes that gap.
    if (c.ending.out_start.empty()) {
      EXPECT_EQ(out.str(), "");
    }
    EXPECT_EQ(err.str(), c.ending.err);
  }
}

// Every row of the format and colour tables is a value of its option.
TEST(RunnerOptions, EveryFormatAndColourOfTheTablesParses) {
  // Walks the table itself, so a format added there is tested without a change here. The element
  // must be taken by reference, because its address is compared below.
  for (const auto& format : norax_runner::detail::REPORT_FORMATS) {
    const auto options = parse({"--format", std::string(format.name)}, with());
    ASSERT_TRUE(options.has_value()) << options.error();
    // Compares addresses: the parsed option has to point at the row of the table, not at an equal
    // copy.
    EXPECT_EQ(options->format, &format) << format.name;
  }
  // Written out by hand, unlike the formats, so a new colour choice needs its own row here.
  const std::pair<std::string, ColorChoice> colors[] = {
      {"auto", ColorChoice::Auto}, {"always", ColorChoice::Always}, {"never", ColorChoice::Never}};
  for (const auto& [name, choice] : colors) {
    const auto options = parse({"--color", name}, with());
    ASSERT_TRUE(options.has_value()) << options.error();
    EXPECT_EQ(options->color, choice) << name;
  }
  // Ties the short flag and the absence of any flag to format names, which the loop over explicit
  // values does not cover.
  const auto quiet = parse({"-q"}, with());
  ASSERT_TRUE(quiet.has_value());
  EXPECT_EQ(quiet->format->name, "terse");
  const auto plain = parse({}, with());
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->format->name, "pretty");
}

// Holds the whole help text, with its alignment and final line break, so adding or rewording an
// option means editing it here too. An option too wide for the left column, such as --format with
// its four values, has its description on the next line at the usual column.
TEST(RunnerOptions, UsageListsEveryOptionOfTheTable) {
  EXPECT_EQ(norax_runner::detail::usage("prog"),
            R"(Usage: prog [OPTIONS] [FILTERS...]

Runs every check whose name contains one of the FILTERS (every check when
there are none), each on a thread of its own, and reports the outcomes.

Options:
        --include-ignored   Run ignored and not ignored checks
        --ignored           Run only ignored checks
        --exact             Select by exact name instead of by substring (FILTERS and --skip)
        --skip FILTER       Skip checks whose names contain FILTER (may be given more than once)
        --list              List the selected checks instead of running them
        --test-threads N    Run at most N checks at once (default: the number of processors)
        --nocapture         Let checks write straight to the terminal instead of capturing it
        --no-capture        Same as --nocapture
        --show-output       Show the captured output of passed checks too
        --format pretty|terse|json|junit
                            Report format (default: pretty)
        --logfile PATH      Write the report to PATH instead of standard output
    -q, --quiet             Same as --format terse
        --color auto|always|never
                            Colour the report: auto (on a terminal), always or never
        --fail-fast         Start no further check after the first failure
        --shuffle           Run the checks in a random order
        --shuffle-seed N    Run the checks in the random order that seed N gives
        --report-time       Show how long each check took
        --ensure-time       Fail a check that runs for its critical time or longer
    -h, --help              Show this help
    -Z VALUE                Accepted and ignored: every format is always available

Environment settings, used when the matching option is absent:
    NORAX_TEST_THREADS=N          at most N checks at once
    NORAX_TEST_NOCAPTURE=1        any value but 0 turns capture off
    NORAX_TEST_SHUFFLE=1          any value but 0 shuffles the run order
    NORAX_TEST_SHUFFLE_SEED=N     the seed of the shuffled order
    NORAX_TEST_TIME_LIMITS=W,C    warn and critical time in milliseconds (default: 1000,5000)

Exit status: 0 when every selected check passed or the checks were only listed; 101 otherwise.
)");
}

}  // namespace
