// The runner's command line and environment settings, parsed into one value.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norax_runner/runner.hpp"
#include "report_formats.hpp"

namespace norax_runner::detail {

enum class ColorChoice : std::uint8_t { Auto, Always, Never };
enum class RunIgnored : std::uint8_t { No, Yes, Only };

/// The warn and critical times of `--report-time` and `--ensure-time`; the
/// defaults hold when `TIME_LIMITS_VARIABLE` is unset.
struct TimeLimits {
  std::chrono::milliseconds warn{1000};
  std::chrono::milliseconds critical{5000};

  friend bool operator==(const TimeLimits&, const TimeLimits&) = default;
};

struct Options {
  std::vector<std::string> filters;
  std::vector<std::string> skip;
  bool exact = false;
  bool list = false;
  bool help = false;
  RunIgnored run_ignored = RunIgnored::No;
  std::size_t test_threads = 1;
  bool capture = true;
  bool show_output = false;
  const ReportFormat* format = &DEFAULT_FORMAT;  // never null
  std::optional<std::string> logfile;
  ColorChoice color = ColorChoice::Auto;
  bool fail_fast = false;
  std::optional<std::uint64_t> shuffle_seed;  // set when the run order is shuffled
  bool report_time = false;
  bool ensure_time = false;
  TimeLimits time_limits;

  friend bool operator==(const Options&, const Options&) = default;
};

/// Parses `args` (without the program name) together with the environment
/// settings this command line uses. The error is the message to print after
/// "error: ".
[[nodiscard]] std::expected<Options, std::string> parse_options(std::span<const std::string_view> args,
                                                                const Environment& environment);

/// The help text for `program` (an empty name is left out).
[[nodiscard]] std::string usage(std::string_view program);

}  // namespace norax_runner::detail
