// The runner's reports: pretty and terse text, JSON lines and JUnit XML.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norax_runner/runner.hpp"
#include "options.hpp"

namespace norax_runner::detail {

/// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
[[nodiscard]] std::string valid_utf8(std::string_view text);
/// `text` as the inside of a JSON string.
[[nodiscard]] std::string json_escape(std::string_view text);
/// `text` as an XML attribute value or text, with characters XML cannot hold replaced.
[[nodiscard]] std::string xml_escape(std::string_view text);

enum class OutcomeKind : std::uint8_t { Ok, Failed, TimedFailed, Ignored };

/// How one check ended.
struct Outcome {
  OutcomeKind kind = OutcomeKind::Ok;
  std::string output;   // captured output, including the failure message
  std::string message;  // one-line summary of a failure
  std::chrono::nanoseconds duration{0};
};

/// Writes the report of one run, event by event, in the chosen format.
class Reporter {
 public:
  Reporter(std::ostream& out, const Options& options, std::string_view suite_name, bool color,
           bool multithreaded);

  void run_start(std::size_t count);
  void test_start(const TestEntry& entry);
  void long_running(const TestEntry& entry);
  void test_result(const TestEntry& entry, const Outcome& outcome);
  /// Writes the closing sections and the summary; true when every check passed.
  bool run_finish(std::size_t filtered_out, std::chrono::nanoseconds elapsed);

 private:
  struct Recorded {
    const TestEntry* entry;
    Outcome outcome;
  };

  void colored(std::string_view text, std::string_view color_code);
  void write_time(const Outcome& outcome);
  void write_sections(std::string_view title, std::vector<const Recorded*> records);
  void write_junit();

  std::ostream& out_;
  const Options& options_;
  std::string suite_name_;
  bool color_;
  bool multithreaded_;
  std::size_t total_ = 0;
  std::size_t passed_ = 0;
  std::size_t failed_ = 0;
  std::size_t ignored_ = 0;
  std::size_t terse_count_ = 0;
  std::size_t terse_column_ = 0;
  std::vector<Recorded> records_;
};

/// Writes the listing of the selected checks.
void write_listing(std::ostream& out, std::span<const TestEntry> entries, Format format);

}  // namespace norax_runner::detail
