// The JSON report: one object per line for every event, and the discovery
// events of a listing.
#include <ostream>
#include <utility>

#include "reporter.hpp"
#include "text.hpp"

namespace norax_runner::detail {
namespace {

// Turns each event of a run or listing into one JSON object on its own line, written to the stream
// as soon as the call arrives. A run reads as a suite start, the starts, timeouts and results of
// checks, and a suite end carrying the totals; a listing gives discovery lines between its own
// opening and closing lines. Text taken from entries and outcomes passes through json_escape
// before it is placed between quotes, while numbers and booleans are written bare. No event is
// remembered, so the order of lines is the order in which the caller makes the calls.
class JsonReporter final : public Reporter {
 public:
  JsonReporter(std::ostream& out, ReportStyle style) : out_(out), style_(std::move(style)) {}

  void list(std::span<const TestEntry> entries) override {
    std::size_t ignored = 0;
    out_ << R"({ "type": "suite", "event": "discovery" })" << '\n';
    for (const TestEntry& entry : entries) {
      if (entry.ignored) ++ignored;
      out_ << R"({ "type": "test", "event": "discovered", "name": ")" << json_escape(entry.name)
           << R"(", "ignore": )" << (entry.ignored ? "true" : "false") << R"(, "ignore_message": ")"
           << json_escape(entry.ignore_message) << R"(", "source_path": ")" << json_escape(entry.source_file)
           << R"(", "start_line": )" << entry.start_line << R"(, "start_col": )" << entry.start_col
           << R"(, "end_line": )" << entry.end_line << R"(, "end_col": )" << entry.end_col << " }\n";
    }
    // Benchmarks are fixed at 0, so `tests` and `total` are the same number: five entries with two
    // ignored give 5, 5 and 2.
    out_ << R"({ "type": "suite", "event": "completed", "tests": )" << entries.size()
         << R"(, "benchmarks": 0, "total": )" << entries.size() << R"(, "ignored": )" << ignored << " }\n";
  }

  void run_start(std::size_t count) override {
    out_ << R"({ "type": "suite", "event": "started", "test_count": )" << count;
    // The field is left out when there is no seed; when present, passing it to --shuffle-seed asks
    // for the same order again.
    if (style_.shuffle_seed) out_ << R"(, "shuffle_seed": )" << *style_.shuffle_seed;
    out_ << " }\n";
  }

  void test_start(const TestEntry& entry) override {
    out_ << R"({ "type": "test", "event": "started", "name": ")" << json_escape(entry.name) << "\" }\n";
  }

  void long_running(const TestEntry& entry) override {
    out_ << R"({ "type": "test", "event": "timeout", "name": ")" << json_escape(entry.name) << "\" }\n";
  }

  void test_result(const TestEntry& entry, const Outcome& outcome) override {
    // The quote opened for the event value is closed after the switch, so each case writes just
    // the bare word.
    out_ << R"({ "type": "test", "name": ")" << json_escape(entry.name) << R"(", "event": ")";
    switch (outcome.kind) {
      case OutcomeKind::Ok:
        out_ << "ok";
        break;
      case OutcomeKind::Failed:
      // A check that failed on time shares the event of an ordinary failure; the `reason` field
      // further down is what tells them apart.
      case OutcomeKind::TimedFailed:
        out_ << "failed";
        break;
      case OutcomeKind::Ignored:
        out_ << "ignored";
        break;
    }
    out_ << '"';
    if (style_.report_time && outcome.kind != OutcomeKind::Ignored) {
      out_ << R"(, "exec_time": )" << seconds(outcome.duration, -1);
    }
    // A failure shows its output regardless of style, a pass needs show_output, and an ignored
    // check shows none. Empty output drops the field altogether.
    const bool show_stdout =
        is_failure(outcome.kind) || (outcome.kind == OutcomeKind::Ok && style_.show_output);
    if (show_stdout && !outcome.output.empty()) {
      out_ << R"(, "stdout": ")" << json_escape(outcome.output) << '"';
    }
    if (outcome.kind == OutcomeKind::TimedFailed) out_ << R"(, "reason": "time limit exceeded")";
    if (outcome.kind == OutcomeKind::Ignored && !entry.ignore_message.empty()) {
      out_ << R"(, "message": ")" << json_escape(entry.ignore_message) << '"';
    }
    out_ << " }\n";
  }

  void run_finish(const RunTotals& totals) override {
    // Only the failure count decides the event, so a run in which everything was ignored or
    // filtered out still ends as ok.
    out_ << R"({ "type": "suite", "event": ")" << (totals.failed == 0 ? "ok" : "failed") << R"(", "passed": )"
         << totals.passed << R"(, "failed": )" << totals.failed << R"(, "ignored": )" << totals.ignored
         << R"(, "measured": 0, "filtered_out": )" << totals.filtered_out << R"(, "exec_time": )"
         << seconds(totals.elapsed, -1) << " }\n";
  }

 private:
  std::ostream& out_;
  const ReportStyle style_;
};

}  // namespace

std::unique_ptr<Reporter> make_json_reporter(std::ostream& out, ReportStyle style) {
  return std::make_unique<JsonReporter>(out, std::move(style));
}

}  // namespace norax_runner::detail
