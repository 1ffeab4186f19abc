// Text for the runner's reports: UTF-8 repair, JSON and XML escaping, numbers.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace norax_runner::detail {

/// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
[[nodiscard]] std::string valid_utf8(std::string_view text);
/// `text` as the inside of a JSON string.
[[nodiscard]] std::string json_escape(std::string_view text);
/// `text` as an XML attribute value or text, with characters XML cannot hold replaced.
[[nodiscard]] std::string xml_escape(std::string_view text);
/// `text` inside CDATA sections; a `]]>` in it is split across two sections.
[[nodiscard]] std::string cdata(std::string_view text);

/// `duration` in seconds, in fixed notation with `precision` decimals, or as
/// the shortest fixed form that reads back exactly when `precision` is negative.
[[nodiscard]] std::string seconds(std::chrono::nanoseconds duration, int precision);
/// `count` and `noun`, with an `s` unless the count is one: "1 test", "2 tests".
[[nodiscard]] std::string plural(std::size_t count, std::string_view noun);

}  // namespace norax_runner::detail
