// The runner's reports: pretty and terse text, JSON lines and JUnit XML.
#include "report.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>

namespace norax_runner::detail {
namespace {

// Turns the events of one run into pretty, terse, JSON or JUnit output on a stream. Text and JSON
// go out as the events arrive, while JUnit writes nothing until run_finish, because its suite
// header carries the totals. Each test_result updates the counters and appends to records_, from
// which the closing text sections and the JUnit document are built. run_start has to come before
// the results, since it sets the total shown in terse progress, and run_finish comes last.
// records_ keeps pointers to the entries, so they must stay alive until run_finish returns.
constexpr std::string_view GREEN = "\x1b[32m";
constexpr std::string_view RED = "\x1b[31m";
constexpr std::string_view YELLOW = "\x1b[33m";
constexpr std::string_view RESET = "\x1b[0m";
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

// Terse reports end a line of result marks after this many.
constexpr std::size_t TERSE_LINE_RESULTS = 87;

// Keeps the fraction, so 1500 milliseconds give 1.5.
double seconds_of(std::chrono::nanoseconds duration) {
  return std::chrono::duration<double>(duration).count();
}

/// `value` in fixed notation with `precision` decimals, or as the shortest
/// fixed form that reads back exactly when `precision` is negative.
std::string fixed(double value, int precision) {
  char buffer[64];
  const auto result =
      precision < 0
          ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
          : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
  // to_chars writes no terminating zero, so result.ptr marks the end of the text. For 1.5 a
  // precision of 3 gives "1.500" and a negative one gives "1.5".
  return std::string(buffer, result.ptr);
}

// Only a count of exactly one stays singular: "0 tests", "1 test", "2 tests".
std::string plural(std::size_t count, std::string_view noun) {
  std::string text = std::to_string(count) + " " + std::string(noun);
  if (count != 1) text += 's';
  return text;
}

/// Length of the valid UTF-8 sequence at the start of `text`, or 0.
std::size_t utf8_sequence_length(std::string_view text) {
  // The cast keeps bytes from 0x80 up from comparing as negative where char is signed. `text` must
  // not be empty, because the lead byte is read without a size check.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // The range allowed for the second byte; some lead bytes narrow it below. Third and fourth bytes
  // take the full 0x80 to 0xBF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // A lower second byte would encode a value under U+0800, which has a shorter form.
    if (lead == 0xE0) low = 0xA0;
    // A higher second byte would encode a surrogate, U+D800 to U+DFFF, which UTF-8 does not allow.
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // A lower second byte would encode a value under U+10000, which fits in three bytes.
    if (lead == 0xF0) low = 0x90;
    // A higher second byte would go past U+10FFFF, the last code point.
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Stray continuation bytes end up here, as do 0xC0, 0xC1 and everything from 0xF5 up.
    return 0;
  }
  // This has to come before the later bytes are read, since a sequence may be cut off at the end
  // of the text.
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

/// True for the characters XML 1.0 allows in a document.
bool xml_allowed(std::string_view sequence) {
  // A single byte is ASCII here, and of the control characters below 0x20 only tab, line feed and
  // carriage return pass.
  if (sequence.size() == 1) {
    const auto c = static_cast<unsigned char>(sequence[0]);
    return c >= 0x20 || c == '\t' || c == '\n' || c == '\r';
  }
  return sequence != "\xEF\xBF\xBE" && sequence != "\xEF\xBF\xBF";  // U+FFFE, U+FFFF
}

/// Valid UTF-8 with every character XML cannot hold replaced by U+FFFD.
std::string xml_characters(std::string_view text) {
  // Repairing the text first means the length below is never 0, which would stop `i` from
  // advancing and loop forever. The string also has to outlive the views taken from it.
  const std::string valid = valid_utf8(text);
  std::string result;
  result.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const std::size_t length = utf8_sequence_length(std::string_view(valid).substr(i));
    const std::string_view sequence = std::string_view(valid).substr(i, length);
    if (xml_allowed(sequence)) {
      result += sequence;
    } else {
      result += REPLACEMENT;
    }
    i += length;
  }
  return result;
}

/// `text` inside CDATA sections; a `]]>` in it is split across two sections.
std::string cdata(std::string_view text) {
  std::string inside = xml_characters(text);
  std::string result = "<![CDATA[";
  std::size_t start = 0;
  // The split falls after "]]", so neither section contains the full terminator: "a]]>b" becomes
  // "<![CDATA[a]]]]><![CDATA[>b]]>", which a parser reads back as "a" + "]]" + ">b".
  for (std::size_t found; (found = inside.find("]]>", start)) != std::string::npos; start = found + 3) {
    result.append(inside, start, found - start);
    result += "]]]]><![CDATA[>";
  }
  result.append(inside, start);
  result += "]]>";
  return result;
}

// Splits at the last "::" into class name and test name: "a::b::c" gives "a::b" and "c". A name
// without a separator takes the suite as its class. The results are views into the arguments and
// must not outlive them.
std::pair<std::string_view, std::string_view> junit_names(std::string_view name, std::string_view suite) {
  const auto separator = name.rfind("::");
  if (separator == std::string_view::npos) return {suite, name};
  return {name.substr(0, separator), name.substr(separator + 2)};
}

}  // namespace

std::string valid_utf8(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8_sequence_length(text.substr(i));
    // Only one byte is skipped, so decoding resumes at the very next one and valid text after a
    // broken sequence survives. The bytes E2 82 41 give two replacement characters and then "A".
    if (length == 0) {
      result += REPLACEMENT;
      ++i;
    } else {
      result += text.substr(i, length);
      i += length;
    }
  }
  return result;
}

std::string json_escape(std::string_view text) {
  constexpr char HEX[] = "0123456789abcdef";
  std::string result;
  // Going byte by byte is enough, because the bytes of a multi-byte sequence are all 0x80 or
  // higher and reach the default case unchanged.
  for (const char c : valid_utf8(text)) {
    switch (c) {
      case '"':
        result += "\\\"";
        break;
      case '\\':
        result += "\\\\";
        break;
      case '\n':
        result += "\\n";
        break;
      case '\t':
        result += "\\t";
        break;
      case '\r':
        result += "\\r";
        break;
      case '\b':
        result += "\\b";
        break;
      case '\f':
        result += "\\f";
        break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
          result += "\\u00";
          result += HEX[byte >> 4];
          result += HEX[byte & 0xF];
        } else {
          result += c;
        }
      }
    }
  }
  return result;
}

// The replacement of characters XML cannot hold comes first; the markup characters and both quotes
// are then escaped, so the result fits an attribute in either quoting style.
std::string xml_escape(std::string_view text) {
  std::string result;
  for (const char c : xml_characters(text)) {
    switch (c) {
      case '&':
        result += "&amp;";
        break;
      case '<':
        result += "&lt;";
        break;
      case '>':
        result += "&gt;";
        break;
      case '"':
        result += "&quot;";
        break;
      case '\'':
        result += "&apos;";
        break;
      // Parsers turn literal line breaks and tabs in attribute values into spaces, so these three
      // are written as character references to survive.
      case '\n':
        result += "&#10;";
        break;
      case '\r':
        result += "&#13;";
        break;
      case '\t':
        result += "&#9;";
        break;
      default:
        result += c;
    }
  }
  return result;
}

// The stream and the options are held by reference and must outlive the reporter; the suite name
// is copied.
Reporter::Reporter(std::ostream& out, const Options& options, std::string_view suite_name, bool color,
                   bool multithreaded)
    : out_(out), options_(options), suite_name_(suite_name), color_(color), multithreaded_(multithreaded) {}

// The reset follows each coloured piece directly, so colour never runs on into the text written
// after it.
void Reporter::colored(std::string_view text, std::string_view color_code) {
  if (color_) {
    out_ << color_code << text << RESET;
  } else {
    out_ << text;
  }
}

void Reporter::run_start(std::size_t count) {
  // Kept for the "done/total" marks that terse rows end with.
  total_ = count;
  switch (options_.format) {
    case Format::Pretty:
    case Format::Terse:
      out_ << "\nrunning " << plural(count, "test");
      if (options_.shuffle_seed) out_ << " (shuffle seed: " << *options_.shuffle_seed << ')';
      out_ << '\n';
      break;
    case Format::Json:
      out_ << R"({ "type": "suite", "event": "started", "test_count": )" << count;
      if (options_.shuffle_seed) out_ << R"(, "shuffle_seed": )" << *options_.shuffle_seed;
      out_ << " }\n";
      break;
    case Format::Junit:
      break;
  }
}

void Reporter::test_start(const TestEntry& entry) {
  switch (options_.format) {
    case Format::Pretty:
      // With one thread the name is shown before the check runs, and test_result completes the
      // line. With several, lines of concurrent checks would mix, so test_result writes the name
      // itself.
      if (!multithreaded_) out_ << "test " << entry.name << " ... ";
      break;
    case Format::Json:
      out_ << R"({ "type": "test", "event": "started", "name": ")" << json_escape(entry.name) << "\" }\n";
      break;
    case Format::Terse:
    case Format::Junit:
      break;
  }
}

void Reporter::long_running(const TestEntry& entry) {
  switch (options_.format) {
    case Format::Pretty:
    case Format::Terse:
      out_ << "test " << entry.name << " has been running for over 60 seconds\n";
      break;
    case Format::Json:
      out_ << R"({ "type": "test", "event": "timeout", "name": ")" << json_escape(entry.name) << "\" }\n";
      break;
    case Format::Junit:
      break;
  }
}

void Reporter::write_time(const Outcome& outcome) {
  // Ignored checks did not run, so they have no time to show.
  if (!options_.report_time || outcome.kind == OutcomeKind::Ignored) return;
  const std::string text = "<" + fixed(seconds_of(outcome.duration), 3) + "s>";
  out_ << ' ';
  // The critical limit is tested first because a time above it normally exceeds the warn limit
  // too. With the default limits 6 s is red, 2 s is yellow and 0.5 s is plain; a time equal to a
  // limit counts as reaching it.
  if (outcome.duration >= options_.time_limits.critical) {
    colored(text, RED);
  } else if (outcome.duration >= options_.time_limits.warn) {
    colored(text, YELLOW);
  } else {
    out_ << text;
  }
}

void Reporter::test_result(const TestEntry& entry, const Outcome& outcome) {
  switch (outcome.kind) {
    case OutcomeKind::Ok:
      ++passed_;
      break;
    case OutcomeKind::Failed:
    // Both kinds share one counter, so exceeding the time limit fails the run just like a failed
    // check.
    case OutcomeKind::TimedFailed:
      ++failed_;
      break;
    case OutcomeKind::Ignored:
      ++ignored_;
      break;
  }
  // Recorded for every format, in order of arrival. The outcome is copied, but the entry is kept
  // only as a pointer.
  records_.push_back({&entry, outcome});

  switch (options_.format) {
    case Format::Pretty: {
      if (multithreaded_) out_ << "test " << entry.name << " ... ";
      switch (outcome.kind) {
        case OutcomeKind::Ok:
          colored("ok", GREEN);
          break;
        case OutcomeKind::Failed:
          colored("FAILED", RED);
          break;
        case OutcomeKind::TimedFailed:
          colored("FAILED (time limit exceeded)", RED);
          break;
        case OutcomeKind::Ignored:
          colored("ignored", YELLOW);
          if (!entry.ignore_message.empty()) out_ << ", " << entry.ignore_message;
          break;
      }
      write_time(outcome);
      out_ << '\n';
      break;
    }
    case Format::Terse: {
      if (outcome.kind == OutcomeKind::Failed || outcome.kind == OutcomeKind::TimedFailed) {
        // A failure gets a line of its own, so an open row of marks is closed first. After 5 marks
        // in a run of 20, " 5/20" ends the row before the failing name is written.
        if (terse_column_ != 0) {
          out_ << ' ' << terse_count_ << '/' << total_ << '\n';
          terse_column_ = 0;
        }
        ++terse_count_;
        out_ << entry.name << " --- ";
        colored("FAILED", RED);
        out_ << '\n';
        break;
      }
      if (outcome.kind == OutcomeKind::Ok) {
        colored(".", GREEN);
      } else {
        colored("i", YELLOW);
      }
      // terse_count_ counts every result including failures, while terse_column_ counts only the
      // marks in the open row.
      ++terse_count_;
      // In a run of 200 without failures the first row ends with " 87/200" and the second with "
      // 174/200".
      if (++terse_column_ == TERSE_LINE_RESULTS) {
        out_ << ' ' << terse_count_ << '/' << total_ << '\n';
        terse_column_ = 0;
      }
      break;
    }
    case Format::Json: {
      out_ << R"({ "type": "test", "name": ")" << json_escape(entry.name) << R"(", "event": ")";
      switch (outcome.kind) {
        case OutcomeKind::Ok:
          out_ << "ok";
          break;
        case OutcomeKind::Failed:
        // A time failure has the same event name as an ordinary one; the "reason" field added
        // below tells them apart.
        case OutcomeKind::TimedFailed:
          out_ << "failed";
          break;
        case OutcomeKind::Ignored:
          out_ << "ignored";
          break;
      }
      out_ << '"';
      if (options_.report_time && outcome.kind != OutcomeKind::Ignored) {
        // The negative precision asks for the shortest exact form, so a consumer gets the measured
        // value without rounding.
        out_ << R"(, "exec_time": )" << fixed(seconds_of(outcome.duration), -1);
      }
      // Failures include their output regardless of the options, passing checks only with
      // show_output, and ignored ones not at all.
      const bool show_stdout = outcome.kind == OutcomeKind::Failed ||
                               outcome.kind == OutcomeKind::TimedFailed ||
                               (outcome.kind == OutcomeKind::Ok && options_.show_output);
      if (show_stdout && !outcome.output.empty()) {
        out_ << R"(, "stdout": ")" << json_escape(outcome.output) << '"';
      }
      if (outcome.kind == OutcomeKind::TimedFailed) out_ << R"(, "reason": "time limit exceeded")";
      if (outcome.kind == OutcomeKind::Ignored && !entry.ignore_message.empty()) {
        out_ << R"(, "message": ")" << json_escape(entry.ignore_message) << '"';
      }
      out_ << " }\n";
      break;
    }
    case Format::Junit:
      break;
  }
}

// Writes the title twice: first above the captured output, then above the plain list of names.
// `records` is taken by value, so sorting it leaves the arrival order of records_ untouched.
void Reporter::write_sections(std::string_view title, std::vector<const Recorded*> records) {
  std::ranges::stable_sort(records, {}, [](const Recorded* record) { return record->entry->name; });
  out_ << '\n' << title << ":\n";
  std::string blocks;
  for (const Recorded* record : records) {
    // A check without output gets no block but still appears in the list of names below.
    if (record->outcome.output.empty()) continue;
    blocks += "---- " + std::string(record->entry->name) + " stdout ----\n";
    blocks += valid_utf8(record->outcome.output);
    blocks += '\n';
  }
  if (!blocks.empty()) out_ << '\n' << blocks;
  out_ << '\n' << title << ":\n";
  for (const Recorded* record : records)
    out_ << "    " << record->entry->name << '\n';
}

// Builds the whole document from records_ and the final counters, so it can only run once all
// results are in. Test cases keep the order in which their results arrived.
void Reporter::write_junit() {
  out_ << R"(<?xml version="1.0" encoding="UTF-8"?><testsuites>)";
  out_ << "<testsuite name=\"" << xml_escape(suite_name_) << "\" package=\"" << xml_escape(suite_name_)
       << R"(" id="0" errors="0" failures=")" << failed_ << "\" tests=\"" << records_.size()
       << "\" skipped=\"" << ignored_ << "\">";
  for (const Recorded& record : records_) {
    // These are views into the entry's name or suite_name_, both of which outlive the loop body.
    const auto [class_name, test_name] = junit_names(record.entry->name, suite_name_);
    const Outcome& outcome = record.outcome;
    out_ << "<testcase classname=\"" << xml_escape(class_name) << "\" name=\"" << xml_escape(test_name)
         << "\" time=\"" << fixed(seconds_of(outcome.duration), 3) << '"';
    switch (outcome.kind) {
      case OutcomeKind::Ok:
        if (options_.show_output && !outcome.output.empty()) {
          out_ << "><system-out>" << cdata(outcome.output) << "</system-out></testcase>";
        } else {
          out_ << "/>";
        }
        break;
      case OutcomeKind::Failed:
      case OutcomeKind::TimedFailed:
        // The short message goes into the attribute, and the full captured output follows in its
        // own element. The type separates an exceeded time limit from other failures.
        out_ << "><failure message=\"" << xml_escape(outcome.message) << "\" type=\""
             << (outcome.kind == OutcomeKind::TimedFailed ? "timeout" : "assert") << "\"/>";
        if (!outcome.output.empty()) out_ << "<system-out>" << cdata(outcome.output) << "</system-out>";
        out_ << "</testcase>";
        break;
      case OutcomeKind::Ignored:
        out_ << "><skipped";
        if (!record.entry->ignore_message.empty()) {
          out_ << " message=\"" << xml_escape(record.entry->ignore_message) << '"';
        }
        out_ << "/></testcase>";
        break;
    }
  }
  out_ << "<system-out/><system-err/></testsuite></testsuites>\n";
}

bool Reporter::run_finish(std::size_t filtered_out, std::chrono::nanoseconds elapsed) {
  // Ignored checks do not count against success, so a run with nothing but ignored checks, or none
  // at all, succeeds.
  const bool success = failed_ == 0;
  switch (options_.format) {
    case Format::Pretty:
    case Format::Terse: {
      if (options_.show_output) {
        // The pointers stay valid because nothing is added to records_ any more.
        std::vector<const Recorded*> successes;
        for (const Recorded& record : records_) {
          if (record.outcome.kind == OutcomeKind::Ok) successes.push_back(&record);
        }
        write_sections("successes", std::move(successes));
      }
      // Time failures get their own section, although the summary counts them together with the
      // others.
      std::vector<const Recorded*> failures;
      std::vector<const Recorded*> time_failures;
      for (const Recorded& record : records_) {
        if (record.outcome.kind == OutcomeKind::Failed) failures.push_back(&record);
        if (record.outcome.kind == OutcomeKind::TimedFailed) time_failures.push_back(&record);
      }
      if (!failures.empty()) write_sections("failures", std::move(failures));
      if (!time_failures.empty()) write_sections("failures (time limit exceeded)", std::move(time_failures));
      out_ << "\ntest result: ";
      if (success) {
        colored("ok", GREEN);
      } else {
        colored("FAILED", RED);
      }
      out_ << ". " << passed_ << " passed; " << failed_ << " failed; " << ignored_ << " ignored; 0 measured; "
           << filtered_out << " filtered out; finished in " << fixed(seconds_of(elapsed), 2) << "s\n\n";
      break;
    }
    case Format::Json:
      out_ << R"({ "type": "suite", "event": ")" << (success ? "ok" : "failed") << R"(", "passed": )"
           << passed_ << R"(, "failed": )" << failed_ << R"(, "ignored": )" << ignored_
           << R"(, "measured": 0, "filtered_out": )" << filtered_out << R"(, "exec_time": )"
           << fixed(seconds_of(elapsed), -1) << " }\n";
      break;
    case Format::Junit:
      write_junit();
      break;
  }
  return success;
}

// Works without a Reporter, as no check is run. Terse prints just the names, Pretty and Junit
// share a list with a closing count, and JSON writes one object per check between a discovery and
// a completed event.
void write_listing(std::ostream& out, std::span<const TestEntry> entries, Format format) {
  switch (format) {
    case Format::Json: {
      std::size_t ignored = 0;
      out << R"({ "type": "suite", "event": "discovery" })" << '\n';
      for (const TestEntry& entry : entries) {
        if (entry.ignored) ++ignored;
        out << R"({ "type": "test", "event": "discovered", "name": ")" << json_escape(entry.name)
            << R"(", "ignore": )" << (entry.ignored ? "true" : "false") << R"(, "ignore_message": ")"
            << json_escape(entry.ignore_message) << R"(", "source_path": ")" << json_escape(entry.source_file)
            << R"(", "start_line": )" << entry.start_line << R"(, "start_col": )" << entry.start_col
            << R"(, "end_line": )" << entry.end_line << R"(, "end_col": )" << entry.end_col << " }\n";
      }
      out << R"({ "type": "suite", "event": "completed", "tests": )" << entries.size()
          << R"(, "benchmarks": 0, "total": )" << entries.size() << R"(, "ignored": )" << ignored << " }\n";
      break;
    }
    case Format::Terse:
      for (const TestEntry& entry : entries)
        out << entry.name << ": test\n";
      break;
    case Format::Pretty:
    case Format::Junit:
      for (const TestEntry& entry : entries)
        out << entry.name << ": test\n";
      // The blank line separates names from the count, so an empty listing consists of "0 tests, 0
      // benchmarks" alone.
      if (!entries.empty()) out << '\n';
      out << plural(entries.size(), "test") << ", 0 benchmarks\n";
      break;
  }
}

}  // namespace norax_runner::detail
