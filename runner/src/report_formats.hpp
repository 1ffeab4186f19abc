// The report formats: each one's `--format` name and the reporter that writes
// it. A new format is a row here and the reporter file that defines its maker.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string_view>

namespace norax_runner::detail {

class Reporter;
struct ReportStyle;

/// Makes the reporter of one format, writing to `out`.
using MakeReporter = std::unique_ptr<Reporter> (*)(std::ostream& out, ReportStyle style);

/// What else, besides `--format NAME`, selects a format.
enum class FormatRole : std::uint8_t {
  None,
  Default,  // used when neither `--format` nor `-q` is given
  Quiet,    // selected by `-q` / `--quiet`
};

/// A row of the table: a format's name, its reporter's maker and its role.
/// The constructor takes the maker, so that no row can leave it out.
struct ReportFormat {
  constexpr ReportFormat(std::string_view format_name, MakeReporter maker,
                         FormatRole format_role = FormatRole::None) noexcept
      : name(format_name), make(maker), role(format_role) {}

  std::string_view name;
  MakeReporter make;
  FormatRole role;
};

// Each defined in the reporter file of its format.
std::unique_ptr<Reporter> make_pretty_reporter(std::ostream& out, ReportStyle style);
std::unique_ptr<Reporter> make_terse_reporter(std::ostream& out, ReportStyle style);
std::unique_ptr<Reporter> make_json_reporter(std::ostream& out, ReportStyle style);
std::unique_ptr<Reporter> make_junit_reporter(std::ostream& out, ReportStyle style);

/// Every format, in the order the help and the `--format` error list them.
inline constexpr std::array REPORT_FORMATS{
    ReportFormat{"pretty", &make_pretty_reporter, FormatRole::Default},
    ReportFormat{"terse", &make_terse_reporter, FormatRole::Quiet},
    ReportFormat{"json", &make_json_reporter},
    ReportFormat{"junit", &make_junit_reporter},
};

/// The format called `name`, or null.
[[nodiscard]] constexpr const ReportFormat* find_format(std::string_view name) noexcept {
  for (const ReportFormat& format : REPORT_FORMATS) {
    if (format.name == name) return &format;
  }
  return nullptr;
}

/// The one format that plays `role`.
/// Works by index rather than by pointer: some sanitizer builds do not
/// compare the address of a table row with null in a constant expression.
[[nodiscard]] consteval const ReportFormat& format_with_role(FormatRole role) {
  constexpr std::size_t NONE = REPORT_FORMATS.size();
  std::size_t found = NONE;
  for (std::size_t i = 0; i < REPORT_FORMATS.size(); ++i) {
    if (REPORT_FORMATS[i].role != role) continue;
    if (found != NONE) throw "two formats play the same role";
    found = i;
  }
  if (found == NONE) throw "no format plays this role";
  return REPORT_FORMATS[found];
}

inline constexpr const ReportFormat& DEFAULT_FORMAT = format_with_role(FormatRole::Default);
inline constexpr const ReportFormat& QUIET_FORMAT = format_with_role(FormatRole::Quiet);

}  // namespace norax_runner::detail
