// Strict readers of the runner's JSON lines and JUnit XML, for its tests: they
// accept only well-formed input and hand back what they read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace runner_formats {

/// Length of the valid UTF-8 sequence at the start of `text`, or 0.
inline std::size_t utf8_length(std::string_view text) {
  // Requires non-empty `text`, since the lead byte is read before any size check. The callers ask
  // only while input remains.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // Permitted range of the second byte. It is 0x80 to 0xBF by default and is narrowed below for
  // the four lead bytes where the full range would admit invalid sequences.
  unsigned char low = 0x80, high = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // After 0xE0 a smaller second byte would be an overlong form; after 0xED a larger one would
    // encode a surrogate. So ED A0 80, which would be U+D800, gives 0.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // The same idea for four bytes: 0xF0 needs at least 0x90 to avoid an overlong form, and 0xF4
    // at most 0x8F to stay within U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size test comes first, so a sequence cut off at the end of the input is refused before
  // `byte(1)` is read.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// Appends `code` in the shortest UTF-8 form, six bits to each continuation byte. For 0xE9 the top
// bits are 0xE9 >> 6 = 3, giving 0xC3, and the low bits are 0x29, giving 0xA9.
inline void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

/// One member of a JSON object: a decoded string, or the raw text of a number,
/// `true`, `false` or `null`.
struct JsonValue {
  // Tells the string "true" from the literal `true`, as both have the same `text`.
  bool is_string = false;
  // Numbers stay as written, so a test can check their exact spelling: 1.50 remains "1.50".
  std::string text;
};
using JsonObject = std::map<std::string, JsonValue>;

/// Reads one flat JSON object (members are strings, numbers, booleans or null);
/// nothing when `line` is not exactly that.
class JsonReader {
 public:
  // Keeps a view, not a copy: the characters must outlive the reader.
  explicit JsonReader(std::string_view text) : text_(text) {}

  // Walks the text once from `pos_`, which is never reset, so a reader is good for one call. Each
  // helper consumes what it recognises, and the first one to fail ends the whole read.
  std::optional<JsonObject> object() {
    JsonObject result;
    skip_space();
    if (!take('{')) return std::nullopt;
    skip_space();
    // The empty object is handled apart, because the loop demands a member after the brace and
    // after each comma. That is also what refuses a trailing comma, as in {"a":1,}.
    if (!take('}')) {
      do {
        skip_space();
        auto key = string();
        if (!key) return std::nullopt;
        skip_space();
        if (!take(':')) return std::nullopt;
        skip_space();
        auto value = scalar();
        // A repeated key is refused, where `emplace` alone would silently keep the first value.
        if (!value || result.contains(*key)) return std::nullopt;
        result.emplace(std::move(*key), std::move(*value));
        skip_space();
      } while (take(','));
      if (!take('}')) return std::nullopt;
    }
    skip_space();
    // Anything but blanks after the closing brace, such as a second object on the same line, makes
    // the line invalid.
    if (pos_ != text_.size()) return std::nullopt;
    return result;
  }

 private:
  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  void skip_space() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }
  std::optional<std::uint32_t> hex4() {
    if (pos_ + 4 > text_.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return value;
  }
  std::optional<std::string> string() {
    if (!take('"')) return std::nullopt;
    std::string result;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return result;
      }
      // JSON requires control characters inside strings to be escaped, so a raw newline or tab is
      // an error.
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c == '\\') {
        ++pos_;
        if (pos_ >= text_.size()) return std::nullopt;
        const char escape = text_[pos_++];
        switch (escape) {
          case '"':
            result += '"';
            break;
          case '\\':
            result += '\\';
            break;
          case '/':
            result += '/';
            break;
          case 'b':
            result += '\b';
            break;
          case 'f':
            result += '\f';
            break;
          case 'n':
            result += '\n';
            break;
          case 'r':
            result += '\r';
            break;
          case 't':
            result += '\t';
            break;
          case 'u': {
            auto code = hex4();
            if (!code) return std::nullopt;
            if (*code >= 0xD800 && *code < 0xDC00) {
              if (!take('\\') || !take('u')) return std::nullopt;
              auto low = hex4();
              if (!low || *low < 0xDC00 || *low >= 0xE000) return std::nullopt;
              *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
            } else if (*code >= 0xDC00 && *code < 0xE000) {
              return std::nullopt;
            }
            append_utf8(result, *code);
            break;
          }
          default:
            return std::nullopt;
        }
        continue;
      }
      // Copies one whole UTF-8 sequence at a time, so malformed bytes are detected and the loop
      // never lands in the middle of a character.
      const std::size_t length = utf8_length(text_.substr(pos_));
      if (length == 0) return std::nullopt;
      result += text_.substr(pos_, length);
      pos_ += length;
    }
    return std::nullopt;
  }
  std::optional<JsonValue> scalar() {
    if (pos_ < text_.size() && text_[pos_] == '"') {
      auto text = string();
      if (!text) return std::nullopt;
      return JsonValue{true, std::move(*text)};
    }
    for (std::string_view word : {"true", "false", "null"}) {
      // A longer word such as `trueish` matches here too, but its leftover letters are then
      // refused by `object`, which expects a comma or a closing brace.
      if (text_.substr(pos_).starts_with(word)) {
        pos_ += word.size();
        return JsonValue{false, std::string(word)};
      }
    }
    // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
    const std::size_t start = pos_;
    // Consumes a run of digits and returns its length; a result of 0 tells the callers below that
    // a required digit is missing.
    const auto digits = [&] {
      const std::size_t from = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9')
        ++pos_;
      return pos_ - from;
    };
    take('-');
    // A leading 0 ends the integer part. For 01 the value read is 0, and the remaining 1 makes
    // `object` fail.
    if (take('0')) {
    } else if (digits() == 0) {
      return std::nullopt;
    }
    // Short-circuiting matters: digits are consumed here only if a point was taken.
    if (take('.') && digits() == 0) return std::nullopt;
    if (take('e') || take('E')) {
      // At most one sign is taken, so 1e+-5 fails for lack of a digit.
      if (!take('+')) take('-');
      if (digits() == 0) return std::nullopt;
    }
    return JsonValue{false, std::string(text_.substr(start, pos_ - start))};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

/// One element of an XML document, with its attributes and its character data
/// (text and CDATA, entity references resolved).
struct XmlElement {
  std::string name;
  std::map<std::string, std::string> attributes;
  // Collects all character data directly inside the element, across its children: <a>x<b/>y</a>
  // gives "xy", and where the child stood is not kept.
  std::string text;
  std::vector<XmlElement> children;
};

/// Reads a whole XML document (declaration, one root element, nothing but
/// blanks after it); nothing when it is not well-formed. `error` says why.
class XmlReader {
 public:
  explicit XmlReader(std::string_view text) : text_(text) {}

  // The offset in the message is where reading stopped. As `pos_` and `error_` are never reset,
  // use one reader for one document.
  std::optional<XmlElement> document(std::string* error = nullptr) {
    auto root = read_document();
    if (!root && error != nullptr) *error = error_ + " at offset " + std::to_string(pos_);
    return root;
  }

 private:
  std::optional<XmlElement> read_document() {
    // Checks the whole input before parsing, so the later steps can copy single bytes without
    // testing the encoding again.
    if (!valid_characters()) return fail("invalid character");
    // The declaration is skipped, not interpreted; its version and encoding are not looked at.
    if (text_.substr(pos_).starts_with("<?xml")) {
      const auto end = text_.find("?>", pos_);
      if (end == std::string_view::npos) return fail("unterminated declaration");
      pos_ = end + 2;
    }
    skip_space();
    auto root = element();
    if (!root) return std::nullopt;
    skip_space();
    if (pos_ != text_.size()) return fail("content after the root element");
    return root;
  }
  bool valid_characters() {
    for (std::size_t i = 0; i < text_.size();) {
      const std::size_t length = utf8_length(text_.substr(i));
      if (length == 0) return false;
      if (length == 1) {
        const auto c = static_cast<unsigned char>(text_[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
      }
      const std::string_view sequence = text_.substr(i, length);
      // These are U+FFFE and U+FFFF, valid UTF-8 but excluded from XML's character set.
      if (sequence == "\xEF\xBF\xBE" || sequence == "\xEF\xBF\xBF") return false;
      i += length;
    }
    return true;
  }
  // Keeps the first reason only, so a later report cannot replace it. The returned
  // `std::nullopt_t` converts to whichever optional the caller returns.
  std::nullopt_t fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return std::nullopt;
  }
  void skip_space() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }
  static bool name_char(char c, bool first) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    return letter || (!first && ((c >= '0' && c <= '9') || c == '-' || c == '.'));
  }
  std::optional<std::string> name() {
    const std::size_t start = pos_;
    // Passing `pos_ == start` applies the stricter rule to the first character: `a1` is a name,
    // while `1a` gives nothing. Only ASCII letters are taken.
    while (pos_ < text_.size() && name_char(text_[pos_], pos_ == start))
      ++pos_;
    if (pos_ == start) return std::nullopt;
    return std::string(text_.substr(start, pos_ - start));
  }
  // Character data up to the next '<' (or the closing quote), references resolved.
  bool characters(std::string& out, char stop) {
    // Halts at `<` as well as at `stop` and still returns true; the caller looks at the character
    // to decide whether that was a proper end.
    while (pos_ < text_.size() && text_[pos_] != '<' && text_[pos_] != stop) {
      if (text_.substr(pos_).starts_with("]]>")) return false;
      if (text_[pos_] == '&') {
        const auto end = text_.find(';', pos_);
        if (end == std::string_view::npos) return false;
        // The text between `&` and `;`. The resolved character is appended and reading resumes
        // after the `;`, so nothing is resolved twice: &amp;lt; gives &lt; and not <.
        const std::string_view ref = text_.substr(pos_ + 1, end - pos_ - 1);
        if (ref == "amp") {
          out += '&';
        } else if (ref == "lt") {
          out += '<';
        } else if (ref == "gt") {
          out += '>';
        } else if (ref == "quot") {
          out += '"';
        } else if (ref == "apos") {
          out += '\'';
        } else if (ref.starts_with('#') && ref.size() > 1) {
          const bool hex = ref[1] == 'x';
          const std::string digits(ref.substr(hex ? 2 : 1));
          // Checked beforehand because `std::stoul` would accept blanks and signs, and would stop
          // quietly at the first bad character.
          if (digits.empty() ||
              digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos) {
            return false;
          }
          const auto code = static_cast<std::uint32_t>(std::stoul(digits, nullptr, hex ? 16 : 10));
          if (code < 0x20 && code != '\t' && code != '\n' && code != '\r') return false;
          append_utf8(out, code);
        } else {
          return false;
        }
        pos_ = end + 1;
        continue;
      }
      out += text_[pos_++];
    }
    return true;
  }
  // Reads one element recursively: name, attributes up to `>` or `/>`, then content until the
  // matching closing tag. On success `pos_` is just past the element, where the parent goes on.
  std::optional<XmlElement> element() {
    if (pos_ >= text_.size() || text_[pos_] != '<') return fail("expected an element");
    ++pos_;
    XmlElement result;
    auto element_name = name();
    if (!element_name) return fail("bad element name");
    result.name = *element_name;
    for (;;) {
      // Remembered to see whether a blank was skipped. The test comes after those for `/>` and
      // `>`, since only another attribute needs a blank before it: <a x="1"y="2"> is refused.
      const std::size_t before = pos_;
      skip_space();
      if (text_.substr(pos_).starts_with("/>")) {
        pos_ += 2;
        return result;
      }
      if (pos_ < text_.size() && text_[pos_] == '>') {
        ++pos_;
        break;
      }
      if (pos_ == before) return fail("expected a blank before an attribute");
      auto attribute = name();
      if (!attribute) return fail("bad attribute name");
      if (pos_ >= text_.size() || text_[pos_] != '=') return fail("expected '='");
      ++pos_;
      if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\''))
        return fail("unquoted attribute");
      const char quote = text_[pos_++];
      std::string value;
      if (!characters(value, quote)) return fail("bad attribute value");
      // `characters` ends at the quote, at `<` or at the end of the input, and only the quote
      // closes the value.
      if (pos_ >= text_.size() || text_[pos_] != quote) return fail("'<' in an attribute value");
      ++pos_;
      // `emplace` does not overwrite, and a false second member reveals the duplicate name.
      if (!result.attributes.emplace(*attribute, std::move(value)).second)
        return fail("attribute given twice");
    }
    for (;;) {
      // Passing '\0' means that only `<` or the end of input stops the text, since
      // `valid_characters` has already excluded that byte.
      if (!characters(result.text, '\0')) return fail("bad character data");
      if (pos_ >= text_.size()) return fail("unclosed element " + result.name);
      if (text_.substr(pos_).starts_with("<![CDATA[")) {
        const auto end = text_.find("]]>", pos_);
        if (end == std::string_view::npos) return fail("unterminated CDATA");
        // 9 is the length of `<![CDATA[`. The content is copied raw, without resolving references;
        // for an empty section the length comes to 0.
        result.text += text_.substr(pos_ + 9, end - pos_ - 9);
        pos_ = end + 3;
      } else if (text_.substr(pos_).starts_with("</")) {
        pos_ += 2;
        auto closing = name();
        if (!closing || *closing != result.name) return fail("mismatched closing tag for " + result.name);
        skip_space();
        if (pos_ >= text_.size() || text_[pos_] != '>') return fail("bad closing tag");
        ++pos_;
        return result;
      } else {
        auto child = element();
        // No `fail` call is needed, because the child has already recorded its reason.
        if (!child) return std::nullopt;
        result.children.push_back(std::move(*child));
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace runner_formats
