// The run loop: selection, one thread per check, outcomes and exit status.
#include "norax_runner/runner.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cxxabi.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "capture.hpp"
#include "norax_runner/assert.hpp"
#include "options.hpp"
#include "report.hpp"

namespace norax_runner {
namespace {

using detail::Options;
using detail::Outcome;
using detail::OutcomeKind;
using Clock = std::chrono::steady_clock;

constexpr int FAILURE_STATUS = 101;
constexpr auto LONG_RUNNING = std::chrono::seconds{60};
// Linux thread names hold 15 characters and the terminating zero.
constexpr std::size_t THREAD_NAME_LIMIT = 15;

// The standard streams are process-wide, so only one run may capture them at a time.
std::mutex& run_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string demangled(const char* name) {
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                         &std::free);
  return status == 0 && text ? std::string(text.get()) : std::string(name);
}

std::string position(const TestEntry& entry, std::string_view file, std::uint_least32_t line,
                     std::uint_least32_t column) {
  return "check '" + std::string(entry.name) + "' failed at " + std::string(file) + ":" +
         std::to_string(line) + ":" + std::to_string(column) + ":\n";
}

std::string first_line(std::string_view text) {
  return std::string(text.substr(0, text.find('\n')));
}

/// Runs one check on the calling thread and says how it ended.
Outcome run_check(const TestEntry& entry, const Options& options) {
  Outcome outcome;
  std::string failure;  // the failure report, empty when the check returned
  std::string summary;
  const auto start = Clock::now();
  {
    std::optional<detail::CaptureScope> capture;
    if (options.capture) capture.emplace(outcome.output);
    const auto at_definition = [&] {
      return position(entry, entry.source_file, entry.start_line, entry.start_col);
    };
    try {
      if (entry.function == nullptr) fail("the check has no function to run");
      entry.function();
    } catch (const Failure& error) {
      failure = position(entry, error.where().file_name(), error.where().line(), error.where().column()) +
                error.message() + "\n";
      summary = first_line(error.message());
    } catch (const std::exception& error) {
      summary = "an exception escaped the check: " + demangled(typeid(error).name()) + ": " + error.what();
      failure = at_definition() + summary + "\n";
    } catch (...) {
      summary = "an exception of unknown type escaped the check";
      failure = at_definition() + summary + "\n";
    }
  }
  outcome.duration = Clock::now() - start;
  outcome.output += failure;
  const bool failed = !failure.empty();
  if (entry.expected_to_fail) {
    if (failed) {
      outcome.kind = OutcomeKind::Ok;
    } else {
      outcome.kind = OutcomeKind::Failed;
      outcome.message = "check did not fail as expected";
      outcome.output += "note: " + outcome.message + "\n";
    }
  } else if (failed) {
    outcome.kind = OutcomeKind::Failed;
    outcome.message = summary;
  }
  if (outcome.kind == OutcomeKind::Ok && options.ensure_time &&
      outcome.duration >= options.time_limits.critical) {
    outcome.kind = OutcomeKind::TimedFailed;
    outcome.message = "time limit exceeded";
  }
  return outcome;
}

struct Completion {
  std::size_t index;
  Outcome outcome;
};

/// Where check threads leave their outcomes for the runner's thread.
class CompletionQueue {
 public:
  void push(Completion completion) {
    {
      const std::lock_guard lock(mutex_);
      items_.push_back(std::move(completion));
    }
    ready_.notify_one();
  }

  /// The next completion, or nothing once `deadline` has passed.
  std::optional<Completion> pop_until(std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    const auto has_item = [&] { return !items_.empty(); };
    if (deadline) {
      if (!ready_.wait_until(lock, *deadline, has_item)) return std::nullopt;
    } else {
      ready_.wait(lock, has_item);
    }
    Completion completion = std::move(items_.front());
    items_.pop_front();
    return completion;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Completion> items_;
};

struct Running {
  std::thread thread;
  Clock::time_point started;
  bool warned = false;
};

/// Joins every check thread still running when the run loop is left early.
class JoinOnExit {
 public:
  explicit JoinOnExit(std::map<std::size_t, Running>& running) : running_(running) {}
  ~JoinOnExit() {
    for (auto& [index, entry] : running_) {
      if (entry.thread.joinable()) entry.thread.join();
    }
  }
  JoinOnExit(const JoinOnExit&) = delete;
  JoinOnExit& operator=(const JoinOnExit&) = delete;

 private:
  std::map<std::size_t, Running>& running_;
};

bool matches(std::string_view name, std::string_view filter, bool exact) {
  return exact ? name == filter : name.find(filter) != std::string_view::npos;
}

std::vector<TestEntry> select(std::span<const TestEntry> entries, const Options& options) {
  std::vector<TestEntry> selected;
  for (const TestEntry& entry : entries) {
    const auto hit = [&](const std::string& filter) { return matches(entry.name, filter, options.exact); };
    if (!options.filters.empty() && std::ranges::none_of(options.filters, hit)) continue;
    if (std::ranges::any_of(options.skip, hit)) continue;
    if (options.run_ignored == detail::RunIgnored::Only && !entry.ignored) continue;
    TestEntry copy = entry;
    if (options.run_ignored != detail::RunIgnored::No) copy.ignored = false;
    selected.push_back(copy);
  }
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
  for (std::size_t i = entries.size(); i > 1; --i) {
    const std::uint64_t bound = i;
    const std::uint64_t threshold = (0 - bound) % bound;  // rejects the uneven tail: no modulo bias
    std::uint64_t draw = next();
    while (draw < threshold)
      draw = next();
    std::swap(entries[i - 1], entries[static_cast<std::size_t>(draw % bound)]);
  }
}

std::string io_error_text(int error) {
  return error != 0 ? std::generic_category().message(error) : std::string("the stream could not be written");
}

std::string program_name(std::span<const std::string_view> args) {
  if (args.empty() || args[0].empty()) return "norax-exchange-check";
  const std::string_view path = args[0];
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

/// Why a check's thread did not start.
struct StartFailure {
  bool try_again;   // no thread to be had right now: run the check on the runner's thread
  std::string why;  // otherwise the run ends with this
};

StartFailure start_failure(const std::error_code& code) {
  return {code == std::errc::resource_unavailable_try_again, code.message()};
}

/// Starts a check's thread through `spawn`; whatever the starter throws is a
/// failure to start, never an exception out of the run.
std::expected<std::thread, StartFailure> start_thread(const ThreadSpawner& spawn, std::string_view name,
                                                      std::function<void()> work) {
  try {
    auto thread = spawn ? spawn(name, std::move(work)) : spawn_named_thread(name, std::move(work));
    if (!thread) return std::unexpected(start_failure(thread.error()));
    return std::move(*thread);
  } catch (const std::system_error& error) {
    return std::unexpected(start_failure(error.code()));
  } catch (const std::exception& error) {
    return std::unexpected(StartFailure{false, error.what()});
  } catch (...) {
    return std::unexpected(StartFailure{false, "an exception of unknown type"});
  }
}

}  // namespace

Environment Environment::from_process() {
  const auto read = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  Environment environment;
  environment.test_threads = read("NORAX_TEST_THREADS");
  environment.nocapture = read("NORAX_TEST_NOCAPTURE");
  environment.shuffle = read("NORAX_TEST_SHUFFLE");
  environment.shuffle_seed = read("NORAX_TEST_SHUFFLE_SEED");
  environment.time_limits = read("NORAX_TEST_TIME_LIMITS");
  environment.output_is_terminal = ::isatty(STDOUT_FILENO) == 1;
  return environment;
}

std::expected<std::thread, std::error_code> spawn_named_thread(std::string_view name,
                                                               std::function<void()> work) {
  std::string thread_name(name.substr(0, THREAD_NAME_LIMIT));
  try {
    return std::thread([thread_name = std::move(thread_name), work = std::move(work)] {
      // A name is a debugging aid; a thread that cannot take one still runs.
      static_cast<void>(::pthread_setname_np(::pthread_self(), thread_name.c_str()));
      work();
    });
  } catch (const std::system_error& error) {
    return std::unexpected(error.code());
  }
}

int run(std::span<const TestEntry> entries, std::span<const std::string_view> args,
        const Environment& environment, std::ostream& out, std::ostream& err, const ThreadSpawner& spawn) {
  const std::lock_guard run_lock(run_mutex());
  const std::string program = program_name(args);
  auto parsed = detail::parse_options(args.empty() ? args : args.subspan(1), environment);
  if (!parsed) {
    err << "error: " << parsed.error() << "\nTry '" << program << " --help' for more information.\n";
    err.flush();
    return FAILURE_STATUS;
  }
  const Options& options = *parsed;
  if (options.help) {
    errno = 0;
    out << detail::usage(program);
    out.flush();
    if (out) return 0;
    err << "error: io error when writing the help: " << io_error_text(errno) << '\n';
    err.flush();
    return FAILURE_STATUS;
  }

  const std::string_view activity = options.list ? "listing tests" : "writing the report";
  const auto report_error = [&](const std::string& why) {
    err << "error: io error when " << activity << ": " << why << '\n';
    err.flush();
    return FAILURE_STATUS;
  };

  std::ofstream logfile;
  std::ostream* report = &out;
  if (options.logfile) {
    errno = 0;
    logfile.open(*options.logfile, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!logfile) return report_error("cannot open " + *options.logfile + ": " + io_error_text(errno));
    report = &logfile;
  }

  // Each report step ends with a flush, so that progress shows as it happens
  // and a failed write is seen at once; the first failure is kept.
  std::optional<std::string> io_error;
  const auto emit = [&](auto&& write) {
    errno = 0;
    write();
    report->flush();
    if (!*report && !io_error) io_error = io_error_text(errno);
  };
  const auto close_report = [&]() -> int {
    if (logfile.is_open()) {
      errno = 0;
      logfile.close();
      if (logfile.fail() && !io_error) io_error = io_error_text(errno);
    }
    return io_error ? report_error(*io_error) : 0;
  };

  std::vector<TestEntry> selected = select(entries, options);
  const std::size_t filtered_out = entries.size() - selected.size();

  if (options.list) {
    emit([&] { detail::write_listing(*report, selected, options.format); });
    return close_report();
  }

  if (options.shuffle_seed) shuffle(selected, *options.shuffle_seed);
  const bool color =
      options.color == detail::ColorChoice::Always ||
      (options.color == detail::ColorChoice::Auto && environment.output_is_terminal && !options.logfile);
  const std::size_t concurrency = options.test_threads;
  detail::Reporter reporter(*report, options, program, color, concurrency > 1);

  const auto run_start = Clock::now();
  emit([&] { reporter.run_start(selected.size()); });

  std::optional<std::string> spawn_error;
  {
    std::optional<detail::StandardStreamCapture> capture;
    if (options.capture) capture.emplace();

    CompletionQueue queue;
    std::map<std::size_t, Running> running;
    const JoinOnExit join_on_exit(running);
    std::deque<std::size_t> pending;
    for (std::size_t i = 0; i < selected.size(); ++i)
      pending.push_back(i);
    bool stop = false;

    const auto handle = [&](Completion completion) {
      const TestEntry& entry = selected[completion.index];
      Outcome& outcome = completion.outcome;
      if (!options.capture && !outcome.output.empty()) {
        // Without capture the check wrote straight to the terminal; only the
        // failure report is left, and it goes where a check's errors go.
        err << outcome.output;
        err.flush();
        outcome.output.clear();
      }
      const bool failed = outcome.kind == OutcomeKind::Failed || outcome.kind == OutcomeKind::TimedFailed;
      emit([&] { reporter.test_result(entry, outcome); });
      if ((failed && options.fail_fast) || io_error) stop = true;
    };

    while (!running.empty() || (!stop && !pending.empty())) {
      while (!stop && running.size() < concurrency && !pending.empty()) {
        const std::size_t index = pending.front();
        pending.pop_front();
        const TestEntry& entry = selected[index];
        emit([&] { reporter.test_start(entry); });
        if (entry.ignored) {
          handle({index, Outcome{OutcomeKind::Ignored, {}, {}, {}}});
          continue;
        }
        const auto work = [&queue, &entry, &options, index] {
          queue.push({index, run_check(entry, options)});
        };
        auto thread = start_thread(spawn, entry.name, work);
        if (thread) {
          running.emplace(index, Running{std::move(*thread), Clock::now(), false});
        } else if (thread.error().try_again) {
          // No thread to be had right now: run the check here instead.
          handle({index, run_check(entry, options)});
        } else {
          spawn_error = std::move(thread.error().why);
          stop = true;
        }
      }
      if (running.empty()) continue;

      std::optional<Clock::time_point> deadline;
      if (concurrency > 1) {
        for (const auto& [index, state] : running) {
          if (!state.warned && (!deadline || state.started + LONG_RUNNING < *deadline)) {
            deadline = state.started + LONG_RUNNING;
          }
        }
      }
      auto completion = queue.pop_until(deadline);
      if (!completion) {
        const auto now = Clock::now();
        for (auto& [index, state] : running) {
          if (!state.warned && state.started + LONG_RUNNING <= now) {
            state.warned = true;
            emit([&] { reporter.long_running(selected[index]); });
          }
        }
        continue;
      }
      if (const auto found = running.find(completion->index); found != running.end()) {
        if (found->second.thread.joinable()) found->second.thread.join();
        running.erase(found);
      }
      handle(std::move(*completion));
    }
  }

  if (spawn_error) {
    err << "error: failed to spawn thread to run test: " << *spawn_error << '\n';
    err.flush();
    return FAILURE_STATUS;
  }
  bool success = false;
  emit([&] { success = reporter.run_finish(filtered_out, Clock::now() - run_start); });
  const int close_status = close_report();
  if (close_status != 0) return close_status;
  return success ? 0 : FAILURE_STATUS;
}

void test_main_static(std::span<const TestEntry> entries, int argc, char** argv) {
  std::vector<std::string_view> args;
  for (int i = 0; i < argc; ++i)
    args.emplace_back(argv[i]);
  // The report bypasses std::cout and std::cerr, whose buffers route the
  // checks' output while they run.
  std::ostream out(std::cout.rdbuf());
  std::ostream err(std::cerr.rdbuf());
  int status = FAILURE_STATUS;
  try {
    status = run(entries, args, Environment::from_process(), out, err);
  } catch (const std::exception& error) {
    err << "error: " << error.what() << '\n';
  }
  out.flush();
  err.flush();
  std::exit(status);
}

}  // namespace norax_runner
