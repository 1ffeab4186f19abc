// The frame of the self-checking executable: the check macro's registry entry
// and the support functions shared by checks.
#include <gtest/gtest.h>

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

TEST(CheckFrame, SendAddressReadsTheBaseWordField) {
  EXPECT_EQ(tests::send_address(0x782A02C3), 0x50160U);  // a header send
  EXPECT_EQ(tests::send_address(0x79EA0243), 0x50120U);  // a payload send
  EXPECT_EQ(tests::send_address(0xFFE00007), 0U);        // bits outside 3-20 never reach the address
  EXPECT_EQ(tests::send_address(0xFFFFFFFF), 0xFFFFCU);
}

}  // namespace
