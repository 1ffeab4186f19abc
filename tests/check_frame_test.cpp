// The frame of the self-checking executable: the check macro's registry entry,
// the joining of the check files' entries, and the support functions shared by checks.
#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "../checks/check.hpp"
#include "../checks/support.hpp"

namespace {
int probe_calls = 0;
}  // namespace

namespace tests {
// clang-format off
NORAX_CHECK(frame_probe) { ++probe_calls; } constexpr unsigned FRAME_PROBE_LINE = __LINE__;
// clang-format on
}  // namespace tests

namespace {

TEST(CheckFrame, MacroRecordsNameFileLineAndColumns) {
  constexpr norax_runner::TestEntry entry = tests::frame_probe_entry;
  EXPECT_EQ(entry.name, "tests::frame_probe");
  EXPECT_EQ(entry.source_file, "tests/check_frame_test.cpp");
  EXPECT_EQ(entry.start_line, tests::FRAME_PROBE_LINE);
  EXPECT_EQ(entry.end_line, tests::FRAME_PROBE_LINE);
  // "NORAX_CHECK(" fills columns 1-12; the name fills 13-23.
  EXPECT_EQ(entry.start_col, 13U);
  EXPECT_EQ(entry.end_col, 24U);
  EXPECT_FALSE(entry.ignored);
  EXPECT_FALSE(entry.expected_to_fail);
  EXPECT_EQ(entry.kind, norax_runner::TestKind::Unit);
  ASSERT_EQ(entry.function, &tests::frame_probe);
  entry.function();
  EXPECT_EQ(probe_calls, 1);
}

TEST(CheckFrame, SortedAndUniqueRejectsDisorderAndRepeats) {
  constexpr norax_runner::TestEntry a{.name = "tests::a"};
  constexpr norax_runner::TestEntry b{.name = "tests::b"};
  static_assert(norax_runner::sorted_and_unique(std::array{a, b}));
  static_assert(norax_runner::sorted_and_unique(std::array<norax_runner::TestEntry, 0>{}));
  static_assert(!norax_runner::sorted_and_unique(std::array{b, a}));
  static_assert(!norax_runner::sorted_and_unique(std::array{a, a}));
}

TEST(CheckFrame, JoinRegistryKeepsEveryEntryInNameOrder) {
  constexpr norax_runner::TestEntry a{.name = "tests::a"};
  constexpr norax_runner::TestEntry b{.name = "tests::b"};
  constexpr norax_runner::TestEntry c{.name = "tests::c"};
  constexpr auto joined = tests::join_registry(std::array{c, a}, std::array{b});
  static_assert(joined.size() == 3);
  static_assert(joined[0].name == a.name && joined[1].name == b.name && joined[2].name == c.name);
  static_assert(tests::names_distinct(joined));
  // A check listed by two files stays twice, so the registry's own assertion sees it.
  constexpr auto repeated = tests::join_registry(std::array{a}, std::array{b, a});
  static_assert(repeated.size() == 3);
  static_assert(!tests::names_distinct(repeated));
}

TEST(CheckFrame, NamesDistinctFindsARepeatAnywhere) {
  constexpr norax_runner::TestEntry a{.name = "tests::a"};
  constexpr norax_runner::TestEntry b{.name = "tests::b"};
  constexpr norax_runner::TestEntry c{.name = "tests::c"};
  static_assert(tests::names_distinct(std::array<norax_runner::TestEntry, 0>{}));
  static_assert(tests::names_distinct(std::array{c, a, b}));
  // Next to each other, apart, and in a table that is not sorted.
  static_assert(!tests::names_distinct(std::array{a, a, b}));
  static_assert(!tests::names_distinct(std::array{a, b, a}));
  static_assert(!tests::names_distinct(std::array{c, b, a, b}));
}

TEST(CheckFrame, SendAddressReadsTheBaseWordField) {
  EXPECT_EQ(tests::send_address(0x782A02C3), 0x50160U);  // a header send
  EXPECT_EQ(tests::send_address(0x79EA0243), 0x50120U);  // a payload send
  EXPECT_EQ(tests::send_address(0xFFE00007), 0U);        // bits outside 3-20 never reach the address
  EXPECT_EQ(tests::send_address(0xFFFFFFFF), 0xFFFFCU);
}

TEST(CheckFrame, HorizonIsTheLargestRowOfAPlan) {
  const norax_exchange::Topology topology = norax_exchange::Topology::q420();
  // Sender 24 cycles, receivers 78 and 59: the first receiver row is the largest.
  const std::array<std::uint16_t, 2> two{736, 1286};
  const auto spread = topology.multicast(0, two, 1, 0);
  ASSERT_TRUE(spread.has_value());
  EXPECT_EQ(tests::horizon(*spread), 78U);
  // Sender 187 cycles, its one receiver 265: the receiver row is the largest.
  const std::array<std::uint16_t, 1> one{1286};
  const auto relayed = topology.multicast(736, one, 64, 123);
  ASSERT_TRUE(relayed.has_value());
  EXPECT_EQ(tests::horizon(*relayed), 265U);
}

}  // namespace
