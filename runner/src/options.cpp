// Command-line and environment parsing of the runner.
#include "options.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <map>
#include <thread>

namespace norax_runner::detail {
namespace {

/// One option: how it is spelt, what value it takes and its help text. The
/// parser and the usage text both read this table.
struct OptionSpec {
  std::string_view long_name;   // empty for a letter alone
  char short_name;              // 0 when there is no letter
  std::string_view value_name;  // empty when the option takes no value
  // When false, a second occurrence on the command line is an error; when true, the values pile up
  // in the order given.
  bool repeatable;
  std::string_view help;

  [[nodiscard]] constexpr bool takes_value() const noexcept { return !value_name.empty(); }
};

// The usage text lists options in this order. parse_options asks for them by literal name, so a
// name changed here must be changed there too, or the option would be accepted and then have no
// effect.
constexpr std::array OPTION_SPECS{
    OptionSpec{"include-ignored", 0, "", false, "Run ignored and not ignored checks"},
    OptionSpec{"ignored", 0, "", false, "Run only ignored checks"},
    OptionSpec{"exact", 0, "", false, "Select by exact name instead of by substring (FILTERS and --skip)"},
    OptionSpec{"skip", 0, "FILTER", true,
               "Skip checks whose names contain FILTER (may be given more than once)"},
    OptionSpec{"list", 0, "", false, "List the selected checks instead of running them"},
    OptionSpec{"test-threads", 0, "N", false,
               "Run at most N checks at once (default: the number of processors)"},
    OptionSpec{"nocapture", 0, "", false,
               "Let checks write straight to the terminal instead of capturing it"},
    OptionSpec{"no-capture", 0, "", false, "Same as --nocapture"},
    OptionSpec{"show-output", 0, "", false, "Show the captured output of passed checks too"},
    OptionSpec{"format", 0, "pretty|terse|json|junit", false, "Report format (default: pretty)"},
    OptionSpec{"logfile", 0, "PATH", false, "Write the report to PATH instead of standard output"},
    OptionSpec{"quiet", 'q', "", false, "Same as --format terse"},
    OptionSpec{"color", 0, "auto|always|never", false,
               "Colour the report: auto (on a terminal), always or never"},
    OptionSpec{"fail-fast", 0, "", false, "Start no further check after the first failure"},
    OptionSpec{"shuffle", 0, "", false, "Run the checks in a random order"},
    OptionSpec{"shuffle-seed", 0, "N", false, "Run the checks in the random order that seed N gives"},
    OptionSpec{"report-time", 0, "", false, "Show how long each check took"},
    OptionSpec{"ensure-time", 0, "", false, "Fail a check that runs for its critical time or longer"},
    OptionSpec{"help", 'h', "", false, "Show this help"},
    OptionSpec{"", 'Z', "VALUE", true, "Accepted and ignored: every format is always available"},
};

/// The name an option goes by in messages and in the parsed options: its long
/// name, else its letter.
constexpr std::string_view name_of(const OptionSpec& spec) noexcept {
  // The one-letter view points into the spec itself, so the result must not outlive it. Entries of
  // OPTION_SPECS have static storage, which is what lets parse_options use these views as map
  // keys.
  return spec.long_name.empty() ? std::string_view(&spec.short_name, 1) : spec.long_name;
}

const OptionSpec* find_long(std::string_view name) {
  for (const auto& spec : OPTION_SPECS) {
    // The emptiness test matters for an argument such as `--=x`, whose name is empty and would
    // otherwise match the entry that has only a letter.
    if (!spec.long_name.empty() && spec.long_name == name) return &spec;
  }
  return nullptr;
}

const OptionSpec* find_short(char name) {
  for (const auto& spec : OPTION_SPECS) {
    if (spec.short_name != 0 && spec.short_name == name) return &spec;
  }
  return nullptr;
}

/// Parses an unsigned decimal number; the error says why it is not one.
template <class T>
std::expected<T, std::string> parse_unsigned(std::string_view text) {
  // Signs and spaces are rejected as invalid digits, while leading zeros are accepted, so `007`
  // gives 7.
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  T value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
    const auto digit = static_cast<T>(c - '0');
    // Testing before multiplying keeps the arithmetic from wrapping. For a 32-bit type with value
    // 429496729, digit 5 gives the limit (4294967295 - 5) / 10 = 429496729 and passes, while digit
    // 6 gives 429496728 and is refused.
    if (value > (std::numeric_limits<T>::max() - digit) / 10) {
      return std::unexpected("number too large to fit in target type");
    }
    value = static_cast<T>(value * 10 + digit);
  }
  return value;
}

bool setting_on(const std::optional<std::string>& value) {
  // Only the exact text `0` means off: an empty value, `00` and `false` all count as on.
  return value.has_value() && *value != "0";
}

std::expected<TimeLimits, std::string> parse_time_limits(std::string_view text) {
  const auto bad = [&] {
    return std::unexpected("NORAX_TEST_TIME_LIMITS expected to have 2 numbers separated by comma, but got " +
                           std::string(text));
  };
  // Only the first comma splits the text, so `1,2,3` leaves `2,3` as the second number, which then
  // fails to parse.
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return bad();
  const auto warn = parse_unsigned<std::uint32_t>(text.substr(0, comma));
  const auto critical = parse_unsigned<std::uint32_t>(text.substr(comma + 1));
  // Either number failing gives the same message with the whole setting quoted; the parser's own
  // reason is dropped.
  if (!warn || !critical) return bad();
  // Equal times are allowed, so `500,500` is accepted and `600,500` is not.
  if (*warn > *critical) return std::unexpected("warn time should be less or equal to the critical time");
  return TimeLimits{std::chrono::milliseconds{*warn}, std::chrono::milliseconds{*critical}};
}

}  // namespace

std::expected<Options, std::string> parse_options(std::span<const std::string_view> args,
                                                  const Environment& environment) {
  // Collect every occurrence first, so that the checks below see the whole command line.
  std::map<std::string_view, std::vector<std::string>> given;
  std::vector<std::string> free;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // A lone `-` and an empty argument count as filters, as does everything after `--`. Whatever
    // passes this test starts with a dash and has at least two characters, which the read of
    // arg[1] below relies on.
    if (options_ended || arg == "-" || !arg.starts_with('-')) {
      free.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    const OptionSpec* spec = nullptr;
    std::string_view shown;
    std::optional<std::string_view> inline_value;
    if (arg.starts_with("--")) {
      std::string_view name = arg.substr(2);
      // The split is at the first equals sign, so `--skip=a=b` carries the value `a=b`.
      // `--logfile=` gives an empty value, which is distinct from no value and does not consume
      // the next argument.
      if (const auto equals = name.find('='); equals != std::string_view::npos) {
        inline_value = name.substr(equals + 1);
        name = name.substr(0, equals);
      }
      spec = find_long(name);
      shown = name;
    } else {
      shown = arg.substr(1);
      spec = find_short(arg[1]);
      // A letter that takes a value may carry it attached (`-Zvalue`); others stand alone.
      if (spec != nullptr && arg.size() > 2) {
        if (spec->takes_value()) {
          inline_value = arg.substr(2);
        } else {
          // Letters cannot be bundled: `-qh` is reported as the unrecognized option `qh` rather
          // than read as two options.
          spec = nullptr;
        }
      }
    }
    if (spec == nullptr) return std::unexpected("Unrecognized option: '" + std::string(shown) + "'");
    std::string value;
    if (spec->takes_value()) {
      if (inline_value) {
        value = std::string(*inline_value);
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like, so `--skip --list` skips names
        // containing `--list` and does not list. Advancing i keeps the loop from reading the value
        // again as an argument.
        value = std::string(args[++i]);
      } else {
        return std::unexpected("Argument to option '" + std::string(name_of(*spec)) + "' missing");
      }
    } else if (inline_value) {
      return std::unexpected("Option '" + std::string(name_of(*spec)) + "' does not take an argument");
    }
    // Keying by name_of makes `-q` and `--quiet` the same option, so giving both counts as a
    // repeat.
    auto& values = given[name_of(*spec)];
    if (!values.empty() && !spec->repeatable) {
      return std::unexpected("Option '" + std::string(name_of(*spec)) + "' given more than once");
    }
    // Options without a value store an empty string, and that entry is what makes a second
    // occurrence detectable above.
    values.push_back(std::move(value));
  }

  const auto present = [&](std::string_view name) { return given.contains(name); };
  const auto value_of = [&](std::string_view name) -> std::optional<std::string> {
    const auto found = given.find(name);
    if (found == given.end()) return std::nullopt;
    // The first value is the only one for an option that is not repeatable. `skip` is repeatable,
    // so it is read from the map directly to get all its values.
    return found->second.front();
  };

  Options options;
  options.help = present("help");
  // Help wins over the checks that follow, so `--help --color=blue` still succeeds. Errors from
  // the loop above, such as an unknown option, have already ended the call by now.
  if (options.help) return options;

  options.filters = std::move(free);
  if (const auto found = given.find("skip"); found != given.end()) options.skip = found->second;
  options.exact = present("exact");
  options.list = present("list");

  if (present("include-ignored") && present("ignored")) {
    return std::unexpected("the options --include-ignored and --ignored are mutually exclusive");
  }
  if (present("include-ignored")) options.run_ignored = RunIgnored::Yes;
  if (present("ignored")) options.run_ignored = RunIgnored::Only;

  // The environment is looked at only when the option is absent, so a malformed NORAX_TEST_THREADS
  // does no harm next to a valid --test-threads.
  if (const auto threads = value_of("test-threads")) {
    const auto parsed = parse_unsigned<std::size_t>(*threads);
    if (!parsed)
      return std::unexpected("argument for --test-threads must be a number > 0 (error: " + parsed.error() +
                             ")");
    if (*parsed == 0) return std::unexpected("argument for --test-threads must not be 0");
    options.test_threads = *parsed;
  } else if (environment.test_threads) {
    const auto parsed = parse_unsigned<std::size_t>(*environment.test_threads);
    if (!parsed || *parsed == 0) {
      return std::unexpected("NORAX_TEST_THREADS is `" + *environment.test_threads +
                             "`, should be a positive integer.");
    }
    options.test_threads = *parsed;
  } else {
    // hardware_concurrency may return 0 when the number is not known, and the maximum turns that
    // into one thread.
    options.test_threads = std::max(1U, std::thread::hardware_concurrency());
  }

  // Each of the three sources can only turn capture off; with NORAX_TEST_NOCAPTURE set to 1, no
  // option turns it back on.
  options.capture = !(present("nocapture") || present("no-capture") || setting_on(environment.nocapture));
  options.show_output = present("show-output");

  const bool quiet = present("quiet");
  if (const auto format = value_of("format")) {
    if (*format == "pretty") {
      options.format = Format::Pretty;
    } else if (*format == "terse") {
      options.format = Format::Terse;
    } else if (*format == "json") {
      options.format = Format::Json;
    } else if (*format == "junit") {
      options.format = Format::Junit;
    } else {
      return std::unexpected("argument for --format must be pretty, terse, json or junit (was " + *format +
                             ")");
    }
  } else if (quiet) {
    options.format = Format::Terse;
  }

  options.logfile = value_of("logfile");
  if (options.logfile && options.logfile->empty())
    return std::unexpected("argument for --logfile must not be empty");

  if (const auto color = value_of("color")) {
    if (*color == "auto") {
      options.color = ColorChoice::Auto;
    } else if (*color == "always") {
      options.color = ColorChoice::Always;
    } else if (*color == "never") {
      options.color = ColorChoice::Never;
    } else {
      return std::unexpected("argument for --color must be auto, always, or never (was " + *color + ")");
    }
  }

  options.fail_fast = present("fail-fast");

  // This flag is not stored in the options: its one effect is to make sure a seed exists at the
  // end. A seed given without --shuffle is therefore kept as well.
  const bool shuffle = present("shuffle") || setting_on(environment.shuffle);
  if (const auto seed = value_of("shuffle-seed")) {
    const auto parsed = parse_unsigned<std::uint64_t>(*seed);
    if (!parsed)
      return std::unexpected("argument for --shuffle-seed must be a number (error: " + parsed.error() + ")");
    options.shuffle_seed = *parsed;
  } else if (environment.shuffle_seed) {
    const auto parsed = parse_unsigned<std::uint64_t>(*environment.shuffle_seed);
    if (!parsed)
      return std::unexpected("NORAX_TEST_SHUFFLE_SEED is `" + *environment.shuffle_seed +
                             "`, should be a number.");
    options.shuffle_seed = *parsed;
  }
  // The clock supplies a seed only when neither the option nor the environment did. Storing it in
  // the options makes a self-chosen seed look the same to later code as a given one.
  if (shuffle && !options.shuffle_seed) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    options.shuffle_seed =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  }

  options.ensure_time = present("ensure-time");
  // Enforcing the time limits implies reporting the times, so --ensure-time alone sets both.
  options.report_time = present("report-time") || options.ensure_time;
  // The limits are parsed even when no time option was given, so a malformed setting is an error
  // for any command line that gets this far. When the setting is absent, time_limits keeps its
  // initial value.
  if (environment.time_limits) {
    auto limits = parse_time_limits(*environment.time_limits);
    if (!limits) return std::unexpected(std::move(limits.error()));
    options.time_limits = *limits;
  }
  return options;
}

std::string usage(std::string_view program) {
  // An option's spelling fills a column this wide; a longer one has its help on the next line.
  constexpr std::size_t HELP_COLUMN = 28;
  std::string text = "Usage: " + std::string(program) + " [OPTIONS] [FILTERS...]\n";
  text += R"(
Runs every check whose name contains one of the FILTERS (every check when
there are none), each on a thread of its own, and reports the outcomes.

Options:
)";
  for (const OptionSpec& spec : OPTION_SPECS) {
    std::string line = "    ";
    if (spec.short_name != 0) {
      line += '-';
      line += spec.short_name;
      if (!spec.long_name.empty()) line += ", ";
    } else {
      // Four spaces stand in for a letter, a comma and a space, as in `-q, `, so that long names
      // line up.
      line += "    ";
    }
    if (!spec.long_name.empty()) line += "--" + std::string(spec.long_name);
    if (spec.takes_value()) line += " " + std::string(spec.value_name);
    // At least two spaces must separate the spelling from its help. `--test-threads N` with its
    // indent is 24 wide, and 26 fits within 28; `--color auto|always|never` is 33 wide, so its
    // help moves to the next line.
    if (line.size() + 2 > HELP_COLUMN) {
      line += '\n';
      line.append(HELP_COLUMN, ' ');
    } else {
      // The spelling is at most 26 wide here, so the resize only pads and never cuts.
      line.resize(HELP_COLUMN, ' ');
    }
    text += line + std::string(spec.help) + '\n';
  }
  text += R"(
Environment settings, used when the matching option is absent:
    NORAX_TEST_THREADS=N          at most N checks at once
    NORAX_TEST_NOCAPTURE=1        any value but 0 turns capture off
    NORAX_TEST_SHUFFLE=1          any value but 0 shuffles the run order
    NORAX_TEST_SHUFFLE_SEED=N     the seed of the shuffled order
    NORAX_TEST_TIME_LIMITS=W,C    warn and critical time in milliseconds (default: 1000,5000)

Exit status: 0 when every selected check passed or the checks were only listed; 101 otherwise.
)";
  return text;
}

}  // namespace norax_runner::detail
