// Checks of the multicast planner against reference words, and of the route
// its first send word takes toward one receiver and toward several.
#pragma once

#include <array>
#include <cstdint>

#include <norax_exchange/topology.hpp>

#include "check.hpp"

namespace tests {

// Plans multicasts from fixed senders on the q420 topology and compares selected words of the
// sender row and the first receiver row with literals. Word 2 of the sender row is its first send,
// and its low three bits hold the route.
NORAX_CHECK(multicast_matches_oracle_vectors) {
  using namespace norax_exchange;

  const Topology topology = Topology::q420();
  const std::array<std::uint16_t, 2> receivers{274, 1286};
  const MulticastPlan plan = norax_runner::expect_ok(topology.multicast(0, receivers, 3, 0));
  norax_runner::assert_eq(plan.sender[0], 0x41800003u);
  norax_runner::assert_eq(plan.sender[1], 0x40A00016u);
  norax_runner::assert_eq(plan.sender[2], 0x78400003u);
  norax_runner::assert_eq(norax_runner::at(plan.receivers, 0)[1], 0x64000000u);
  norax_runner::assert_eq(norax_runner::at(plan.receivers, 0)[2], 0x64008640u);
  norax_runner::assert_eq(norax_runner::at(plan.receivers, 0)[3], 0x61814000u);

  // In this first receiver row the 0x61 word precedes the word ending in 640; in the plan above it
  // follows it.
  const std::array<std::uint16_t, 2> boundary_receivers{100, 900};
  const MulticastPlan boundary = norax_runner::expect_ok(topology.multicast(736, boundary_receivers, 52, 0));
  norax_runner::assert_eq(norax_runner::at(boundary.receivers, 0)[2], 0x61D14000u);
  norax_runner::assert_eq(norax_runner::at(boundary.receivers, 0)[3], 0x64000640u);
}

NORAX_CHECK(single_receiver_uses_the_directional_send_route) {
  using namespace norax_exchange;

  const Topology topology = Topology::q420();
  const std::array<std::uint16_t, 1> one{1};
  const std::array<std::uint16_t, 2> two{1, 2};
  const MulticastPlan unicast = norax_runner::expect_ok(topology.multicast(0, one, 16, 0));
  const MulticastPlan fanout = norax_runner::expect_ok(topology.multicast(0, two, 16, 0));
  // One receiver gives route 1, as in the reference point-to-point plan from tile 0; adding a
  // second receiver changes it to 3.
  norax_runner::assert_eq(unicast.sender[2] & 7, 1u);
  norax_runner::assert_eq(fanout.sender[2] & 7, 3u);
}

}  // namespace tests
