// Checks of row post-processing on planned rows: normalising a send word,
// finalising a point-to-point receiver, address patches, offsets, and the
// receiver rows of a one-word multicast.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ranges>
#include <vector>

#include <norax_exchange/rows.hpp>
#include <norax_exchange/timing.hpp>
#include <norax_exchange/topology.hpp>

#include "check.hpp"

namespace tests {

// Takes rows, mostly planned by the q420 topology, through the steps that make them ready to use,
// and tests the fields each step may change. Normalising, patching and offsetting edit a row in
// place, so the checks save the earlier words or cycle counts first, while finalising returns a
// new row. Expected values are field contents and cycle differences rather than whole rows.
NORAX_CHECK(normalizes_only_the_sender_address_field) {
  using namespace norax_exchange;

  const std::uint32_t send = norax_runner::expect_ok(encode_send(1, 3, 0x1A048));
  std::array<std::uint32_t, 3> row{ROW_ENTRY_INSTRUCTION, send, ROW_RETURN_INSTRUCTION};
  // The call below overwrites the row, so this copy is what shows which bits changed.
  const std::array<std::uint32_t, 3> original = row;
  const auto [index, instruction] = norax_runner::expect_some(normalize_sender_instruction(row));
  norax_runner::assert_eq(index, std::size_t{1});
  norax_runner::assert_eq(instruction, original[1]);
  // XOR leaves the changed bits. Their being exactly the set bits of the address field means that
  // the field was cleared and the rest of the word kept.
  norax_runner::assert_eq(row[1] ^ original[1], original[1] & 0x1FFFF8);
  norax_runner::assert_eq(row[0], original[0]);
  norax_runner::assert_eq(row[2], original[2]);
}

// The reference receiver rows open with the word 1 and return at index 6. The finalised row starts
// at 0x41800003 and returns at index 5, one place earlier.
NORAX_CHECK(finalizes_point_receiver_for_direct_execution) {
  using namespace norax_exchange;

  const Topology topology = Topology::q420();
  const Plan plan = norax_runner::expect_ok(topology.point_to_point(274, 1286, 64));
  // Plans name tiles by logical number, but finalising needs the sender's physical one.
  const std::uint16_t source_physical = norax_runner::expect_ok(topology.physical(274));
  const Row row = norax_runner::expect_ok(finalize_point_receiver(plan.receiver, source_physical));
  norax_runner::assert_eq(row[0], 0x41800003u);
  norax_runner::assert_eq(row[1] & 0x1FFF, 9u);
  norax_runner::assert_eq(row[5], 0x43A00000u);
}

NORAX_CHECK(validates_limits_and_patches_addresses) {
  using namespace norax_exchange;

  const Topology topology = Topology::q420();
  // A count of zero and a repeated receiver must come back as errors, each of its own kind, and
  // not as a plan.
  norax_runner::assert_eq(topology.point_to_point(0, 1, 0), std::unexpected(ExchangeError::Count(0)));
  const std::array<std::uint16_t, 2> repeated{1, 1};
  norax_runner::assert_eq(topology.multicast(0, repeated, 1, 0),
                          std::unexpected(ExchangeError::ReceiverSet()));

  const std::array<std::uint16_t, 1> receivers{274};
  MulticastPlan plan = norax_runner::expect_ok(topology.multicast(0, receivers, 65, 0));
  norax_runner::expect_ok(patch_sender_address(plan.sender, 0x52040));
  norax_runner::expect_ok(patch_receiver_address(norax_runner::at(plan.receivers, 0), 0x53080));
  // The send field holds the word address from bit 3 up: 0x52040 / 4 = 0x14810, and 0x14810 * 8 =
  // 0xA4080.
  norax_runner::assert_eq(plan.sender[2] & 0x1FFFF8, 0xA4080u);
  // The receiver word keeps only 13 bits of the word address: 0x53080 / 4 = 0x14C20, whose low 13
  // bits are 0xC20.
  norax_runner::assert_eq(norax_runner::at(plan.receivers, 0)[2] & 0x1FFF, 0xC20u);
}

// Sender and receiver get the same shift, which keeps their timing relative to each other. Both
// cycle counts must grow by exactly 5000.
NORAX_CHECK(plan_offsets_extend_beyond_route_timing_fields) {
  using namespace norax_exchange;

  const Topology topology = Topology::q420();
  const std::array<std::uint16_t, 2> receivers{1, 2};
  MulticastPlan plan = norax_runner::expect_ok(topology.multicast(0, receivers, 4096, 0));
  const std::uint32_t sender_cycles = norax_runner::expect_ok(plan_event_cycles(plan.sender));
  // A reference, so that the offset below changes the row inside the plan.
  Row& receiver = norax_runner::at(plan.receivers, 0);
  const std::uint32_t receiver_cycles = norax_runner::expect_ok(plan_event_cycles(receiver));
  norax_runner::expect_ok(offset_plan(plan.sender, 5000));
  norax_runner::expect_ok(offset_plan(receiver, 5000));

  const std::uint32_t offset_sender_cycles = norax_runner::expect_ok(plan_event_cycles(plan.sender));
  norax_runner::assert_eq(offset_sender_cycles, norax_runner::checked_add(sender_cycles, 5000u));
  const std::uint32_t offset_receiver_cycles = norax_runner::expect_ok(plan_event_cycles(receiver));
  norax_runner::assert_eq(offset_receiver_cycles, norax_runner::checked_add(receiver_cycles, 5000u));
}

NORAX_CHECK(one_word_multicast_omits_zero_length_xpic_stage) {
  using namespace norax_exchange;

  const Topology topology = Topology::q420();
  std::vector<std::uint16_t> receivers;
  const auto tile_count = static_cast<std::uint16_t>(topology.tile_count());
  // Starts at 1 because tile 0 is the sender; all other tiles receive.
  for (std::uint16_t logical = 1; logical < tile_count; ++logical)
    receivers.push_back(logical);
  const MulticastPlan plan = norax_runner::expect_ok(topology.multicast(0, receivers, 1, 0));

  // Each row is copied, since the plan is const and patching writes to the row.
  for (Row row : plan.receivers) {
    // Exactly one word of this class may remain, so an extra stage fails the count.
    norax_runner::assert_eq(
        std::ranges::count_if(
            row, [](std::uint32_t word) { return (word & PIC_OPCODE_MASK) == DELAY_XPIC_OPCODE; }),
        1);
    const std::uint32_t cycles = norax_runner::expect_ok(plan_event_cycles(row));
    norax_runner::expect_ok(patch_receiver_address(row, 0x50000));
    // Writing an address must leave the row's timing untouched.
    norax_runner::assert_eq(norax_runner::expect_ok(plan_event_cycles(row)), cycles);

    // Rows are padded with zeros after the return, so the search runs from the back to the first
    // nonzero word. The iterator points into row itself and outlives the temporary view.
    const auto last =
        std::ranges::find_if(row | std::views::reverse, [](std::uint32_t word) { return word != 0; });
    // An all-zero row yields nullopt, which fails the comparison without dereferencing the end
    // iterator.
    const std::optional<std::uint32_t> last_word =
        last == (row | std::views::reverse).end() ? std::nullopt : std::optional<std::uint32_t>(*last);
    norax_runner::assert_eq(last_word, std::optional<std::uint32_t>(0x43A00000));
  }
}

/// This file's registry entries, one per check, in the order the checks stand above.
inline constexpr std::array ROWS_CHECKS{
    normalizes_only_the_sender_address_field_entry,
    finalizes_point_receiver_for_direct_execution_entry,
    validates_limits_and_patches_addresses_entry,
    plan_offsets_extend_beyond_route_timing_fields_entry,
    one_word_multicast_omits_zero_length_xpic_stage_entry,
};

}  // namespace tests
