// The JUnit report: one XML document written when the run ends.
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

#include "reporter.hpp"
#include "text.hpp"

namespace norax_runner::detail {
namespace {

/// The class name (the name up to its last `::`, else the suite) and the
/// test name of a check.
std::pair<std::string_view, std::string_view> junit_names(std::string_view name, std::string_view suite) {
  // Splitting at the last separator turns `a::b::c` into class `a::b` and test `c`, and the 2
  // added below skips both colons. The results are views into the arguments, so they last only as
  // long as that text does.
  const auto separator = name.rfind("::");
  if (separator == std::string_view::npos) return {suite, name};
  return {name.substr(0, separator), name.substr(separator + 2)};
}

// Keeps every result until run_finish, because the opening testsuite tag carries counts that are
// known only once the run is over. Nothing of the report reaches the stream before then, so a run
// that never gets to run_finish leaves no XML behind.
class JunitReporter final : public Reporter {
 public:
  JunitReporter(std::ostream& out, ReportStyle style) : out_(out), style_(std::move(style)) {}

  void list(std::span<const TestEntry> entries) override { write_name_listing(out_, entries, true); }
  void run_start(std::size_t) override {}
  void test_start(const TestEntry&) override {}
  void long_running(const TestEntry&) override {}

  void test_result(const TestEntry& entry, const Outcome& outcome) override {
    // The outcome is copied but the entry is kept by address, so the table of entries must outlive
    // the call to run_finish.
    records_.push_back({&entry, outcome});
  }

  void run_finish(const RunTotals& totals) override {
    const std::string suite = xml_escape(style_.suite_name);
    out_ << R"(<?xml version="1.0" encoding="UTF-8"?><testsuites>)";
    // The `tests` count comes from the recorded results, ignored ones included, while failures and
    // skips come from the totals. Timeouts are written as failure elements too, and `errors` stays
    // 0.
    out_ << "<testsuite name=\"" << suite << "\" package=\"" << suite << R"(" id="0" errors="0" failures=")"
         << totals.failed << "\" tests=\"" << records_.size() << "\" skipped=\"" << totals.ignored << "\">";
    for (const Recorded& record : records_)
      write_case(*record.entry, record.outcome);
    out_ << "<system-out/><system-err/></testsuite></testsuites>\n";
  }

 private:
  struct Recorded {
    const TestEntry* entry;
    Outcome outcome;
  };

  void write_case(const TestEntry& entry, const Outcome& outcome) {
    // A name without `::` takes the suite name as its class, so classname is still filled in.
    const auto [class_name, test_name] = junit_names(entry.name, style_.suite_name);
    // The testcase tag is left without its closing bracket, so each case below must finish it:
    // `/>` for an empty element, or `>` followed by children and an end tag.
    out_ << "<testcase classname=\"" << xml_escape(class_name) << "\" name=\"" << xml_escape(test_name)
         << "\" time=\"" << seconds(outcome.duration, 3) << '"';
    switch (outcome.kind) {
      case OutcomeKind::Ok:
        if (style_.show_output && !outcome.output.empty()) {
          out_ << "><system-out>" << cdata(outcome.output) << "</system-out></testcase>";
        } else {
          out_ << "/>";
        }
        break;
      case OutcomeKind::Failed:
      case OutcomeKind::TimedFailed:
        // The message sits in an attribute and is escaped, whereas the captured output becomes
        // element content and goes through cdata.
        out_ << "><failure message=\"" << xml_escape(outcome.message) << "\" type=\""
             << (outcome.kind == OutcomeKind::TimedFailed ? "timeout" : "assert") << "\"/>";
        if (!outcome.output.empty()) out_ << "<system-out>" << cdata(outcome.output) << "</system-out>";
        out_ << "</testcase>";
        break;
      case OutcomeKind::Ignored:
        out_ << "><skipped";
        if (!entry.ignore_message.empty()) out_ << " message=\"" << xml_escape(entry.ignore_message) << '"';
        out_ << "/></testcase>";
        break;
    }
  }

  std::ostream& out_;
  const ReportStyle style_;
  std::vector<Recorded> records_;
};

}  // namespace

std::unique_ptr<Reporter> make_junit_reporter(std::ostream& out, ReportStyle style) {
  return std::make_unique<JunitReporter>(out, std::move(style));
}

}  // namespace norax_runner::detail
