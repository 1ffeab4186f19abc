// Checks of the tile topology and the tile-to-tile planners: the q420 table,
// point-to-point and multicast plans against reference words, the route of a
// multicast's first send, and how plan horizons grow with the transfer size
// and differ with the route.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>

#include <norax_exchange/timing.hpp>
#include <norax_exchange/topology.hpp>

#include "check.hpp"
#include "reference_vectors.hpp"
#include "support.hpp"

namespace tests {

// Runs the q420 planners on fixed tiles and compares the results with reference words, with each
// other, or with single bit fields. Point-to-point plans are matched as complete rows from the
// reference table, while multicast plans are matched at selected word positions. Those positions
// rely on the row layout: the entry word at index 0, the sender's delay at 1 and its first send at
// 2. Each check builds its own topology, so they share no state and can run in any order.
NORAX_CHECK(q420_mapping_is_a_permutation) {
  using namespace norax_exchange;

  const Topology topology = Topology::q420();
  std::set<std::uint16_t> physical;
  const auto tile_count = static_cast<std::uint16_t>(topology.tile_count());
  for (std::uint16_t logical = 0; logical < tile_count; ++logical) {
    physical.insert(norax_runner::expect_ok(topology.physical(logical)));
  }
  // Together with the bound below, 1472 distinct ids mean that no physical tile is missed or used
  // twice.
  norax_runner::assert_eq(physical.size(), std::size_t{1472});
  norax_runner::assert_eq(norax_runner::expect_ok(topology.physical(46)), std::uint16_t{1409});
  NORAX_ASSERT(std::ranges::all_of(physical, [](std::uint16_t id) { return id < 1472; }));
}

NORAX_CHECK(point_to_point_matches_oracle_vectors) {
  using namespace norax_exchange;

  const Topology topology = Topology::q420();
  // A new reference entry is picked up by this loop without a change here.
  for (const reference::PointToPointPlan& c : reference::POINT_TO_POINT_PLANS) {
    const Plan plan = norax_runner::expect_ok(topology.point_to_point(c.sender, c.receiver, c.count));
    norax_runner::assert_eq(plan.sender, c.sender_row);
    norax_runner::assert_eq(plan.receiver, c.receiver_row);
  }
}

NORAX_CHECK(event_horizon_tracks_transfer_size_and_route) {
  using namespace norax_exchange;

  const Topology topology = Topology::q420();
  const std::array<std::uint16_t, 2> receivers{736, 1286};
  // The two plans differ only in count, 1 against 1024 words, so the longer horizon asserted below
  // must come from the transfer size.
  const MulticastPlan short_plan = norax_runner::expect_ok(topology.multicast(0, receivers, 1, 0));
  const MulticastPlan long_plan = norax_runner::expect_ok(topology.multicast(0, receivers, 1024, 0));

  NORAX_ASSERT(horizon(short_plan) > 0);
  const std::uint32_t long_horizon = horizon(long_plan);
  NORAX_ASSERT(long_horizon > horizon(short_plan));
  const std::uint32_t first_receiver_cycles =
      norax_runner::expect_ok(plan_event_cycles(norax_runner::at(short_plan.receivers, 0)));
  const std::uint32_t second_receiver_cycles =
      norax_runner::expect_ok(plan_event_cycles(norax_runner::at(short_plan.receivers, 1)));
  // Equal counts and a shared start leave the receivers' positions as the one source of this
  // difference.
  norax_runner::assert_ne(first_receiver_cycles, second_receiver_cycles);
}

NORAX_CHECK(multicast_matches_oracle_vectors) {
  using namespace norax_exchange;

  const Topology topology = Topology::q420();
  const std::array<std::uint16_t, 2> receivers{274, 1286};
  const MulticastPlan plan = norax_runner::expect_ok(topology.multicast(0, receivers, 3, 0));
  // The sender row starts with the entry word, then a delay of 0x16, which advances 23 cycles
  // because the field stores one less. The send follows, with count 3 stored as 2 in bits 21 to
  // 26.
  norax_runner::assert_eq(plan.sender[0], 0x41800003u);
  norax_runner::assert_eq(plan.sender[1], 0x40A00016u);
  norax_runner::assert_eq(plan.sender[2], 0x78400003u);
  // The low 13 bits of this word are the sender's physical id, which is 0 for logical tile 0.
  norax_runner::assert_eq(norax_runner::at(plan.receivers, 0)[1], 0x64000000u);
  norax_runner::assert_eq(norax_runner::at(plan.receivers, 0)[2], 0x64008640u);
  norax_runner::assert_eq(norax_runner::at(plan.receivers, 0)[3], 0x61814000u);

  // The larger count swaps two words of the receiver row: with 3 words the one starting with 0x64
  // stands at index 2 and the one starting with 0x61 at index 3, with 52 words it is the other way
  // round.
  const std::array<std::uint16_t, 2> boundary_receivers{100, 900};
  const MulticastPlan boundary = norax_runner::expect_ok(topology.multicast(736, boundary_receivers, 52, 0));
  norax_runner::assert_eq(norax_runner::at(boundary.receivers, 0)[2], 0x61D14000u);
  norax_runner::assert_eq(norax_runner::at(boundary.receivers, 0)[3], 0x64000640u);
}

// The low three bits of a send select its route. Sending to tile 1 alone gives 1, while adding
// tile 2 gives 3, so a multicast with one receiver must not fall back to the fan-out value.
NORAX_CHECK(single_receiver_uses_the_directional_send_route) {
  using namespace norax_exchange;

  const Topology topology = Topology::q420();
  const std::array<std::uint16_t, 1> one{1};
  const std::array<std::uint16_t, 2> two{1, 2};
  const MulticastPlan unicast = norax_runner::expect_ok(topology.multicast(0, one, 16, 0));
  const MulticastPlan fanout = norax_runner::expect_ok(topology.multicast(0, two, 16, 0));
  // Index 2 is the send only while a delay word stands between it and the entry word.
  norax_runner::assert_eq(unicast.sender[2] & 7, 1u);
  norax_runner::assert_eq(fanout.sender[2] & 7, 3u);
}

/// This file's registry entries, one per check, in the order the checks stand above.
inline constexpr std::array TOPOLOGY_CHECKS{
    q420_mapping_is_a_permutation_entry,
    point_to_point_matches_oracle_vectors_entry,
    event_horizon_tracks_transfer_size_and_route_entry,
    multicast_matches_oracle_vectors_entry,
    single_receiver_uses_the_directional_send_route_entry,
};

}  // namespace tests
