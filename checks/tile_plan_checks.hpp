// Checks of the tile topology and the point-to-point plans, and of how plan
// horizons grow with the transfer size and differ with the route.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <set>

#include <norax_exchange/timing.hpp>
#include <norax_exchange/topology.hpp>

#include "check.hpp"

namespace tests {

// Builds the q420 topology afresh in each check and pins it from three sides. Mapping the logical
// tiles must give 1472 distinct ids below 1472, literal rows fix the exact words of four
// point-to-point plans, and the cycle counts of two multicast plans are compared with each other
// instead of with fixed numbers. Planner results pass through expect_ok first, so rows are
// compared only once a plan exists.
NORAX_CHECK(q420_mapping_is_a_permutation) {
  using namespace norax_exchange;

  const Topology topology = Topology::q420();
  std::set<std::uint16_t> physical;
  const auto tile_count = static_cast<std::uint16_t>(topology.tile_count());
  for (std::uint16_t logical = 0; logical < tile_count; ++logical) {
    physical.insert(norax_runner::expect_ok(topology.physical(logical)));
  }
  // The set drops duplicates, so two tiles sharing one id would leave fewer than 1472 entries.
  // With the range test below, this forces the ids to be exactly 0 to 1471.
  norax_runner::assert_eq(physical.size(), std::size_t{1472});
  // The identity mapping would pass the other two assertions as well; this known pair rules it
  // out.
  norax_runner::assert_eq(norax_runner::expect_ok(topology.physical(46)), std::uint16_t{1409});
  NORAX_ASSERT(std::ranges::all_of(physical, [](std::uint16_t id) { return id < 1472; }));
}

NORAX_CHECK(point_to_point_matches_oracle_vectors) {
  using namespace norax_exchange;

  struct Case {
    std::uint16_t sender;
    std::uint16_t receiver;
    std::uint32_t count;
    Row expected_sender;
    Row expected_receiver;
  };
  // The counts show in the third sender word: 3 and 52 appear as 2 and 51 in bits 21 to 26
  // (0x78400001, 0x7E600002). Count 65 fills that field with 63 and needs a fourth word before the
  // return word. Receiver rows begin with 1, which moves their entry word to the second place.
  const std::array<Case, 4> cases{{
      {0,
       1286,
       3,
       {0x41800003, 0x40A00086, 0x78400001, 0x43A00000, 0, 0, 0, 0, 0},
       {1, 0x41800003, 0x641C0000, 0x64008640, 0x61800000, 0x40A00007, 0x43A00000, 0, 0}},
      {736,
       100,
       52,
       {0x41800003, 0x40A0003E, 0x7E600002, 0x43A00000, 0, 0, 0, 0, 0},
       {1, 0x41800003, 0x641C0000, 0x61D00000, 0x64000640, 0x40A00038, 0x43A00000, 0, 0}},
      {1286,
       1471,
       65,
       {0x41800003, 0x40A0007D, 0x7FE00002, 0x70000002, 0x43A00000, 0, 0, 0, 0},
       {1, 0x41800003, 0x641C0000, 0x61980000, 0x64030640, 0x40A00038, 0x43A00000, 0, 0}},
      {32,
       0,
       4148,
       {0x41800003, 0x40A0006C, 0x7FE00001, 0x766FC001, 0x43A00000, 0, 0, 0, 0},
       {1, 0x41800003, 0x641C0000, 0x61980000, 0x67FFC640, 0x40A00038, 0x43A00000, 0, 0}},
  }};

  const Topology topology = Topology::q420();
  for (const Case& c : cases) {
    const Plan plan = norax_runner::expect_ok(topology.point_to_point(c.sender, c.receiver, c.count));
    // Whole rows are compared, so the zeros after the return word are part of the expected result
    // too.
    norax_runner::assert_eq(plan.sender, c.expected_sender);
    norax_runner::assert_eq(plan.receiver, c.expected_receiver);
  }
}

NORAX_CHECK(event_horizon_tracks_transfer_size_and_route) {
  using namespace norax_exchange;

  const Topology topology = Topology::q420();
  const std::array<std::uint16_t, 2> receivers{736, 1286};
  const MulticastPlan short_plan = norax_runner::expect_ok(topology.multicast(0, receivers, 1, 0));
  const MulticastPlan long_plan = norax_runner::expect_ok(topology.multicast(0, receivers, 1024, 0));

  // The largest cycle count over the plan's rows, the sender row first.
  const auto horizon = [](const MulticastPlan& plan) {
    // The sender row is considered unconditionally, so a value is present by the time expect_some
    // reads it, even for a plan without receiver rows.
    std::optional<std::uint32_t> largest;
    const auto consider = [&largest](const Row& row) {
      const std::uint32_t cycles = norax_runner::expect_ok(plan_event_cycles(row));
      if (!largest || cycles > *largest) largest = cycles;
    };
    consider(plan.sender);
    for (const Row& row : plan.receivers)
      consider(row);
    return norax_runner::expect_some(largest);
  };

  NORAX_ASSERT(horizon(short_plan) > 0);
  const std::uint32_t long_horizon = horizon(long_plan);
  NORAX_ASSERT(long_horizon > horizon(short_plan));
  const std::uint32_t first_receiver_cycles =
      norax_runner::expect_ok(plan_event_cycles(norax_runner::at(short_plan.receivers, 0)));
  const std::uint32_t second_receiver_cycles =
      norax_runner::expect_ok(plan_event_cycles(norax_runner::at(short_plan.receivers, 1)));
  // Both rows belong to one plan with the same start and count, so a difference in cycles can come
  // only from where the two receivers sit.
  norax_runner::assert_ne(first_receiver_cycles, second_receiver_cycles);
}

}  // namespace tests
