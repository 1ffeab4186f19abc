// UTF-8 repair, JSON and XML escaping and number texts of the runner's reports.
#include "text.hpp"

#include <charconv>

namespace norax_runner::detail {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

/// Length of the valid UTF-8 sequence at the start of `text`, or 0.
std::size_t utf8_sequence_length(std::string_view text) {
  // Going through unsigned char matters because where char is signed, bytes from 0x80 up would be
  // negative and fail every range test below.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Reads the first byte unchecked, so `text` must not be empty; both loops that call this stop at
  // the end of their input.
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII. They end in
  // the last branch with stray continuation bytes and leads above 0xF4.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The second byte's range narrows for four leads: after 0xE0 and 0xF0 a lower byte would be an
    // overlong form, after 0xED a higher one would encode a surrogate, and after 0xF4 a higher one
    // would pass U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must come before the continuation bytes are read; a sequence cut off by the end of the text
  // counts as invalid.
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

/// True for the characters XML 1.0 allows in a document.
bool xml_allowed(std::string_view sequence) {
  if (sequence.size() == 1) {
    const auto c = static_cast<unsigned char>(sequence[0]);
    return c >= 0x20 || c == '\t' || c == '\n' || c == '\r';
  }
  return sequence != "\xEF\xBF\xBE" && sequence != "\xEF\xBF\xBF";  // U+FFFE, U+FFFF
}

/// Valid UTF-8 with every character XML cannot hold replaced by U+FFFD.
std::string xml_characters(std::string_view text) {
  // Repairing first means the length below is never 0, so the loop always advances.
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

}  // namespace

std::string valid_utf8(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8_sequence_length(text.substr(i));
    if (length == 0) {
      result += REPLACEMENT;
      // Skips one byte only, so a good character after a broken sequence survives: E2 82 41
      // becomes two U+FFFD and then "A".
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
      // Line breaks and tabs become character references because an XML parser would turn raw ones
      // in an attribute value into spaces.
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

std::string cdata(std::string_view text) {
  const std::string inside = xml_characters(text);
  std::string result = "<![CDATA[";
  std::size_t start = 0;
  // Each `]]>` is cut after its brackets: "a]]>b" gives one section holding "a]]" and a second
  // holding ">b", so neither contains the terminator.
  for (std::size_t found; (found = inside.find("]]>", start)) != std::string::npos; start = found + 3) {
    result.append(inside, start, found - start);
    result += "]]]]><![CDATA[>";
  }
  // Appends what follows the last split, or the whole text if there was none.
  result.append(inside, start);
  result += "]]>";
  return result;
}

std::string seconds(std::chrono::nanoseconds duration, int precision) {
  const double value = std::chrono::duration<double>(duration).count();
  char buffer[64];
  // 1.5 seconds gives "1.50" with precision 2 and "1.5" with a negative one.
  const auto result =
      precision < 0
          ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
          : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
  // to_chars writes no terminating null, so the string's end comes from the returned pointer.
  return std::string(buffer, result.ptr);
}

std::string plural(std::size_t count, std::string_view noun) {
  std::string text = std::to_string(count) + " " + std::string(noun);
  if (count != 1) text += 's';
  return text;
}

}  // namespace norax_runner::detail
