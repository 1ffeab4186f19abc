// Choosing the reporter of a format, and the plain listing several formats share.
#include "reporter.hpp"

#include <ostream>
#include <utility>

#include "text.hpp"

namespace norax_runner::detail {

// Picks the factory function that matches a format and moves the style into it, and writes the
// plain name listing with its optional count.
void write_name_listing(std::ostream& out, std::span<const TestEntry> entries, bool counted) {
  for (const TestEntry& entry : entries)
    out << entry.name << ": test\n";
  if (!counted) return;
  if (!entries.empty()) out << '\n';
  out << plural(entries.size(), "test") << ", 0 benchmarks\n";
}

std::unique_ptr<Reporter> make_reporter(Format format, std::ostream& out, ReportStyle style) {
  switch (format) {
    case Format::Pretty:
      return make_pretty_reporter(out, std::move(style));
    case Format::Terse:
      return make_terse_reporter(out, std::move(style));
    case Format::Json:
      return make_json_reporter(out, std::move(style));
    case Format::Junit:
      return make_junit_reporter(out, std::move(style));
  }
  // The switch handles all four formats; reaching this point is undefined behaviour, so a new
  // format needs a case above.
  std::unreachable();
}

}  // namespace norax_runner::detail
