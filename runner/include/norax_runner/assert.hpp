// Assertions for checks: each failed assertion ends the check at once by
// throwing `Failure`, which the runner catches on the check's thread.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <ranges>
#include <source_location>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace norax_runner {

/// A failed assertion: where it stood and what it says. Deliberately not a
/// `std::exception`, so that a check's own `catch (const std::exception&)`
/// cannot swallow it.
class Failure {
 public:
  Failure(std::string message, std::source_location where) : message_(std::move(message)), where_(where) {}

  /// The assertion's own lines, without the position.
  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  [[nodiscard]] const std::source_location& where() const noexcept { return where_; }

 private:
  std::string message_;
  std::source_location where_;
};

/// Ends the running check as failed with `message`.
[[noreturn]] inline void fail(std::string message,
                              std::source_location where = std::source_location::current()) {
  throw Failure(std::move(message), where);
}

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

template <class T>
struct is_unexpected : std::false_type {};
template <class E>
struct is_unexpected<std::unexpected<E>> : std::true_type {};

template <class T>
struct is_tuple_like : std::false_type {};
template <class A, class B>
struct is_tuple_like<std::pair<A, B>> : std::true_type {};
template <class... Ts>
struct is_tuple_like<std::tuple<Ts...>> : std::true_type {};

template <class T>
concept streamable = requires(std::ostream& out, const T& value) {
  out << value;
};

template <class T>
concept character = std::same_as<T, char> || std::same_as<T, char8_t> || std::same_as<T, char16_t> ||
    std::same_as<T, char32_t> || std::same_as<T, wchar_t>;

inline void render_quoted(std::ostream& out, std::string_view text, char quote) {
  out << quote;
  for (const char c : text) {
    switch (c) {
      case '\n':
        out << "\\n";
        break;
      case '\t':
        out << "\\t";
        break;
      case '\r':
        out << "\\r";
        break;
      case '\\':
        out << "\\\\";
        break;
      case '\0':
        out << "\\0";
        break;
      default:
        if (c == quote) {
          out << '\\' << c;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          constexpr char digits[] = "0123456789abcdef";
          const auto byte = static_cast<unsigned char>(c);
          out << "\\x" << digits[byte >> 4] << digits[byte & 0xF];
        } else {
          out << c;
        }
    }
  }
  out << quote;
}

template <class T>
void render(std::ostream& out, const T& value);

template <class Tuple, std::size_t... I>
void render_tuple(std::ostream& out, const Tuple& value, std::index_sequence<I...>) {
  out << '(';
  ((out << (I == 0 ? "" : ", "), render(out, std::get<I>(value))), ...);
  out << ')';
}

/// Debug rendering of a check's operand: numbers in decimal (8-bit ones too),
/// text quoted, `Some(x)`/`None`, `Ok(x)`/`Err(e)`, ranges as `[a, b, c]`,
/// and everything else through its own `operator<<`.
template <class T>
void render(std::ostream& out, const T& value) {
  if constexpr (std::same_as<T, bool>) {
    out << (value ? "true" : "false");
  } else if constexpr (std::same_as<T, char>) {
    render_quoted(out, std::string_view(&value, 1), '\'');
  } else if constexpr (character<T>) {
    out << static_cast<std::uint32_t>(value);
  } else if constexpr (std::integral<T>) {
    if constexpr (std::is_signed_v<T>) {
      out << static_cast<long long>(value);
    } else {
      out << static_cast<unsigned long long>(value);
    }
  } else if constexpr (std::convertible_to<const T&, std::string_view>) {
    render_quoted(out, std::string_view(value), '"');
  } else if constexpr (is_optional<T>::value) {
    if (value.has_value()) {
      out << "Some(";
      render(out, *value);
      out << ')';
    } else {
      out << "None";
    }
  } else if constexpr (is_expected<T>::value) {
    if (value.has_value()) {
      out << "Ok(";
      if constexpr (std::is_void_v<typename T::value_type>) {
        out << "()";
      } else {
        render(out, *value);
      }
      out << ')';
    } else {
      out << "Err(";
      render(out, value.error());
      out << ')';
    }
  } else if constexpr (is_unexpected<T>::value) {
    out << "Err(";
    render(out, value.error());
    out << ')';
  } else if constexpr (is_tuple_like<T>::value) {
    render_tuple(out, value, std::make_index_sequence<std::tuple_size_v<T>>{});
  } else if constexpr (streamable<T> && !std::is_pointer_v<T>) {
    out << value;
  } else if constexpr (std::ranges::input_range<const T>) {
    out << '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out << ", ";
      first = false;
      render(out, element);
    }
    out << ']';
  } else if constexpr (std::is_enum_v<T>) {
    out << static_cast<long long>(std::to_underlying(value));
  } else if constexpr (std::is_pointer_v<T>) {
    out << static_cast<const void*>(value);
  } else {
    static_assert(streamable<T>,
                  "give this type an operator<< in its own namespace to print it in a failure");
  }
}

template <class L, class R>
constexpr bool equal(const L& left, const R& right) {
  if constexpr (std::integral<L> && std::integral<R> && !std::same_as<L, bool> && !std::same_as<R, bool> &&
                !character<L> && !character<R>) {
    return std::cmp_equal(left, right);
  } else {
    return left == right;
  }
}

template <class L, class R>
[[noreturn]] void fail_comparison(std::string_view op, const L& left, const R& right,
                                  std::source_location where) {
  std::ostringstream message;
  message << "assertion `left " << op << " right` failed\n  left: ";
  render(message, left);
  message << "\n right: ";
  render(message, right);
  fail(std::move(message).str(), where);
}

[[noreturn]] inline void fail_condition(const char* condition, std::source_location where) {
  fail(std::string("assertion failed: ") + condition, where);
}

template <class T>
[[noreturn]] void fail_arithmetic(std::string_view operation, char op, T a, T b, std::source_location where) {
  std::ostringstream message;
  message << "attempt to " << operation << " with overflow: ";
  render(message, a);
  message << ' ' << op << ' ';
  render(message, b);
  fail(std::move(message).str(), where);
}

inline void assert_true(bool condition, const char* text, std::source_location where) {
  if (!condition) fail_condition(text, where);
}

}  // namespace detail

/// Renders `value` as a failure message shows it.
template <class T>
[[nodiscard]] std::string debug_string_of(const T& value) {
  std::ostringstream out;
  detail::render(out, value);
  return std::move(out).str();
}

/// Equality, the computed value on the left. Integers of different types
/// compare by value, never through a sign conversion.
template <class L, class R>
void assert_eq(const L& left, const R& right, std::source_location where = std::source_location::current()) {
  if (!detail::equal(left, right)) detail::fail_comparison("==", left, right, where);
}

/// Inequality: fails when the two values are equal.
template <class L, class R>
void assert_ne(const L& left, const R& right, std::source_location where = std::source_location::current()) {
  if (detail::equal(left, right)) detail::fail_comparison("!=", left, right, where);
}

/// A condition that must hold; a failure prints the condition as written.
#define NORAX_ASSERT(...)                                                           \
  ::norax_runner::detail::assert_true(static_cast<bool>(__VA_ARGS__), #__VA_ARGS__, \
                                      std::source_location::current())

/// The value of a successful result; an error fails the check with its
/// rendering. For a result without a value (`std::expected<void, E>`) it
/// returns nothing.
template <class R>
requires detail::is_expected<std::remove_cvref_t<R>>::value auto expect_ok(
    R&& result, std::source_location where = std::source_location::current()) ->
    typename std::remove_cvref_t<R>::value_type {
  if (!result.has_value()) {
    fail("an error came where a value was expected: " + debug_string_of(result.error()), where);
  }
  if constexpr (!std::is_void_v<typename std::remove_cvref_t<R>::value_type>) {
    return *std::forward<R>(result);
  }
}

/// The value an optional holds; an empty optional fails the check.
template <class O>
requires detail::is_optional<std::remove_cvref_t<O>>::value auto expect_some(
    O&& optional, std::source_location where = std::source_location::current()) ->
    typename std::remove_cvref_t<O>::value_type {
  if (!optional.has_value()) fail("a value was expected, but there was none", where);
  return *std::forward<O>(optional);
}

/// `a + b`, failing the check instead of wrapping around.
template <std::integral T>
requires(!std::same_as<T, bool>) [[nodiscard]] T
    checked_add(T a, std::type_identity_t<T> b,
                std::source_location where = std::source_location::current()) {
  T sum{};
  if (__builtin_add_overflow(a, b, &sum)) detail::fail_arithmetic("add", '+', a, b, where);
  return sum;
}

/// `a - b`, failing the check instead of wrapping around.
template <std::integral T>
requires(!std::same_as<T, bool>) [[nodiscard]] T
    checked_sub(T a, std::type_identity_t<T> b,
                std::source_location where = std::source_location::current()) {
  T difference{};
  if (__builtin_sub_overflow(a, b, &difference)) detail::fail_arithmetic("subtract", '-', a, b, where);
  return difference;
}

/// `a * b`, failing the check instead of wrapping around.
template <std::integral T>
requires(!std::same_as<T, bool>) [[nodiscard]] T
    checked_mul(T a, std::type_identity_t<T> b,
                std::source_location where = std::source_location::current()) {
  T product{};
  if (__builtin_mul_overflow(a, b, &product)) detail::fail_arithmetic("multiply", '*', a, b, where);
  return product;
}

/// The element at `index`, failing the check instead of reading outside the
/// container. Takes containers the caller holds (or views of them), so the
/// returned reference outlives the call.
template <class C, std::integral I>
requires(std::is_lvalue_reference_v<C> || std::ranges::borrowed_range<C>) &&
    std::ranges::sized_range<C>&& std::ranges::random_access_range<C> [[nodiscard]] decltype(auto)
        at(C&& container, I index, std::source_location where = std::source_location::current()) {
  const auto size = std::ranges::size(container);
  if (std::cmp_less(index, 0) || !std::cmp_less(index, size)) {
    std::ostringstream message;
    message << "index out of bounds: the len is " << size << " but the index is ";
    detail::render(message, index);
    fail(std::move(message).str(), where);
  }
  return std::ranges::begin(container)[static_cast<std::ranges::range_difference_t<C>>(index)];
}

}  // namespace norax_runner
