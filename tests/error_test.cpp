/*
 * Checks how exchange errors compare and how they print. Two errors are equal only if both the
 * kind and the payload match, and debug_string writes the kind's name followed by its payload in
 * parentheses, if it has one.
 */
#include "norax_exchange/error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace norax_exchange {
namespace {

TEST(ExchangeError, ScheduleMessagesCompareByCharacters) {
  // The copy holds the same characters at another address, so comparing the message pointers would
  // fail here.
  const std::string copy = "zero event advance";
  EXPECT_EQ(ExchangeError::Schedule("zero event advance"), ExchangeError::Schedule(copy));
  EXPECT_NE(ExchangeError::Schedule("zero event advance"), ExchangeError::Schedule("delay advance overflow"));
}

TEST(ExchangeError, VariantAndPayloadBothDecideEquality) {
  EXPECT_NE(ExchangeError::Count(0), ExchangeError::Count(1));
  // The number is 5 on both sides, so only the kind can tell these apart.
  EXPECT_NE(ExchangeError::Tile(5), ExchangeError::Count(5));
  EXPECT_NE(ExchangeError::Address(5), ExchangeError::Tile(5));
  EXPECT_EQ(ExchangeError::ReceiverSet(), ExchangeError::ReceiverSet());
  EXPECT_NE(ExchangeError::ReceiverSet(), ExchangeError::DuplicateTile());
  EXPECT_NE(ExchangeError::HostPacket(), ExchangeError::Schedule(""));
  static_assert(ExchangeError::Tile(7) == ExchangeError::Tile(7));
}

TEST(ExchangeError, DebugRendering) {
  // Numbers print in decimal and kinds without a payload print the bare name. Messages are quoted,
  // with inner quotes and backslashes escaped; the last row uses a raw string to show that output
  // as it appears.
  const struct {
    ExchangeError error;
    const char* text;
  } cases[] = {
      {ExchangeError::Tile(5), "Tile(5)"},
      {ExchangeError::Tile(65535), "Tile(65535)"},
      {ExchangeError::DuplicateTile(), "DuplicateTile"},
      {ExchangeError::Count(0), "Count(0)"},
      {ExchangeError::Count(4149), "Count(4149)"},
      {ExchangeError::ReceiverSet(), "ReceiverSet"},
      {ExchangeError::Schedule("plan offset range"), "Schedule(\"plan offset range\")"},
      {ExchangeError::Address(327680), "Address(327680)"},
      {ExchangeError::HostPacket(), "HostPacket"},
      {ExchangeError::Schedule("a \"quoted\" \\ text"), R"(Schedule("a \"quoted\" \\ text"))"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(debug_string(c.error), c.text);
}

}  // namespace
}  // namespace norax_exchange
