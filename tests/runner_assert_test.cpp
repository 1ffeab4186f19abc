/*
 * Exercises the runner's assertion helpers with GoogleTest, for both passing and failing calls. A
 * helper reports a failure by throwing `Failure`, so `failure_of` runs a lambda, catches that
 * exception and hands back a copy, whose message and position the tests compare with exact
 * expected values. Helpers that return something are also checked for the returned value. The
 * message texts are spelled out in full, so a change of wording or of value rendering in the
 * helpers needs a matching change here. The tests share no state and can run in any order.
 */
#include "norax_runner/assert.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "norax_exchange/error.hpp"

namespace {

using norax_exchange::ExchangeError;
using norax_exchange::Result;
using norax_exchange::Status;
using norax_runner::Failure;

// Runs `body` and returns the failure it raised; fails the test when it raised none.
template <class F>
Failure failure_of(F&& body) {
  // Only `Failure` is caught. Another exception type leaves this function and reaches GoogleTest,
  // which reports it as a failure of the test.
  try {
    body();
  } catch (const Failure& failure) {
    // Returned by value, because the caught object may be destroyed once the handler ends.
    return failure;
  }
  // ADD_FAILURE is non-fatal, and the fatal FAIL() cannot be used in a function that returns a
  // value. Execution goes on, so a placeholder with an empty message is returned; a later
  // comparison with an expected text then fails too.
  ADD_FAILURE() << "no failure raised";
  return Failure("", std::source_location::current());
}

// Has few EXPECT lines because an assertion that wrongly fails throws out of the test body, which
// is already a test failure.
TEST(Assertions, PassingAssertionsDoNothing) {
  norax_runner::assert_eq(std::uint32_t{5}, 5);
  norax_runner::assert_eq(std::array{1, 2}, std::array{1, 2});
  norax_runner::assert_ne(std::uint8_t{1}, std::uint8_t{2});
  NORAX_ASSERT(1 + 1 == 2);
  norax_runner::expect_ok(Status{});
  // `expect_ok` hands the contained value through, so a caller can check and unwrap in one
  // expression.
  EXPECT_EQ(norax_runner::expect_ok(Result<std::uint32_t>{7}), 7U);
  EXPECT_EQ(norax_runner::expect_some(std::optional<int>{3}), 3);
}

TEST(Assertions, EqualityFailureShowsBothOperands) {
  // The operands are written in hexadecimal but the message shows decimal: 0x50160 is 328032 and
  // 0x50120 is 327968.
  const auto failure = failure_of([] { norax_runner::assert_eq(std::uint32_t{0x50160}, 0x50120U); });
  EXPECT_EQ(failure.message(), "assertion `left == right` failed\n  left: 328032\n right: 327968");
  const auto ne = failure_of([] { norax_runner::assert_ne(4, 4); });
  EXPECT_EQ(ne.message(), "assertion `left != right` failed\n  left: 4\n right: 4");
}

TEST(Assertions, FailuresCarryTheAssertionsPosition) {
  // clang-format off
  const auto failure = failure_of([] { norax_runner::assert_eq(1, 2); }); const unsigned line = __LINE__;
  // clang-format on
  EXPECT_EQ(failure.where().line(), line);
  // The name is what the compiler recorded for this source, so the check holds when the build
  // names the file by this relative path.
  EXPECT_EQ(std::string_view(failure.where().file_name()), "tests/runner_assert_test.cpp");
  const auto truth = failure_of([] { NORAX_ASSERT(false); });
  // Subtracting 1 points at the statement directly above; a line inserted between the two breaks
  // the check.
  EXPECT_EQ(truth.where().line(), __LINE__ - 1);
}

TEST(Assertions, MixedSignIntegersCompareByValue) {
  // -1 must never equal 0xFFFFFFFF through a conversion.
  failure_of([] { norax_runner::assert_eq(-1, std::numeric_limits<std::uint32_t>::max()); });
  norax_runner::assert_eq(std::uint64_t{15}, 15);
  // Converting -1 to `std::uint8_t` would give 255 and make the two equal; the comparison has to
  // go by mathematical value instead.
  norax_runner::assert_ne(-1, std::uint8_t{255});
}

TEST(Assertions, TruthFailureQuotesTheConditionAsWritten) {
  const std::vector<int> list{1, 2};
  // The vector has two elements, so the first half is already false. The whole condition is still
  // expected in the message.
  const auto failure = failure_of([&] { NORAX_ASSERT(list.size() == 3 && list[0] == 1); });
  EXPECT_EQ(failure.message(), "assertion failed: list.size() == 3 && list[0] == 1");
  // The preprocessor protects commas inside parentheses only, not inside `<>` or `{}`. This
  // condition reaches the macro as three arguments, and the message must still show it in one
  // piece.
  const auto with_commas = failure_of([] { NORAX_ASSERT(std::array<int, 2>{1, 2}.empty()); });
  EXPECT_EQ(with_commas.message(), "assertion failed: std::array<int, 2>{1, 2}.empty()");
}

TEST(Assertions, DebugRenderings) {
  // The left column is rendered while the table is built; the loop below only compares strings.
  // The rows cover nesting, empty containers, escaping inside quotes, and 8-bit integers, which
  // must print as numbers and not as characters.
  const struct {
    std::string rendered;
    std::string expected;
  } cases[] = {
      {norax_runner::debug_string_of(std::uint32_t{0x50160}), "328032"},
      {norax_runner::debug_string_of(std::uint8_t{200}), "200"},
      {norax_runner::debug_string_of(std::int8_t{-5}), "-5"},
      {norax_runner::debug_string_of(true), "true"},
      {norax_runner::debug_string_of('a'), "'a'"},
      {norax_runner::debug_string_of(std::array<std::uint32_t, 2>{0xA0000000, 0x11}), "[2684354560, 17]"},
      {norax_runner::debug_string_of(std::vector<std::uint8_t>{1, 255}), "[1, 255]"},
      {norax_runner::debug_string_of(std::vector<std::vector<int>>{{1}, {}, {2, 3}}), "[[1], [], [2, 3]]"},
      {norax_runner::debug_string_of(std::span<const int>{}), "[]"},
      {norax_runner::debug_string_of(std::string("a \"b\"\n")), R"("a \"b\"\n")"},
      {norax_runner::debug_string_of(std::optional<std::uint8_t>{7}), "Some(7)"},
      {norax_runner::debug_string_of(std::optional<int>{}), "None"},
      {norax_runner::debug_string_of(Result<std::uint32_t>{5}), "Ok(5)"},
      {norax_runner::debug_string_of(
           Result<std::uint32_t>{std::unexpected(ExchangeError::Schedule("sender delay"))}),
       R"(Err(Schedule("sender delay")))"},
      {norax_runner::debug_string_of(Status{}), "Ok(())"},
      {norax_runner::debug_string_of(Status{std::unexpected(ExchangeError::HostPacket())}),
       "Err(HostPacket)"},
      {norax_runner::debug_string_of(std::unexpected(ExchangeError::Count(0))), "Err(Count(0))"},
      {norax_runner::debug_string_of(ExchangeError::Tile(5)), "Tile(5)"},
      {norax_runner::debug_string_of(std::pair{std::size_t{2}, std::uint32_t{9}}), "(2, 9)"},
      {norax_runner::debug_string_of(std::optional<std::pair<std::size_t, std::uint32_t>>{{1, 2}}),
       "Some((1, 2))"},
  };
  // EXPECT_EQ is non-fatal, so one wrong rendering does not hide the rows after it.
  for (const auto& c : cases)
    EXPECT_EQ(c.rendered, c.expected);
}

TEST(Assertions, ResultsCompareWholeAndRenderTheirCase) {
  const Result<std::uint32_t> error = std::unexpected(ExchangeError::Address(327680));
  // An error and a value are compared as whole results, so neither side has to be unwrapped first.
  const auto failure = failure_of([&] { norax_runner::assert_eq(error, Result<std::uint32_t>{1}); });
  EXPECT_EQ(failure.message(),
            "assertion `left == right` failed\n  left: Err(Address(327680))\n right: Ok(1)");
  // The right side is a bare `std::unexpected`, not wrapped in a `Result`, and must compare equal
  // to a result holding the same error.
  norax_runner::assert_eq(error, std::unexpected(ExchangeError::Address(327680)));
}

TEST(Assertions, ExpectOkFailsOnAnErrorWithItsRendering) {
  const auto failure = failure_of([] {
    static_cast<void>(
        norax_runner::expect_ok(Result<int>{std::unexpected(ExchangeError::Schedule("setzi operand"))}));
  });
  // The error appears without the `Err(...)` that `debug_string_of` puts around it when it renders
  // a whole result.
  EXPECT_EQ(failure.message(), R"(an error came where a value was expected: Schedule("setzi operand"))");
  const auto status =
      failure_of([] { norax_runner::expect_ok(Status{std::unexpected(ExchangeError::HostPacket())}); });
  EXPECT_EQ(status.message(), "an error came where a value was expected: HostPacket");
  // Values that can only move come out of a temporary result.
  const auto owned =
      norax_runner::expect_ok(std::expected<std::unique_ptr<int>, ExchangeError>{std::make_unique<int>(4)});
  EXPECT_EQ(*owned, 4);
  // A const named result cannot give its value away by moving, unlike the temporary above, so this
  // covers the other way of calling `expect_ok`.
  const Result<std::vector<int>> held{std::vector<int>{1, 2}};
  EXPECT_EQ(norax_runner::expect_ok(held).size(), 2U);
}

TEST(Assertions, ExpectSomeFailsOnAnEmptyOptional) {
  const auto failure = failure_of([] { static_cast<void>(norax_runner::expect_some(std::optional<int>{})); });
  EXPECT_EQ(failure.message(), "a value was expected, but there was none");
}

TEST(Assertions, CheckedArithmeticFailsInsteadOfWrapping) {
  constexpr auto max32 = std::numeric_limits<std::uint32_t>::max();
  // Reaches the largest 32-bit value exactly, the last sum that must still succeed.
  EXPECT_EQ(norax_runner::checked_add(max32 - 1, 1U), max32);
  EXPECT_EQ(norax_runner::checked_sub(std::size_t{5}, 2), 3U);
  EXPECT_EQ(norax_runner::checked_mul(std::uint32_t{4148}, 2U), 8296U);
  EXPECT_EQ(failure_of([&] { static_cast<void>(norax_runner::checked_add(max32, 1U)); }).message(),
            "attempt to add with overflow: 4294967295 + 1");
  // Unsigned 1 - 2 would wrap to the largest `std::size_t`; the message shows the operands
  // instead.
  EXPECT_EQ(failure_of([] { static_cast<void>(norax_runner::checked_sub(std::size_t{1}, 2)); }).message(),
            "attempt to subtract with overflow: 1 - 2");
  // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits.
  EXPECT_EQ(failure_of([] {
              static_cast<void>(norax_runner::checked_mul(std::uint32_t{0x10000}, 0x10000U));
            }).message(),
            "attempt to multiply with overflow: 65536 * 65536");
  // Integer promotion computes 255 + 1 as the `int` 256, so the limit that counts is that of the
  // 8-bit operand type.
  EXPECT_EQ(failure_of([] {
              static_cast<void>(norax_runner::checked_add(std::uint8_t{255}, std::uint8_t{1}));
            }).message(),
            "attempt to add with overflow: 255 + 1");
  // Signed overflow is undefined behaviour in C++, so it has to be detected without relying on a
  // wrapped result.
  EXPECT_EQ(failure_of([] {
              static_cast<void>(norax_runner::checked_sub(std::numeric_limits<int>::min(), 1));
            }).message(),
            "attempt to subtract with overflow: -2147483648 - 1");
}

TEST(Assertions, AtChecksTheIndex) {
  std::vector<int> list{10, 20, 30};
  // `at` returns a reference into the container, so assigning through it changes `list` itself.
  norax_runner::at(list, 1) = 21;
  EXPECT_EQ(list[1], 21);
  EXPECT_EQ(norax_runner::at(std::span<const int>(list), std::size_t{2}), 30);
  const std::array<std::uint32_t, 2> words{1, 2};
  EXPECT_EQ(norax_runner::at(words, 0), 1U);
  EXPECT_EQ(failure_of([&] { static_cast<void>(norax_runner::at(list, 3)); }).message(),
            "index out of bounds: the len is 3 but the index is 3");
  // The negative index must be shown as given, not as the huge number it becomes when converted to
  // `std::size_t`.
  EXPECT_EQ(failure_of([&] { static_cast<void>(norax_runner::at(list, -1)); }).message(),
            "index out of bounds: the len is 3 but the index is -1");
  // An empty span has no valid index, so even 0 is refused.
  EXPECT_EQ(failure_of([] { static_cast<void>(norax_runner::at(std::span<const int>{}, 0U)); }).message(),
            "index out of bounds: the len is 0 but the index is 0");
}

}  // namespace
