// The scheduler: runs the selected checks, one thread each, and reports their
// outcomes as they arrive.
#pragma once

#include <expected>
#include <iosfwd>
#include <span>
#include <string>

#include "clock.hpp"
#include "norax_runner/runner.hpp"
#include "options.hpp"
#include "report_sink.hpp"
#include "reporter.hpp"

namespace norax_runner::detail {

/// Runs checks with the options' thread bound, capture, fail-fast and time
/// limits, starting threads through `spawn` and telling time by `clock`.
class Scheduler {
 public:
  Scheduler(const Options& options, const ThreadSpawner& spawn, Clock& clock) noexcept
      : options_(options), spawn_(spawn), clock_(clock) {}

  /// Runs `selected` in order and hands each event to `reporter`, writing
  /// through `sink`; stops starting checks after a write failure (and after a
  /// failed check under fail-fast). Without capture, what is left of a check's
  /// output (its failure report) goes to `err`. Returns the passed, failed and
  /// ignored counts, or why a check's thread could not be started.
  [[nodiscard]] std::expected<RunTotals, std::string> run(std::span<const TestEntry> selected,
                                                          Reporter& reporter, ReportSink& sink,
                                                          std::ostream& err);

 private:
  const Options& options_;
  const ThreadSpawner& spawn_;
  Clock& clock_;
};

}  // namespace norax_runner::detail
