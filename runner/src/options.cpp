// Command-line and environment parsing of the runner.
#include "options.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <thread>
#include <utility>

namespace norax_runner::detail {
namespace {

/// Text whose size is fixed when the program is compiled.
template <std::size_t SIZE>
struct FixedText {
  // The array holds exactly the text's characters with no terminating zero, so it must be read
  // through `view()`, which carries the length. The `{}` gives every element a value before
  // `fixed_text` copies over it.
  std::array<char, SIZE> chars{};

  // The view points into this object, so the object must outlive it. The constants below live as
  // long as the program, which is why the option table can keep views of them.
  [[nodiscard]] constexpr std::string_view view() const noexcept { return {chars.data(), SIZE}; }
};

/// The size of the text a `Build` returns.
template <class Build>
consteval std::size_t built_size() {
  // `Build{}` creates the lambda anew from its type, which works only without captures. The
  // string's memory must be released before compile-time evaluation ends, so only its size is
  // handed out.
  const std::string built = Build{}();
  return built.size();
}

/// What `build` returns, kept as a constant; `build` is a lambda without captures.
template <class Build>
consteval auto fixed_text(Build build) {
  // The size has to be a template argument, so the lambda runs twice: once in `built_size` to
  // measure the text and once here to fill it. Both runs must give the same text.
  FixedText<built_size<Build>()> text;
  const std::string built = build();
  std::ranges::copy(built, text.chars.begin());
  return text;
}

/// The texts of `rows` joined by `separator`, the last two by `last_separator`.
template <class Rows, class Text>
constexpr std::string join(const Rows& rows, Text text, std::string_view separator,
                           std::string_view last_separator) {
  std::string joined;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // No separator comes before the first text. The four formats with ", " and " or " give
    // "pretty, terse, json or junit"; with just two rows, only `last_separator` appears.
    if (i > 0) joined += i + 1 == rows.size() ? last_separator : separator;
    joined += text(rows[i]);
  }
  return joined;
}

constexpr std::string decimal(std::uint64_t value) {
  std::string digits;
  // The body runs at least once, so 0 gives "0" instead of an empty text.
  do {
    // Digits come out lowest first, so each goes in front of the earlier ones: 5000 grows as "0",
    // "00", "000", "5000".
    digits.insert(digits.begin(), static_cast<char>('0' + value % 10));
    value /= 10;
  } while (value != 0);
  return digits;
}

constexpr std::string_view format_name(const ReportFormat& format) {
  return format.name;
}

// `find_format` returns the first row whose name matches, so a repeated name would make the later
// row impossible to select.
static_assert(
    [] {
      for (std::size_t i = 0; i < REPORT_FORMATS.size(); ++i) {
        if (REPORT_FORMATS[i].name.empty()) return false;
        // Comparing with earlier rows only covers each pair once and never compares a row with
        // itself.
        for (std::size_t j = 0; j < i; ++j) {
          if (REPORT_FORMATS[j].name == REPORT_FORMATS[i].name) return false;
        }
      }
      return true;
    }(),
    "every format has a name of its own");

/// One `--color` choice; `note` follows its name in the help.
struct ColorSpec {
  std::string_view name;
  ColorChoice choice;
  // A note brings its own leading space, so it can be appended directly to the name and an empty
  // one leaves no gap.
  std::string_view note;
};

// One table serves the parser, the help and the error text, so a choice added here shows up in all
// three, in this order.
constexpr std::array COLOR_SPECS{
    ColorSpec{"auto", ColorChoice::Auto, " (on a terminal)"},
    ColorSpec{"always", ColorChoice::Always, ""},
    ColorSpec{"never", ColorChoice::Never, ""},
};

constexpr std::string_view color_name(const ColorSpec& spec) {
  return spec.name;
}

// The forms of the two name lists: the help's value, its prose, and the error's list.
constexpr auto FORMAT_VALUES = fixed_text([] { return join(REPORT_FORMATS, format_name, "|", "|"); });
// Reads "pretty, terse, json or junit" in the error for an unknown `--format` value.
constexpr auto FORMAT_CHOICES = fixed_text([] { return join(REPORT_FORMATS, format_name, ", ", " or "); });
constexpr auto FORMAT_HELP =
    fixed_text([] { return "Report format (default: " + std::string(DEFAULT_FORMAT.name) + ")"; });
// The name comes from the row with the quiet role, so the help follows if that role moves to
// another format.
constexpr auto QUIET_HELP = fixed_text([] { return "Same as --format " + std::string(QUIET_FORMAT.name); });
constexpr auto COLOR_VALUES = fixed_text([] { return join(COLOR_SPECS, color_name, "|", "|"); });
// The last separator has a comma here, unlike in the format list: "auto, always, or never".
constexpr auto COLOR_CHOICES = fixed_text([] { return join(COLOR_SPECS, color_name, ", ", ", or "); });
constexpr auto COLOR_HELP = fixed_text([] {
  // Adds the note to each name, giving "auto (on a terminal), always or never".
  const auto described = [](const ColorSpec& spec) {
    return std::string(spec.name) + std::string(spec.note);
  };
  return "Colour the report: " + join(COLOR_SPECS, described, ", ", " or ");
});

/// The options, in the order of the table below; a misspelt key does not compile.
enum class OptionKey : std::uint8_t {
  // A key's number is the index of its row in `OPTION_SPECS` and of its slot in `given`. Adding,
  // removing or moving a key means doing the same to its row.
  IncludeIgnored,
  Ignored,
  Exact,
  Skip,
  List,
  TestThreads,
  // This and `NoCapture` are separate options with one effect, so giving both spellings does not
  // count as giving an option twice.
  Nocapture,
  NoCapture,
  ShowOutput,
  Format,
  Logfile,
  Quiet,
  Color,
  FailFast,
  Shuffle,
  ShuffleSeed,
  ReportTime,
  EnsureTime,
  Help,
  Unstable,
};

/// One option: how it is spelt, what value it takes and its help text. The
/// parser and the usage text both read this table.
struct OptionSpec {
  OptionKey key;
  std::string_view long_name;   // empty for a letter alone
  char short_name;              // 0 when there is no letter
  // This also decides how the option is parsed: a name here makes it consume a value, so it is
  // more than help text.
  std::string_view value_name;  // empty when the option takes no value
  // When false, a second occurrence is an error. When true, the values collect in command-line
  // order.
  bool repeatable;
  std::string_view help;

  [[nodiscard]] constexpr bool takes_value() const noexcept { return !value_name.empty(); }
};

// The help lists the options in this order, which must also be the order of `OptionKey`.
constexpr std::array OPTION_SPECS{
    OptionSpec{OptionKey::IncludeIgnored, "include-ignored", 0, "", false,
               "Run ignored and not ignored checks"},
    OptionSpec{OptionKey::Ignored, "ignored", 0, "", false, "Run only ignored checks"},
    OptionSpec{OptionKey::Exact, "exact", 0, "", false,
               "Select by exact name instead of by substring (FILTERS and --skip)"},
    OptionSpec{OptionKey::Skip, "skip", 0, "FILTER", true,
               "Skip checks whose names contain FILTER (may be given more than once)"},
    OptionSpec{OptionKey::List, "list", 0, "", false, "List the selected checks instead of running them"},
    OptionSpec{OptionKey::TestThreads, "test-threads", 0, "N", false,
               "Run at most N checks at once (default: the number of processors)"},
    OptionSpec{OptionKey::Nocapture, "nocapture", 0, "", false,
               "Let checks write straight to the terminal instead of capturing it"},
    OptionSpec{OptionKey::NoCapture, "no-capture", 0, "", false, "Same as --nocapture"},
    OptionSpec{OptionKey::ShowOutput, "show-output", 0, "", false,
               "Show the captured output of passed checks too"},
    OptionSpec{OptionKey::Format, "format", 0, FORMAT_VALUES.view(), false, FORMAT_HELP.view()},
    OptionSpec{OptionKey::Logfile, "logfile", 0, "PATH", false,
               "Write the report to PATH instead of standard output"},
    OptionSpec{OptionKey::Quiet, "quiet", 'q', "", false, QUIET_HELP.view()},
    OptionSpec{OptionKey::Color, "color", 0, COLOR_VALUES.view(), false, COLOR_HELP.view()},
    OptionSpec{OptionKey::FailFast, "fail-fast", 0, "", false,
               "Start no further check after the first failure"},
    OptionSpec{OptionKey::Shuffle, "shuffle", 0, "", false, "Run the checks in a random order"},
    OptionSpec{OptionKey::ShuffleSeed, "shuffle-seed", 0, "N", false,
               "Run the checks in the random order that seed N gives"},
    OptionSpec{OptionKey::ReportTime, "report-time", 0, "", false, "Show how long each check took"},
    OptionSpec{OptionKey::EnsureTime, "ensure-time", 0, "", false,
               "Fail a check that runs for its critical time or longer"},
    OptionSpec{OptionKey::Help, "help", 'h', "", false, "Show this help"},
    OptionSpec{OptionKey::Unstable, "", 'Z', "VALUE", true,
               "Accepted and ignored: every format is always available"},
};

constexpr std::size_t index_of(OptionKey key) noexcept {
  return std::to_underlying(key);
}

// `parse_options` indexes its list of occurrences by key. A row out of place would break the match
// between keys and rows, and two rows with one key would share their occurrences.
static_assert(
    [] {
      for (std::size_t i = 0; i < OPTION_SPECS.size(); ++i) {
        if (index_of(OPTION_SPECS[i].key) != i) return false;
      }
      return true;
    }(),
    "each option's row sits at its key's index");

/// The name an option goes by in messages: its long name, else its letter.
constexpr std::string_view name_of(const OptionSpec& spec) noexcept {
  // For an option with only a letter, the view points at `short_name` inside `spec` itself, so
  // `spec` must outlive the result. Rows of the static table do.
  return spec.long_name.empty() ? std::string_view(&spec.short_name, 1) : spec.long_name;
}

const OptionSpec* find_short(char letter) {
  for (const auto& spec : OPTION_SPECS) {
    // Rows without a letter hold 0, so without the first test a zero character in an argument
    // would match the first such row.
    if (spec.short_name != 0 && spec.short_name == letter) return &spec;
  }
  return nullptr;
}

/// The option a `--NAME` spelling names; a one-letter name is the letter's option.
const OptionSpec* find_long(std::string_view name) {
  // This makes `--q` the same as `-q`, and `--Z` the same as `-Z`.
  if (name.size() == 1) return find_short(name.front());
  for (const auto& spec : OPTION_SPECS) {
    // An argument such as `--=x` has an empty name. The first test keeps it from matching the row
    // that has no long name.
    if (!spec.long_name.empty() && spec.long_name == name) return &spec;
  }
  return nullptr;
}

/// The bytes of the character that starts `text`, for naming an unknown letter.
std::string_view first_character(std::string_view text) {
  // `text` must not be empty. The cast matters where `char` is signed: bytes from 0x80 up would be
  // negative and fail the comparisons below.
  const auto lead = static_cast<unsigned char>(text.front());
  std::size_t length = 1;
  // The lead byte of a UTF-8 character tells its length. For 0xC3 0xA9 the result is both bytes,
  // so the message does not show half a character. Any other byte counts as one.
  if (lead >= 0xF0) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  // `substr` stops at the end of the text, so a character cut short yields just the bytes that are
  // there.
  return text.substr(0, length);
}

/// Parses an unsigned decimal number, which may carry a leading `+`; the error
/// says why it is not one.
template <class T>
std::expected<T, std::string> parse_unsigned(std::string_view text) {
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  // Only one sign is removed, so "++5" fails on the second plus. A lone "+" is reported as an
  // invalid digit, not as an empty string.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::unexpected("invalid digit found in string");
  T value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
    const auto digit = static_cast<T>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. For 32 bits the
    // maximum is 4294967295: with `value` 429496729, digit 5 gives the limit 429496729 and passes,
    // while digit 6 gives 429496728 and is refused.
    if (value > (std::numeric_limits<T>::max() - digit) / 10) {
      return std::unexpected("number too large to fit in target type");
    }
    value = static_cast<T>(value * 10 + digit);
  }
  return value;
}

bool setting_on(const std::optional<std::string>& value) {
  // Only the exact text "0" counts as off; "00" or "false" turn the setting on.
  return value.has_value() && *value != "0";
}

std::expected<TimeLimits, std::string> parse_time_limits(std::string_view text) {
  // Every malformed form gets this one message, so the detailed errors of `parse_unsigned` are
  // dropped here.
  const auto bad = [&] {
    return std::unexpected(std::string(TIME_LIMITS_VARIABLE) +
                           " expected to have 2 numbers separated by comma, but got " + std::string(text));
  };
  // Splits at the first comma. "1,2,3" leaves "2,3" as the second number, which then fails on its
  // comma; spaces around the numbers fail too.
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return bad();
  const auto warn = parse_unsigned<std::uint32_t>(text.substr(0, comma));
  const auto critical = parse_unsigned<std::uint32_t>(text.substr(comma + 1));
  if (!warn || !critical) return bad();
  // Equal times are accepted.
  if (*warn > *critical) return std::unexpected("warn time should be less or equal to the critical time");
  return TimeLimits{std::chrono::milliseconds{*warn}, std::chrono::milliseconds{*critical}};
}

/// One environment setting as the help shows it.
struct SettingHelp {
  std::string_view variable;
  std::string_view value;  // an example value
  std::string_view help;
};

constexpr auto TIME_LIMITS_HELP = fixed_text([] {
  // Reads the defaults from `TimeLimits` itself, so the help cannot drift from them. They show as
  // "1000,5000".
  const TimeLimits defaults;
  return "warn and critical time in milliseconds (default: " +
         decimal(static_cast<std::uint64_t>(defaults.warn.count())) + "," +
         decimal(static_cast<std::uint64_t>(defaults.critical.count())) + ")";
});

constexpr std::array SETTING_HELPS{
    SettingHelp{TEST_THREADS_VARIABLE, "N", "at most N checks at once"},
    SettingHelp{NOCAPTURE_VARIABLE, "1", "any value but 0 turns capture off"},
    SettingHelp{SHUFFLE_VARIABLE, "1", "any value but 0 shuffles the run order"},
    SettingHelp{SHUFFLE_SEED_VARIABLE, "N", "the seed of the shuffled order"},
    SettingHelp{TIME_LIMITS_VARIABLE, "W,C", TIME_LIMITS_HELP.view()},
};

}  // namespace

// Works in two passes. The first only sorts arguments into options and filters, and reports
// spelling errors in command-line order. The second interprets the values and the environment, and
// reports errors in the order of the code below, whatever order the user typed.
std::expected<Options, std::string> parse_options(std::span<const std::string_view> args,
                                                  const Environment& environment) {
  // Collect every occurrence first, so that the checks below see the whole command line.
  std::array<std::vector<std::string>, OPTION_SPECS.size()> given;
  std::vector<std::string> free;
  bool options_ended = false;
  // Declared outside the loop because `take` moves it forward when an option uses up the next
  // argument.
  std::size_t i = 0;
  // Records one occurrence of `spec`, with the value attached to its spelling
  // or else the next argument when it takes one; the error says what is wrong.
  const auto take = [&](const OptionSpec& spec,
                        std::optional<std::string_view> attached) -> std::optional<std::string> {
    std::string value;
    if (spec.takes_value()) {
      // An attached value wins even when it is empty, so `--skip=` does not reach for the next
      // argument.
      if (attached) {
        value = std::string(*attached);
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like: `--skip --list` skips names
        // containing "--list" and does not request a listing. Advancing `i` keeps the main loop
        // from reading it again.
        value = std::string(args[++i]);
      } else {
        return "Argument to option '" + std::string(name_of(spec)) + "' missing";
      }
    } else if (attached) {
      return "Option '" + std::string(name_of(spec)) + "' does not take an argument";
    }
    auto& values = given[index_of(spec.key)];
    if (!values.empty() && !spec.repeatable) {
      return "Option '" + std::string(name_of(spec)) + "' given more than once";
    }
    // A flag records an empty string, so a slot that is not empty means the option was given.
    values.push_back(std::move(value));
    return std::nullopt;
  };
  for (; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // A lone "-" and an empty argument are filters, and so is everything after "--", even if it
    // starts with a dash.
    if (options_ended || arg == "-" || !arg.starts_with('-')) {
      free.emplace_back(arg);
      continue;
    }
    // Must come before the test for long options, which would look up an empty name and reject it.
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg.starts_with("--")) {
      std::string_view name = arg.substr(2);
      std::optional<std::string_view> attached;
      // Splits at the first equals sign, so `--skip=a=b` has the value "a=b". The value is cut out
      // before `name` is shortened, because it is taken from the full text.
      if (const auto equals = name.find('='); equals != std::string_view::npos) {
        attached = name.substr(equals + 1);
        name = name.substr(0, equals);
      }
      const OptionSpec* spec = find_long(name);
      if (spec == nullptr) return std::unexpected("Unrecognized option: '" + std::string(name) + "'");
      if (auto error = take(*spec, attached)) return std::unexpected(std::move(*error));
      continue;
    }
    // Letters group (`-qh`); a letter that takes a value takes the rest of the
    // group as it (`-Zvalue`), or else the next argument.
    for (std::size_t at = 1; at < arg.size(); ++at) {
      const OptionSpec* spec = find_short(arg[at]);
      if (spec == nullptr) {
        return std::unexpected("Unrecognized option: '" + std::string(first_character(arg.substr(at))) + "'");
      }
      std::optional<std::string_view> attached;
      // The rest is attached only for a letter that takes a value; otherwise `take` would reject
      // `-qh` as a flag with an argument. In `-qZfoo`, `q` is a flag and `Z` gets "foo".
      if (spec->takes_value() && at + 1 < arg.size()) attached = arg.substr(at + 1);
      if (auto error = take(*spec, attached)) return std::unexpected(std::move(*error));
      // The rest of the group, or the next argument, was the value, so no letters remain to read.
      if (spec->takes_value()) break;
    }
  }

  const auto present = [&](OptionKey key) { return !given[index_of(key)].empty(); };
  const auto value_of = [&](OptionKey key) -> std::optional<std::string> {
    const auto& values = given[index_of(key)];
    if (values.empty()) return std::nullopt;
    // For an option that is not repeatable this is its only value. `--skip` is read from `given`
    // directly, since it may hold several.
    return values.front();
  };

  Options options;
  options.help = present(OptionKey::Help);
  // Help skips every check below, so `--help --format x` still shows it. An unknown option was
  // already refused in the first pass.
  if (options.help) return options;

  options.filters = std::move(free);
  options.skip = given[index_of(OptionKey::Skip)];
  options.exact = present(OptionKey::Exact);
  options.list = present(OptionKey::List);
  // The settings that only a run uses are left alone by a listing.
  const bool runs = !options.list;

  if (present(OptionKey::IncludeIgnored) && present(OptionKey::Ignored)) {
    return std::unexpected("the options --include-ignored and --ignored are mutually exclusive");
  }
  if (present(OptionKey::IncludeIgnored)) options.run_ignored = RunIgnored::Yes;
  if (present(OptionKey::Ignored)) options.run_ignored = RunIgnored::Only;

  // A count on the command line is checked even for a listing, and hides the environment's value,
  // even a malformed one.
  if (const auto threads = value_of(OptionKey::TestThreads)) {
    const auto parsed = parse_unsigned<std::size_t>(*threads);
    if (!parsed)
      return std::unexpected("argument for --test-threads must be a number > 0 (error: " + parsed.error() +
                             ")");
    if (*parsed == 0) return std::unexpected("argument for --test-threads must not be 0");
    options.test_threads = *parsed;
  } else if (runs && environment.test_threads) {
    const auto parsed = parse_unsigned<std::size_t>(*environment.test_threads);
    if (!parsed || *parsed == 0) {
      return std::unexpected(std::string(TEST_THREADS_VARIABLE) + " is `" + *environment.test_threads +
                             "`, should be a positive integer.");
    }
    options.test_threads = *parsed;
  } else {
    // `hardware_concurrency` may return 0 when the number is unknown, while `test_threads` must be
    // at least 1. A listing without the option also ends here, without reading the environment's
    // value.
    options.test_threads = std::max(1U, std::thread::hardware_concurrency());
  }

  // Any one of the three turns capture off, and none can turn it back on: a variable set to "0"
  // does not cancel `--nocapture`.
  options.capture =
      !(present(OptionKey::Nocapture) || present(OptionKey::NoCapture) || setting_on(environment.nocapture));
  options.show_output = present(OptionKey::ShowOutput);

  // `--format` wins over `--quiet` in either order, without an error: `-q --format json` gives
  // json.
  if (const auto name = value_of(OptionKey::Format)) {
    options.format = find_format(*name);
    // A null pointer does not leave this function: this return discards `options`, so the format
    // in a returned value is never null.
    if (options.format == nullptr) {
      return std::unexpected("argument for --format must be " + std::string(FORMAT_CHOICES.view()) +
                             " (was " + *name + ")");
    }
  } else if (present(OptionKey::Quiet)) {
    options.format = &QUIET_FORMAT;
  }

  options.logfile = value_of(OptionKey::Logfile);
  if (options.logfile && options.logfile->empty())
    return std::unexpected("argument for --logfile must not be empty");

  if (const auto name = value_of(OptionKey::Color)) {
    // The comparison is exact, so "Always" is refused.
    const auto found = std::ranges::find(COLOR_SPECS, *name, &ColorSpec::name);
    if (found == COLOR_SPECS.end()) {
      return std::unexpected("argument for --color must be " + std::string(COLOR_CHOICES.view()) + " (was " +
                             *name + ")");
    }
    options.color = found->choice;
  }

  options.fail_fast = present(OptionKey::FailFast);

  // `--shuffle-seed` turns shuffling on by itself, because a set `shuffle_seed` is what marks a
  // shuffled run. The seed variable alone does not; it is read only once shuffling was asked for.
  if (const auto seed = value_of(OptionKey::ShuffleSeed)) {
    const auto parsed = parse_unsigned<std::uint64_t>(*seed);
    if (!parsed)
      return std::unexpected("argument for --shuffle-seed must be a number (error: " + parsed.error() + ")");
    options.shuffle_seed = *parsed;
  } else if (present(OptionKey::Shuffle) || setting_on(environment.shuffle)) {
    if (runs && environment.shuffle_seed) {
      const auto parsed = parse_unsigned<std::uint64_t>(*environment.shuffle_seed);
      if (!parsed) {
        return std::unexpected(std::string(SHUFFLE_SEED_VARIABLE) + " is `" + *environment.shuffle_seed +
                               "`, should be a number.");
      }
      options.shuffle_seed = *parsed;
    } else {
      // With no seed given, the current time in nanoseconds serves as one, so the order differs
      // from run to run.
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      options.shuffle_seed =
          static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    }
  }

  options.ensure_time = present(OptionKey::EnsureTime);
  // `--ensure-time` implies `--report-time`, so `ensure_time` has to be set first.
  options.report_time = present(OptionKey::ReportTime) || options.ensure_time;
  // The limits are parsed only when a run reports times; otherwise a malformed variable causes no
  // error and the defaults stay.
  if (runs && options.report_time && environment.time_limits) {
    auto limits = parse_time_limits(*environment.time_limits);
    if (!limits) return std::unexpected(std::move(limits.error()));
    options.time_limits = *limits;
  }
  return options;
}

std::string usage(std::string_view program) {
  // An option's spelling fills a column this wide; a longer one has its help on the next line.
  constexpr std::size_t HELP_COLUMN = 28;
  // A setting's name and example value fill a column this wide after the indent.
  constexpr std::size_t SETTING_COLUMN = 30;
  std::string text =
      "Usage: " + std::string(program) + (program.empty() ? "" : " ") + "[OPTIONS] [FILTERS...]\n";
  // The raw string begins with a line break, which leaves a blank line below the usage line.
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
      // As wide as "-q, ", so the long names line up whether or not an option has a letter.
      line += "    ";
    }
    if (!spec.long_name.empty()) line += "--" + std::string(spec.long_name);
    if (spec.takes_value()) line += " " + std::string(spec.value_name);
    // Keeps at least two spaces before the help. `--include-ignored` makes a line of 25 characters
    // and fits, since 27 is within 28; `--format` with its choices makes 40, so its help moves to
    // the next line.
    if (line.size() + 2 > HELP_COLUMN) {
      line += '\n';
      line.append(HELP_COLUMN, ' ');
    } else {
      // The line has at most 26 characters here, so this only pads and cannot cut the spelling
      // short.
      line.resize(HELP_COLUMN, ' ');
    }
    text += line + std::string(spec.help) + '\n';
  }
  text += "\nEnvironment settings, used when the matching option is absent:\n";
  for (const SettingHelp& setting : SETTING_HELPS) {
    std::string spelling = std::string(setting.variable) + "=" + std::string(setting.value);
    // Taking the larger width keeps `resize` from cutting a long spelling; one of 30 characters or
    // more keeps a single space before its help.
    spelling.resize(std::max(spelling.size() + 1, SETTING_COLUMN), ' ');
    text += "    " + spelling + std::string(setting.help) + '\n';
  }
  text +=
      "\nExit status: 0 when every selected check passed or the checks were only listed; 101 otherwise.\n";
  return text;
}

}  // namespace norax_runner::detail
