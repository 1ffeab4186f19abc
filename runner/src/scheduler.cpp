// The run loop: one thread per check up to the bound, outcomes as they arrive,
// the long-running notice and the time limits.
#include "scheduler.hpp"

#include <cxxabi.h>
#include <cstdlib>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <utility>

#include "capture.hpp"
#include "norax_runner/assert.hpp"

namespace norax_runner::detail {
namespace {

using time_point = Clock::time_point;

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
Outcome run_check(const TestEntry& entry, const Options& options, Clock& clock) {
  Outcome outcome;
  std::string failure;  // the failure report, empty when the check returned
  std::string summary;
  const auto start = clock.now();
  {
    std::optional<CaptureScope> capture;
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
  outcome.duration = clock.now() - start;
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

  /// The next completion, or nothing once `clock` has reached `deadline`.
  std::optional<Completion> pop_until(std::optional<time_point> deadline, Clock& clock) {
    std::unique_lock lock(mutex_);
    const auto has_item = [&] { return !items_.empty(); };
    if (deadline) {
      if (!clock.wait_until(ready_, lock, *deadline, has_item)) return std::nullopt;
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
  time_point started;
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

std::expected<RunTotals, std::string> Scheduler::run(std::span<const TestEntry> selected, Reporter& reporter,
                                                     ReportSink& sink, std::ostream& err) {
  RunTotals totals;
  std::optional<std::string> spawn_error;
  std::optional<StandardStreamCapture> capture;
  if (options_.capture) capture.emplace();

  CompletionQueue queue;
  std::map<std::size_t, Running> running;
  const JoinOnExit join_on_exit(running);
  std::deque<std::size_t> pending;
  for (std::size_t i = 0; i < selected.size(); ++i)
    pending.push_back(i);
  const std::size_t concurrency = options_.test_threads;
  bool stop = false;

  const auto handle = [&](Completion completion) {
    const TestEntry& entry = selected[completion.index];
    Outcome& outcome = completion.outcome;
    if (!options_.capture && !outcome.output.empty()) {
      // Without capture the check wrote straight to the terminal; only the
      // failure report is left, and it goes where a check's errors go.
      err << outcome.output;
      err.flush();
      outcome.output.clear();
    }
    switch (outcome.kind) {
      case OutcomeKind::Ok:
        ++totals.passed;
        break;
      case OutcomeKind::Failed:
      case OutcomeKind::TimedFailed:
        ++totals.failed;
        break;
      case OutcomeKind::Ignored:
        ++totals.ignored;
        break;
    }
    sink.emit([&] { reporter.test_result(entry, outcome); });
    if ((is_failure(outcome.kind) && options_.fail_fast) || sink.failed()) stop = true;
  };

  while (!running.empty() || (!stop && !pending.empty())) {
    while (!stop && running.size() < concurrency && !pending.empty()) {
      const std::size_t index = pending.front();
      pending.pop_front();
      const TestEntry& entry = selected[index];
      sink.emit([&] { reporter.test_start(entry); });
      if (entry.ignored) {
        handle({index, Outcome{OutcomeKind::Ignored, {}, {}, {}}});
        continue;
      }
      const auto work = [this, &queue, &entry, index] {
        queue.push({index, run_check(entry, options_, clock_)});
      };
      auto thread = start_thread(spawn_, entry.name, work);
      if (thread) {
        running.emplace(index, Running{std::move(*thread), clock_.now(), false});
      } else if (thread.error().try_again) {
        // No thread to be had right now: run the check here instead.
        handle({index, run_check(entry, options_, clock_)});
      } else {
        spawn_error = std::move(thread.error().why);
        stop = true;
      }
    }
    if (running.empty()) continue;

    // With checks running side by side, wake when the next one passes its
    // long-running mark; with one at a time its name is already on the line.
    std::optional<time_point> deadline;
    if (concurrency > 1) {
      for (const auto& [index, state] : running) {
        if (!state.warned && (!deadline || state.started + LONG_RUNNING < *deadline)) {
          deadline = state.started + LONG_RUNNING;
        }
      }
    }
    auto completion = queue.pop_until(deadline, clock_);
    if (!completion) {
      const auto now = clock_.now();
      for (auto& [index, state] : running) {
        if (!state.warned && state.started + LONG_RUNNING <= now) {
          state.warned = true;
          sink.emit([&] { reporter.long_running(selected[index]); });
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
  if (spawn_error) return std::unexpected(std::move(*spawn_error));
  return totals;
}

}  // namespace norax_runner::detail
