// Checks of the instruction encoders (operand fields, exact words, operand
// limits) and of the program builder that lays one tile's receive and later
// send on one event timeline.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <norax_exchange/encoding.hpp>
#include <norax_exchange/timing.hpp>
#include <norax_exchange/topology.hpp>

#include "check.hpp"
#include "support.hpp"

namespace tests {

// Three stages: fields are masked back out of encoded words, then operands outside their range
// must give no value, then whole words are compared so that the opcode bits count too.
NORAX_CHECK(scalar_instruction_encoders_preserve_operands_and_reject_overflow) {
  using namespace norax_exchange;

  // Both operands are the largest accepted: 15 fills bits 20 to 23 and 0xFFFFF fills bits 0 to 19.
  // The rejections below use 16 and 0x100000, one past each.
  std::uint32_t w = norax_runner::expect_ok(encode_setzi_m(15, 0xFFFFF));
  norax_runner::assert_eq((w >> 20) & 0xF, 15u);
  norax_runner::assert_eq(w & 0xFFFFF, 0xFFFFFu);

  w = norax_runner::expect_ok(encode_put_special_m(0xA6, 8));
  norax_runner::assert_eq((w >> 20) & 0xF, 8u);
  norax_runner::assert_eq(w & 0xFF, 0xA6u);

  w = norax_runner::expect_ok(encode_br_m(10));
  norax_runner::assert_eq((w >> 20) & 0xF, 10u);

  w = norax_runner::expect_ok(encode_call_m_immediate(10, 0x4C100));
  norax_runner::assert_eq((w >> 20) & 0xF, 10u);
  // The target is held as a word address in 19 bits: 0x4C100 / 4 = 0x13040, and shifting left by 2
  // gives the byte address back.
  norax_runner::assert_eq((w & 0x7FFFF) << 2, 0x4C100u);

  NORAX_ASSERT(!encode_setzi_m(16, 0).has_value());
  NORAX_ASSERT(!encode_setzi_m(0, 0x100000).has_value());
  NORAX_ASSERT(!encode_put_special_m(0, 16).has_value());
  NORAX_ASSERT(!encode_br_m(16).has_value());
  NORAX_ASSERT(!encode_call_m_immediate(16, 0).has_value());
  // Address 2 is not a multiple of 4, so it has no word address; 0x200000 / 4 = 0x80000 is the
  // first value too wide for 19 bits.
  NORAX_ASSERT(!encode_call_m_immediate(0, 2).has_value());
  NORAX_ASSERT(!encode_call_m_immediate(0, 0x200000).has_value());

  // The second argument lands in bits 20 to 23, above the first in bits 16 to 19, so 8, 11, 15
  // reads as B, 8, F in the word.
  norax_runner::assert_eq(norax_runner::expect_ok(encode_ld32_m_immediate(8, 11, 15, 1)), 0x01B8F001u);
  norax_runner::assert_eq(norax_runner::expect_ok(encode_st32_m_immediate(2, 11, 15, 0)), 0x4FB2F000u);
  // The negative immediate is kept as 16-bit two's complement: -32 becomes 0xFFE0.
  norax_runner::assert_eq(norax_runner::expect_ok(encode_add_m_immediate(11, 11, -32)), 0x22BBFFE0u);
  norax_runner::assert_eq(norax_runner::expect_ok(encode_and_m_immediate(0, 8, 1)), 0x42800001u);
  norax_runner::assert_eq(norax_runner::expect_ok(encode_brz_m_immediate(0, 0x4C100)), 0x13013040u);
}

NORAX_CHECK(encodes_supervisor_send_fields) {
  using namespace norax_exchange;

  // The fields sit side by side: 1 << 21 is 0x200000, 0x14079 << 3 is 0xA03C8, and 3 fills the low
  // three bits, giving 0x2A03CB below the opcode.
  norax_runner::assert_eq(norax_runner::expect_ok(encode_send(1, 3, 0x14079)), 0x782A03CBu);
  norax_runner::assert_eq(norax_runner::expect_ok(encode_send(1, 3, 0x1407B)), 0x782A03DBu);

  // Each call puts one operand just past its field of 6, 3 or 18 bits.
  NORAX_ASSERT(!encode_send(64, 3, 0).has_value());
  NORAX_ASSERT(!encode_send(1, 8, 0).has_value());
  NORAX_ASSERT(!encode_send(1, 3, 0x40000).has_value());
}

NORAX_CHECK(encoder_places_receive_then_send_on_one_event_timeline) {
  using namespace norax_exchange;

  const Topology topology = Topology::q420();
  const std::array<std::uint16_t, 1> first_receivers{736};
  const MulticastPlan first = norax_runner::expect_ok(topology.multicast(0, first_receivers, 64, 0));
  const std::uint32_t first_horizon = horizon(first);
  // Tile 736 receives in the first plan and sends in this one, which is placed one past the first
  // plan's horizon.
  const std::array<std::uint16_t, 1> second_receivers{1286};
  const MulticastPlan second = norax_runner::expect_ok(
      topology.multicast(736, second_receivers, 64, norax_runner::checked_add(first_horizon, 1u)));
  // From here on `horizon` names this variable, so the helper is called by its full name.
  const std::uint32_t horizon = tests::horizon(second);

  PlanProgramBuilder builder;
  norax_runner::expect_ok(builder.append_scheduled_row(norax_runner::at(first.receivers, 0)));
  norax_runner::expect_ok(builder.append_scheduled_row(second.sender));
  const std::vector<std::uint32_t> relay = norax_runner::expect_ok(std::move(builder).finish(horizon));

  norax_runner::assert_eq(first_of(relay), std::optional<std::uint32_t>(ROW_ENTRY_INSTRUCTION));
  norax_runner::assert_eq(last_of(relay), std::optional<std::uint32_t>(ROW_RETURN_INSTRUCTION));
  // The two rows must merge into one program with a single entry word, not stand as two complete
  // rows back to back.
  norax_runner::assert_eq(std::ranges::count(relay, ROW_ENTRY_INSTRUCTION), 1);
  norax_runner::assert_eq(norax_runner::expect_ok(plan_event_cycles(relay)), horizon);
}

/// This file's registry entries, one per check, in the order the checks stand above.
inline constexpr std::array ENCODING_TIMING_CHECKS{
    scalar_instruction_encoders_preserve_operands_and_reject_overflow_entry,
    encodes_supervisor_send_fields_entry,
    encoder_places_receive_then_send_on_one_event_timeline_entry,
};

}  // namespace tests
