// The pretty and terse reports, which differ only in their per-check lines,
// and the plain listing of names.
#include <algorithm>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

#include "reporter.hpp"
#include "text.hpp"

namespace norax_runner::detail {
namespace {

constexpr std::string_view GREEN = "\x1b[32m";
constexpr std::string_view RED = "\x1b[31m";
constexpr std::string_view YELLOW = "\x1b[33m";
constexpr std::string_view RESET = "\x1b[0m";

// Terse reports end a line of result marks after this many.
constexpr std::size_t TERSE_LINE_RESULTS = 87;

/// What pretty and terse share: the header, the long-running line, the
/// sections of captured output, the list of failures and the summary.
class TextReporter : public Reporter {
 public:
  TextReporter(std::ostream& out, ReportStyle style) : out_(out), style_(std::move(style)) {}

  void run_start(std::size_t count) override {
    total_ = count;
    out_ << "\nrunning " << plural(count, "test");
    if (style_.shuffle_seed) out_ << " (shuffle seed: " << *style_.shuffle_seed << ')';
    out_ << '\n';
  }

  void long_running(const TestEntry& entry) override {
    out_ << "test " << entry.name << " has been running for over " << LONG_RUNNING.count() << " seconds\n";
  }

  void test_result(const TestEntry& entry, const Outcome& outcome) final {
    records_.push_back({&entry, outcome});
    write_result(entry, outcome);
  }

  void run_finish(const RunTotals& totals) override {
    if (style_.show_output) {
      std::vector<const Recorded*> successes;
      for (const Recorded& record : records_) {
        if (record.outcome.kind == OutcomeKind::Ok) successes.push_back(&record);
      }
      write_sections("successes", std::move(successes));
    }
    std::vector<const Recorded*> failures;
    std::vector<const Recorded*> time_failures;
    for (const Recorded& record : records_) {
      if (record.outcome.kind == OutcomeKind::Failed) failures.push_back(&record);
      if (record.outcome.kind == OutcomeKind::TimedFailed) time_failures.push_back(&record);
    }
    if (!failures.empty()) write_sections("failures", std::move(failures));
    if (!time_failures.empty()) write_sections("failures (time limit exceeded)", std::move(time_failures));
    out_ << "\ntest result: ";
    if (totals.failed == 0) {
      colored("ok", GREEN);
    } else {
      colored("FAILED", RED);
    }
    out_ << ". " << totals.passed << " passed; " << totals.failed << " failed; " << totals.ignored
         << " ignored; 0 measured; " << totals.filtered_out << " filtered out; finished in "
         << seconds(totals.elapsed, 2) << "s\n\n";
  }

 protected:
  /// Writes what the format shows when a check ends.
  virtual void write_result(const TestEntry& entry, const Outcome& outcome) = 0;

  void colored(std::string_view text, std::string_view color_code) {
    if (style_.color) {
      out_ << color_code << text << RESET;
    } else {
      out_ << text;
    }
  }

  std::ostream& out_;
  const ReportStyle style_;
  std::size_t total_ = 0;

 private:
  struct Recorded {
    const TestEntry* entry;
    Outcome outcome;
  };

  /// A block of captured output per check that has any, then the list of names.
  void write_sections(std::string_view title, std::vector<const Recorded*> records) {
    std::ranges::stable_sort(records, {}, [](const Recorded* record) { return record->entry->name; });
    out_ << '\n' << title << ":\n";
    std::string blocks;
    for (const Recorded* record : records) {
      if (record->outcome.output.empty()) continue;
      blocks += "---- " + std::string(record->entry->name) + " stdout ----\n";
      blocks += valid_utf8(record->outcome.output);
      blocks += '\n';
    }
    if (!blocks.empty()) out_ << '\n' << blocks;
    out_ << '\n' << title << ":\n";
    for (const Recorded* record : records)
      out_ << "    " << record->entry->name << '\n';
  }

  std::vector<Recorded> records_;
};

/// One `test NAME ... RESULT` line per check. With one check at a time the
/// name is written when the check starts, otherwise the whole line at its end.
class PrettyReporter final : public TextReporter {
 public:
  using TextReporter::TextReporter;

  void list(std::span<const TestEntry> entries) override { write_name_listing(out_, entries, true); }

  void test_start(const TestEntry& entry) override {
    if (!style_.multithreaded) out_ << "test " << entry.name << " ... ";
  }

 private:
  void write_result(const TestEntry& entry, const Outcome& outcome) override {
    if (style_.multithreaded) out_ << "test " << entry.name << " ... ";
    switch (outcome.kind) {
      case OutcomeKind::Ok:
        colored("ok", GREEN);
        break;
      case OutcomeKind::Failed:
        colored("FAILED", RED);
        break;
      case OutcomeKind::TimedFailed:
        colored("FAILED (time limit exceeded)", RED);
        break;
      case OutcomeKind::Ignored:
        colored("ignored", YELLOW);
        if (!entry.ignore_message.empty()) out_ << ", " << entry.ignore_message;
        break;
    }
    write_time(outcome);
    out_ << '\n';
  }

  void write_time(const Outcome& outcome) {
    if (!style_.report_time || outcome.kind == OutcomeKind::Ignored) return;
    const std::string text = "<" + seconds(outcome.duration, 3) + "s>";
    out_ << ' ';
    if (outcome.duration >= style_.time_limits.critical) {
      colored(text, RED);
    } else if (outcome.duration >= style_.time_limits.warn) {
      colored(text, YELLOW);
    } else {
      out_ << text;
    }
  }
};

/// A mark per passed (`.`) or ignored (`i`) check, lines of marks ending with
/// the results so far and the total; a failed check on a line of its own.
class TerseReporter final : public TextReporter {
 public:
  using TextReporter::TextReporter;

  void list(std::span<const TestEntry> entries) override { write_name_listing(out_, entries, false); }

  void test_start(const TestEntry&) override {}

 private:
  void write_result(const TestEntry& entry, const Outcome& outcome) override {
    if (is_failure(outcome.kind)) {
      if (column_ != 0) end_line();
      ++count_;
      out_ << entry.name << " --- ";
      colored("FAILED", RED);
      out_ << '\n';
      return;
    }
    if (outcome.kind == OutcomeKind::Ok) {
      colored(".", GREEN);
    } else {
      colored("i", YELLOW);
    }
    ++count_;
    if (++column_ == TERSE_LINE_RESULTS) end_line();
  }

  void end_line() {
    out_ << ' ' << count_ << '/' << total_ << '\n';
    column_ = 0;
  }

  std::size_t count_ = 0;   // results so far
  std::size_t column_ = 0;  // marks on the current line
};

}  // namespace

std::unique_ptr<Reporter> make_pretty_reporter(std::ostream& out, ReportStyle style) {
  return std::make_unique<PrettyReporter>(out, std::move(style));
}

std::unique_ptr<Reporter> make_terse_reporter(std::ostream& out, ReportStyle style) {
  return std::make_unique<TerseReporter>(out, std::move(style));
}

}  // namespace norax_runner::detail
