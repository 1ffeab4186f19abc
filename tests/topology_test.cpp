/*
 * Checks the mapping from logical tile numbers to physical ids and the route figures worked out
 * from two such ids: displacement, direction and mux time. Worked examples fix single values,
 * while sweeps over whole id ranges fix the bounds. The route functions take physical ids, so the
 * sweep over tiles translates its logical numbers through Topology first. The last test holds the
 * batch mux times to the single-pair function.
 */
#include "norax_exchange/topology.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "mux_times.hpp"

namespace norax_exchange {
namespace {

static_assert(q420_logical_to_physical(1286) == 53);
static_assert(route_displacement(0, 53) == 13);
static_assert(direction(53, 0) == 2);
static_assert(time_to_mux(1440, 0) == 112);
static_assert(validate_count(4148).has_value() && !validate_count(0).has_value());

// Each id is below the tile count and none repeats, so together they must cover the whole range.
// The range check comes before seen is indexed, since a larger id would read past its end.
TEST(Topology, Q420IsAPermutationOfTheFirst1472Ids) {
  const Topology topology = Topology::q420();
  ASSERT_EQ(topology.tile_count(), Q420_TILE_COUNT);
  std::vector<bool> seen(Q420_TILE_COUNT, false);
  for (std::uint16_t logical = 0; logical < Q420_TILE_COUNT; ++logical) {
    const auto physical = topology.physical(logical);
    ASSERT_TRUE(physical.has_value());
    ASSERT_EQ(*physical, q420_logical_to_physical(logical));
    ASSERT_LT(*physical, Q420_TILE_COUNT);
    ASSERT_FALSE(seen[*physical]) << "id " << *physical << " repeated at logical " << logical;
    seen[*physical] = true;
  }
}

TEST(Topology, PhysicalLookups) {
  const Topology topology = Topology::q420();
  const std::pair<std::uint16_t, std::uint16_t> known[] = {{0, 0}, {45, 1410}, {46, 1409}, {1471, 63}};
  for (const auto& [logical, id] : known)
    EXPECT_EQ(topology.physical(logical), id) << logical;
  // 1472 is the first number past the last tile. The error carries the rejected logical number.
  for (const std::uint16_t outside : {std::uint16_t{1472}, std::uint16_t{1473}, std::uint16_t{65535}}) {
    EXPECT_EQ(topology.physical(outside), std::unexpected(ExchangeError::Tile(outside)));
  }
}

// The free function has no range check, unlike Topology::physical: 1472 is refused there but gives
// 64 here, which already belongs to logical 2.
TEST(Topology, Q420MappingReferenceIds) {
  const std::pair<std::uint16_t, std::uint16_t> known[] = {
      {1, 2},    {2, 64},     {92, 4},    {100, 260},
      {736, 32}, {780, 1440}, {1286, 53}, {1472, 64},  // beyond the table: repeats the id of logical 2
  };
  for (const auto& [logical, id] : known)
    EXPECT_EQ(q420_logical_to_physical(logical), id) << logical;
  // No 16-bit input overflows the id: the largest is well inside 16 bits.
  std::uint32_t largest = 0;
  // The counter is 32 bits wide because a 16-bit one would wrap from 0xFFFF to 0 and the loop
  // would not end.
  for (std::uint32_t logical = 0; logical <= 0xFFFF; ++logical)
    largest = std::max<std::uint32_t>(largest, q420_logical_to_physical(static_cast<std::uint16_t>(logical)));
  EXPECT_LT(largest, 4260u);
}

// Swapping the ends isn't a plain change of sign: 0 to 53 gives displacement 13 and mux time -23,
// the way back gives -11 and 7. Mux times can be negative, so the result must stay signed.
TEST(RouteTiming, WorkedExamples) {
  const struct {
    std::uint32_t source, destination;
    std::int32_t displacement;
    std::uint32_t direction;
    std::int32_t mux_time;
  } cases[] = {
      {0, 53, 13, 1, -23}, {53, 0, -11, 2, 7},     {32, 260, -41, 2, 49}, {53, 63, -10, 2, -14},
      {1024, 0, 1, 1, 3},  {1440, 0, -47, 2, 112}, {1, 0, -5, 2, -25},    {0, 1, 5, 1, -25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source << " -> " << c.destination);
    EXPECT_EQ(route_displacement(c.source, c.destination), c.displacement);
    EXPECT_EQ(direction(c.source, c.destination), c.direction);
    EXPECT_EQ(time_to_mux(c.source, c.destination), c.mux_time);
  }
}

TEST(RouteTiming, IgnoresIdBitsAboveTheTileRow) {
  const std::uint32_t pairs[][2] = {{0, 53}, {53, 0}, {32, 260}, {1440, 0}, {1, 1412}};
  for (const auto& [source, destination] : pairs) {
    // The masks set bits 11 to 15 and bits 11 to 31, the part of an id that the route functions
    // must ignore.
    for (const std::uint32_t high : {0xF800u, 0xFFFFF800u}) {
      EXPECT_EQ(time_to_mux(source | high, destination | high), time_to_mux(source, destination));
      EXPECT_EQ(route_displacement(source | high, destination), route_displacement(source, destination));
      EXPECT_EQ(direction(source, destination | high), direction(source, destination));
    }
  }
  // The widest inputs stay well-defined (the sanitizer presets would flag an overflow).
  EXPECT_EQ(route_displacement(0xFFFFFFFF, 0xFFFFFFFF) % 6 != 0, true);
  static_cast<void>(time_to_mux(0xFFFFFFFF, 0));
}

// Every ordered pair of distinct q420 tiles.
TEST(RouteTiming, RangesOverAllOrderedPairs) {
  const Topology topology = Topology::q420();
  std::int32_t lowest_mux = 0;
  std::int32_t highest_mux = 0;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> at_highest;
  bool lowest_reached_by_90_to_136 = false;
  for (std::uint16_t sender = 0; sender < Q420_TILE_COUNT; ++sender) {
    const std::uint32_t source = *topology.physical(sender);
    for (std::uint16_t receiver = 0; receiver < Q420_TILE_COUNT; ++receiver) {
      if (receiver == sender) continue;
      const std::uint32_t destination = *topology.physical(receiver);
      const std::int32_t displacement = route_displacement(source, destination);
      ASSERT_NE(displacement, 0) << sender << " -> " << receiver;
      ASSERT_GE(displacement, -47);
      ASSERT_LE(displacement, 47);
      // With zero ruled out above, the sign alone settles the direction: 1 for positive, 2 for
      // negative.
      ASSERT_EQ(direction(source, destination), displacement >= 1 ? 1u : 2u);

      const std::int32_t mux = time_to_mux(source, destination);
      ASSERT_GE(mux, -78) << sender << " -> " << receiver;
      ASSERT_LE(mux, 112) << sender << " -> " << receiver;
      lowest_mux = std::min(lowest_mux, mux);
      // A new maximum drops the earlier pairs, and the test after it then records the new pair and
      // later ties. The outer loop runs by sender, so the list comes out in the order of the
      // expected one.
      if (mux > highest_mux) {
        highest_mux = mux;
        at_highest.clear();
      }
      if (mux == highest_mux) at_highest.emplace_back(sender, receiver);
      if (sender == 90 && receiver == 136) lowest_reached_by_90_to_136 = mux == -78;
    }
  }
  EXPECT_EQ(lowest_mux, -78);
  EXPECT_TRUE(lowest_reached_by_90_to_136);
  EXPECT_EQ(highest_mux, 112);
  const std::vector<std::pair<std::uint16_t, std::uint16_t>> expected{{780, 0}, {781, 0}};
  EXPECT_EQ(at_highest, expected);
}

// Tries both edges from either side; the error carries the refused count unchanged.
TEST(ValidateCount, AcceptsOneToTheLargestExchange) {
  const std::uint32_t accepted[] = {1, 2, 64, 65, EXCHANGE_MAX_COUNT};
  for (const std::uint32_t count : accepted)
    EXPECT_TRUE(validate_count(count).has_value()) << count;
  const std::uint32_t rejected[] = {0, EXCHANGE_MAX_COUNT + 1, 0xFFFFFFFF};
  for (const std::uint32_t count : rejected)
    EXPECT_EQ(validate_count(count), std::unexpected(ExchangeError::Count(count)));
}

}  // namespace
}  // namespace norax_exchange

namespace norax_exchange {
namespace {

// The batch form of the mux time equals the mux time for every pair of ids
// (route timing reads bits 0-10 of each, so these pairs are all there are),
// and every mux time fits the 16 bits in which the multicast planner keeps it.
TEST(RouteTiming, MuxTimesFromOneSourceMatchTheMuxTime) {
  for (std::uint32_t source = 0; source < 2048; ++source) {
    const detail::MuxTimesFrom from(source);
    for (std::uint32_t destination = 0; destination < 2048; ++destination) {
      ASSERT_EQ(from(destination), time_to_mux(source, destination)) << source << " -> " << destination;
      // 1000 is far inside the 16-bit limit of 32767, so a change in the formula fails here well
      // before a value would be cut.
      ASSERT_LE(std::abs(from(destination)), 1000) << source << " -> " << destination;
    }
    // Sets bits 16 to 31 of the destination to show that the batch form ignores them too.
    ASSERT_EQ(from(0xFFFF0000u | source), time_to_mux(source, 0xFFFF0000u | source));
  }
}

}  // namespace
}  // namespace norax_exchange
