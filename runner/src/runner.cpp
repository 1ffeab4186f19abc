// The front end: command line, selection, the chosen reporter and the exit
// status; and the process entry for a static table.
#include "norax_runner/runner.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "front_end.hpp"
#include "options.hpp"
#include "report_sink.hpp"
#include "reporter.hpp"
#include "scheduler.hpp"

namespace norax_runner {
namespace {

using detail::Options;

// Turns a table of checks and a command line into a report and an exit status. Arguments and
// environment are parsed into options, which decide the selection, the reporter and the sink it
// writes through; the scheduler then runs the selected checks and its totals become the summary. A
// process-wide lock is held for the whole of a run, so runs follow one another. Option, write and
// thread-start errors share the status 101 with failed checks, and only the text on the error
// stream tells them apart.
constexpr int FAILURE_STATUS = 101;
// Linux thread names hold 15 characters and the terminating zero.
constexpr std::size_t THREAD_NAME_LIMIT = 15;

// The standard streams are process-wide, so only one run may capture them at a time.
std::mutex& run_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Without `exact`, an empty filter matches every name, since an empty string is found at position
// 0.
bool matches(std::string_view name, std::string_view filter, bool exact) {
  return exact ? name == filter : name.find(filter) != std::string_view::npos;
}

std::vector<TestEntry> select(std::span<const TestEntry> entries, const Options& options) {
  std::vector<TestEntry> selected;
  for (const TestEntry& entry : entries) {
    const auto hit = [&](const std::string& filter) { return matches(entry.name, filter, options.exact); };
    // No filters means everything is a candidate. Skips are tested afterwards and win: filter "io"
    // with skip "io_slow" keeps "io_fast" and drops "io_slow".
    if (!options.filters.empty() && std::ranges::none_of(options.filters, hit)) continue;
    if (std::ranges::any_of(options.skip, hit)) continue;
    if (options.run_ignored == detail::RunIgnored::Only && !entry.ignored) continue;
    TestEntry copy = entry;
    // The scheduler reports an entry whose `ignored` flag is set without running it, so the flag
    // is cleared on the copy when ignored checks are wanted. The caller's table stays unchanged.
    if (options.run_ignored != detail::RunIgnored::No) copy.ignored = false;
    selected.push_back(copy);
  }
  // Sorting by name gives listings and the later shuffle a starting order that doesn't depend on
  // the table's order; checks with equal names keep their table order.
  std::ranges::stable_sort(selected, {}, &TestEntry::name);
  return selected;
}

/// A reproducible permutation for `seed` (splitmix64 driving Fisher-Yates).
void shuffle(std::vector<TestEntry>& entries, std::uint64_t seed) {
  std::uint64_t state = seed;
  // splitmix64 works modulo 2^64 by design; the wrap-around is the point here.
  const auto next = [&state] {
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  };
  // Walks down from the last slot and stops at two, so an empty or single-entry list draws
  // nothing.
  for (std::size_t i = entries.size(); i > 1; --i) {
    const std::uint64_t bound = i;
    // Unsigned wrap-around makes this 2^64 mod `bound`. For a bound of 3 it is 1, so only a draw
    // of 0 is rejected and the remaining 2^64 - 1 values split evenly into three.
    const std::uint64_t threshold = (0 - bound) % bound;  // rejects the uneven tail: no modulo bias
    std::uint64_t draw = next();
    while (draw < threshold)
      draw = next();
    std::swap(entries[i - 1], entries[static_cast<std::size_t>(draw % bound)]);
  }
}

/// The program's name as it was started (the last part of its path), or empty.
std::string program_name(std::span<const std::string_view> args) {
  if (args.empty()) return {};
  const std::string_view path = args[0];
  const auto slash = path.rfind('/');
  // "build/bin/tests" gives "tests"; a path without a slash is used whole.
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

/// Names the report's suite when the program has no name.
constexpr std::string_view UNNAMED_SUITE = "tests";

}  // namespace

Environment Environment::from_process() {
  const auto read = [](const char* variable) -> std::optional<std::string> {
    const char* value = std::getenv(variable);
    // An unset variable stays distinct from one set to an empty string, which is passed on as a
    // value.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  Environment environment;
  environment.test_threads = read(TEST_THREADS_VARIABLE);
  environment.nocapture = read(NOCAPTURE_VARIABLE);
  environment.shuffle = read(SHUFFLE_VARIABLE);
  environment.shuffle_seed = read(SHUFFLE_SEED_VARIABLE);
  environment.time_limits = read(TIME_LIMITS_VARIABLE);
  environment.output_is_terminal = ::isatty(STDOUT_FILENO) == 1;
  return environment;
}

std::expected<std::thread, std::error_code> spawn_named_thread(std::string_view name,
                                                               std::function<void()> work) {
  // Linux rejects a longer name outright instead of shortening it, so it is cut here first.
  std::string thread_name(name.substr(0, THREAD_NAME_LIMIT));
  try {
    // The closure owns both the name and the work, because the new thread can outlive this call
    // and the caller's `name` view.
    return std::thread([thread_name = std::move(thread_name), work = std::move(work)] {
      // A name is a debugging aid; a thread that cannot take one still runs.
      static_cast<void>(::pthread_setname_np(::pthread_self(), thread_name.c_str()));
      work();
    });
  } catch (const std::system_error& error) {
    // The code is handed back as a value so that the scheduler can tell a temporary shortage of
    // threads, where it runs the check itself, from an error that ends the run.
    return std::unexpected(error.code());
  }
}

namespace detail {

int run(std::span<const TestEntry> entries, std::span<const std::string_view> args,
        const Environment& environment, std::ostream& out, std::ostream& err, const ThreadSpawner& spawn,
        Clock& clock) {
  const std::lock_guard run_lock(run_mutex());
  const std::string program = program_name(args);
  // The first argument is the program's name, not an option. The empty case is handled apart
  // because `subspan(1)` on an empty span is undefined.
  auto parsed = parse_options(args.empty() ? args : args.subspan(1), environment);
  if (!parsed) {
    err << "error: " << parsed.error() << "\nTry '" << program << (program.empty() ? "" : " ")
        << "--help' for more information.\n";
    err.flush();
    return FAILURE_STATUS;
  }
  const Options& options = *parsed;
  const auto io_error = [&](std::string_view activity, const std::string& why) {
    err << "error: io error when " << activity << ": " << why << '\n';
    err.flush();
    return FAILURE_STATUS;
  };
  // Help is answered before the log file is opened or any check selected.
  if (options.help) {
    ReportSink help(out);
    help.emit([&] { out << usage(program); });
    if (const auto failure = help.close()) return io_error("writing the help", *failure);
    return 0;
  }

  const std::string_view activity = options.list ? "listing tests" : "writing the report";
  ReportSink sink(out);
  if (options.logfile) {
    // Opening the log file this early means a bad path ends the run before any check has started.
    if (auto opened = sink.open_logfile(*options.logfile); !opened) return io_error(activity, opened.error());
  }
  const auto close_report = [&]() -> int {
    if (const auto failure = sink.close()) return io_error(activity, *failure);
    return 0;
  };

  std::vector<TestEntry> selected = select(entries, options);
  // Taken from the sizes before anything runs: 10 entries with 7 selected leave 3 filtered out.
  const std::size_t filtered_out = entries.size() - selected.size();
  // Automatic color needs a terminal and no log file; `Always` overrides both conditions.
  const bool color =
      options.color == ColorChoice::Always ||
      (options.color == ColorChoice::Auto && environment.output_is_terminal && !options.logfile);
  const auto reporter = options.format->make(
      sink.stream(), ReportStyle{.suite_name = program.empty() ? std::string(UNNAMED_SUITE) : program,
                                 .color = color,
                                 .multithreaded = options.test_threads > 1,
                                 .show_output = options.show_output,
                                 .report_time = options.report_time,
                                 .time_limits = options.time_limits,
                                 .shuffle_seed = options.shuffle_seed});

  // Listing returns before the shuffle, so names appear sorted even when a seed is set.
  if (options.list) {
    sink.emit([&] { reporter->list(selected); });
    return close_report();
  }

  if (options.shuffle_seed) shuffle(selected, *options.shuffle_seed);
  const auto run_start = clock.now();
  sink.emit([&] { reporter->run_start(selected.size()); });
  auto totals = Scheduler(options, spawn, clock).run(selected, *reporter, sink, err);
  // This path skips `run_finish`, so the report ends without a summary.
  if (!totals) {
    err << "error: failed to spawn thread to run test: " << totals.error() << '\n';
    err.flush();
    return FAILURE_STATUS;
  }
  // The scheduler fills in only the passed, failed and ignored counts; these two fields must be
  // set before `run_finish` prints them.
  totals->filtered_out = filtered_out;
  totals->elapsed = clock.now() - run_start;
  sink.emit([&] { reporter->run_finish(*totals); });
  // Closing comes before the verdict because a report that could not be written must fail the run
  // even when every check passed.
  const int close_status = close_report();
  if (close_status != 0) return close_status;
  return totals->failed == 0 ? 0 : FAILURE_STATUS;
}

}  // namespace detail

int run(std::span<const TestEntry> entries, std::span<const std::string_view> args,
        const Environment& environment, std::ostream& out, std::ostream& err, const ThreadSpawner& spawn) {
  detail::SteadyClock clock;
  return detail::run(entries, args, environment, out, err, spawn, clock);
}

void test_main_static(std::span<const TestEntry> entries, int argc, char** argv) {
  std::vector<std::string_view> args;
  for (int i = 0; i < argc; ++i)
    args.emplace_back(argv[i]);
  // The report bypasses std::cout and std::cerr, whose buffers route the
  // checks' output while they run.
  std::ostream out(std::cout.rdbuf());
  std::ostream err(std::cerr.rdbuf());
  // Starts as failure so that an exception leaving `run` still ends the process with 101.
  int status = FAILURE_STATUS;
  try {
    status = run(entries, args, Environment::from_process(), out, err);
  } catch (const std::exception& error) {
    err << "error: " << error.what() << '\n';
  }
  // These streams share the buffers of `std::cout` and `std::cerr`, so flushing here pushes out
  // the report's last text before the process ends.
  out.flush();
  err.flush();
  // `std::exit` runs static destructors and exit handlers but does not unwind this frame, so
  // locals here are never destroyed.
  std::exit(status);
}

}  // namespace norax_runner
