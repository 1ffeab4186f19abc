// Check of one tile's two exchange roles, a receive and a later send, laid on
// one event timeline by the program builder.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <norax_exchange/timing.hpp>
#include <norax_exchange/topology.hpp>

#include "check.hpp"

namespace tests {

// Follows tile 736 through two multicasts: it receives 64 words from tile 0, then sends 64 words
// to tile 1286. The second plan is given an offset past the first plan's horizon, and the builder
// joins the receiver row of the first with the sender row of the second. The joined program must
// have one entry, end with a return and last exactly as long as the second plan.
NORAX_CHECK(encoder_places_receive_then_send_on_one_event_timeline) {
  using namespace norax_exchange;

  // The largest cycle count over a plan's rows, the sender row first.
  const auto horizon_of = [](const MulticastPlan& plan) {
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

  const Topology topology = Topology::q420();
  const std::array<std::uint16_t, 1> first_receivers{736};
  const MulticastPlan first = norax_runner::expect_ok(topology.multicast(0, first_receivers, 64, 0));
  const std::uint32_t first_horizon = horizon_of(first);
  const std::array<std::uint16_t, 1> second_receivers{1286};
  // The offset is one past the longest row of the first plan, so the send cannot overlap the
  // receive.
  const MulticastPlan second = norax_runner::expect_ok(
      topology.multicast(736, second_receivers, 64, norax_runner::checked_add(first_horizon, 1u)));
  const std::uint32_t horizon = horizon_of(second);

  PlanProgramBuilder builder;
  // Rows go in by time: the receive comes first because the send is scheduled after it.
  norax_runner::expect_ok(builder.append_scheduled_row(norax_runner::at(first.receivers, 0)));
  norax_runner::expect_ok(builder.append_scheduled_row(second.sender));
  // The horizon covers the receiver on tile 1286 as well, so it can lie beyond the end of the
  // relay's own send. Finishing consumes the builder, hence the move.
  const std::vector<std::uint32_t> relay = norax_runner::expect_ok(std::move(builder).finish(horizon));

  // Calling front on an empty vector is undefined, so an empty program becomes an empty optional
  // and fails the comparison instead.
  const std::optional<std::uint32_t> first_word =
      relay.empty() ? std::nullopt : std::optional<std::uint32_t>(relay.front());
  norax_runner::assert_eq(first_word, std::optional<std::uint32_t>(ROW_ENTRY_INSTRUCTION));
  const std::optional<std::uint32_t> last_word =
      relay.empty() ? std::nullopt : std::optional<std::uint32_t>(relay.back());
  norax_runner::assert_eq(last_word, std::optional<std::uint32_t>(ROW_RETURN_INSTRUCTION));
  // Both appended rows carry an entry word of their own; the joined program may keep just one.
  norax_runner::assert_eq(std::ranges::count(relay, ROW_ENTRY_INSTRUCTION), 1);
  norax_runner::assert_eq(norax_runner::expect_ok(plan_event_cycles(relay)), horizon);
}

}  // namespace tests
