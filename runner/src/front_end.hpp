// The runner's front end: command line, selection, the chosen reporter, and
// the exit status.
#pragma once

#include <iosfwd>
#include <span>
#include <string_view>

#include "clock.hpp"
#include "norax_runner/runner.hpp"

namespace norax_runner::detail {

/// `norax_runner::run`, telling time by `clock`.
[[nodiscard]] int run(std::span<const TestEntry> entries, std::span<const std::string_view> args,
                      const Environment& environment, std::ostream& out, std::ostream& err,
                      const ThreadSpawner& spawn, Clock& clock);

}  // namespace norax_runner::detail
