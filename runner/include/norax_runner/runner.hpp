// A small unit-test runner: a static table of named checks, selected by name,
// run one thread per check with captured output, reported as text, JSON or JUnit.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace norax_runner {

/// What kind of check an entry is; reported in listings, never changes how it runs.
enum class TestKind : std::uint8_t { Unit, Integration, Doc, Unknown };

/// One registered check. A literal type, so that a registry is a constexpr table.
///
/// Positions are 1-based; `end_col` is the column just past the last character
/// of the check's name, so `end_col - start_col` is the name's length.
struct TestEntry {
  std::string_view name{};
  bool ignored = false;
  std::string_view ignore_message{};
  std::string_view source_file{};
  std::uint32_t start_line = 0;
  std::uint32_t start_col = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_col = 0;
  /// The check passes by failing, and fails by returning normally.
  bool expected_to_fail = false;
  TestKind kind = TestKind::Unit;
  void (*function)() = nullptr;
};

/// True when the entries' names are strictly increasing: sorted, no name twice.
constexpr bool sorted_and_unique(std::span<const TestEntry> entries) noexcept {
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (!(entries[i - 1].name < entries[i].name)) return false;
  }
  return true;
}

/// The names of the environment variables the runner reads, one per field of
/// `Environment`.
inline constexpr char TEST_THREADS_VARIABLE[] = "NORAX_TEST_THREADS";
inline constexpr char NOCAPTURE_VARIABLE[] = "NORAX_TEST_NOCAPTURE";
inline constexpr char SHUFFLE_VARIABLE[] = "NORAX_TEST_SHUFFLE";
inline constexpr char SHUFFLE_SEED_VARIABLE[] = "NORAX_TEST_SHUFFLE_SEED";
inline constexpr char TIME_LIMITS_VARIABLE[] = "NORAX_TEST_TIME_LIMITS";

/// The runner's environment settings, and whether standard output is a
/// terminal. Each setting is consulted only when its command-line option is
/// absent and the run uses it: the thread count when checks run, the seed when
/// they run shuffled, the time limits when times are reported. A value that
/// nothing uses is never checked.
struct Environment {
  std::optional<std::string> test_threads;  // TEST_THREADS_VARIABLE: a positive integer
  std::optional<std::string> nocapture;     // NOCAPTURE_VARIABLE: any value but "0" turns capture off
  std::optional<std::string> shuffle;       // SHUFFLE_VARIABLE: any value but "0" turns shuffling on
  std::optional<std::string> shuffle_seed;  // SHUFFLE_SEED_VARIABLE: an unsigned 64-bit number
  std::optional<std::string> time_limits;   // TIME_LIMITS_VARIABLE: "WARN_MS,CRITICAL_MS"
  bool output_is_terminal = false;          // decides `--color auto`

  /// Reads the settings from the process environment and standard output.
  static Environment from_process();
};

/// Starts `work` on a new thread named `name`, or says why it could not. The
/// runner treats `std::errc::resource_unavailable_try_again` as "no thread now"
/// and runs the check on its own thread instead; any other error ends the run.
/// A thrown `std::system_error` counts as its error code, and any other
/// exception as a failure to start that ends the run with its message.
using ThreadSpawner = std::function<std::expected<std::thread, std::error_code>(std::string_view name,
                                                                                std::function<void()> work)>;

/// Starts a `std::thread` named after the check (cut to the system's limit).
std::expected<std::thread, std::error_code> spawn_named_thread(std::string_view name,
                                                               std::function<void()> work);

/// Parses `args` (`args[0]` is the program name), runs or lists the selected
/// checks and writes the report to `out` (or the `--logfile`); usage and errors
/// go to `err`. Returns the exit status: 0 when every selected check passed or
/// the checks were only listed (or help was asked for), 101 otherwise.
///
/// While it runs, and unless capture is off, `std::cout`, `std::cerr` and
/// `std::clog` route each check thread's writes into that check's output.
/// Runs within one process are serialised.
int run(std::span<const TestEntry> entries, std::span<const std::string_view> args,
        const Environment& environment, std::ostream& out, std::ostream& err,
        const ThreadSpawner& spawn = spawn_named_thread);

/// The process entry for a static table: runs with the process's arguments and
/// environment, writing to standard output and error, and exits with the status.
[[noreturn]] void test_main_static(std::span<const TestEntry> entries, int argc, char** argv);

}  // namespace norax_runner
