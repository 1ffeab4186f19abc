// The runner's reports: one reporter per format, chosen once from the options.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "norax_runner/runner.hpp"
#include "options.hpp"
#include "report_formats.hpp"

namespace norax_runner::detail {

/// How long a check runs before the report says it has been running long.
inline constexpr std::chrono::seconds LONG_RUNNING{60};

enum class OutcomeKind : std::uint8_t { Ok, Failed, TimedFailed, Ignored };

/// How one check ended.
struct Outcome {
  OutcomeKind kind = OutcomeKind::Ok;
  std::string output;   // captured output, including the failure message
  std::string message;  // one-line summary of a failure
  std::chrono::nanoseconds duration{0};
};

[[nodiscard]] constexpr bool is_failure(OutcomeKind kind) noexcept {
  return kind == OutcomeKind::Failed || kind == OutcomeKind::TimedFailed;
}

/// The counts of a finished run.
struct RunTotals {
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t filtered_out = 0;
  std::chrono::nanoseconds elapsed{0};
};

/// What every format takes from the options and the run's setting.
struct ReportStyle {
  std::string suite_name;  // the program's name
  bool color = false;
  bool multithreaded = false;  // more than one check may run at once
  bool show_output = false;
  bool report_time = false;
  TimeLimits time_limits;
  std::optional<std::uint64_t> shuffle_seed;
};

/// Writes a listing or the report of one run, event by event, in one format.
/// Every event arrives on the runner's own thread.
class Reporter {
 public:
  virtual ~Reporter() = default;

  /// Lists the selected checks instead of running them.
  virtual void list(std::span<const TestEntry> entries) = 0;
  virtual void run_start(std::size_t count) = 0;
  virtual void test_start(const TestEntry& entry) = 0;
  /// The check has been running for over `LONG_RUNNING`.
  virtual void long_running(const TestEntry& entry) = 0;
  virtual void test_result(const TestEntry& entry, const Outcome& outcome) = 0;
  /// Writes the closing sections and the summary.
  virtual void run_finish(const RunTotals& totals) = 0;
};

/// One `NAME: test` line per check; with `counted`, a blank line if anything
/// was listed and then `N tests, 0 benchmarks`.
void write_name_listing(std::ostream& out, std::span<const TestEntry> entries, bool counted);

}  // namespace norax_runner::detail
