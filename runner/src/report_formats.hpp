// The report formats: each one's `--format` name and the reporter that writes
// it. A new format is a row here and the reporter file that defines its maker.
#pragma once

#include <array>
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

struct ReportFormat {
  std::string_view name;
  MakeReporter make;
  FormatRole role = FormatRole::None;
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
[[nodiscard]] consteval const ReportFormat& format_with_role(FormatRole role) {
  const ReportFormat* found = nullptr;
  for (const ReportFormat& format : REPORT_FORMATS) {
    if (format.role != role) continue;
    if (found != nullptr) throw "two formats play the same role";
    found = &format;
  }
  if (found == nullptr) throw "no format plays this role";
  return *found;
}

inline constexpr const ReportFormat& DEFAULT_FORMAT = format_with_role(FormatRole::Default);
inline constexpr const ReportFormat& QUIET_FORMAT = format_with_role(FormatRole::Quiet);

}  // namespace norax_runner::detail
