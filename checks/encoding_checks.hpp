// Checks of the instruction encoders: operand fields, exact words, operand limits.
#pragma once

#include <cstdint>

#include <norax_exchange/encoding.hpp>

#include "check.hpp"

namespace tests {

// Pins down the bit layout of the instruction encoders in two ways. Some results are taken apart
// with shifts and masks to find an operand again, others are compared with complete words, which
// also fixes the opcode bits. Each encoder tested for limits gets operands just past a field's
// range and must return no value rather than a truncated word.
NORAX_CHECK(scalar_instruction_encoders_preserve_operands_and_reject_overflow) {
  using namespace norax_exchange;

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
  // The call target is stored in words: 0x4C100 is held as 0x13040, and shifting left by 2
  // restores it.
  norax_runner::assert_eq((w & 0x7FFFF) << 2, 0x4C100u);

  NORAX_ASSERT(!encode_setzi_m(16, 0).has_value());
  NORAX_ASSERT(!encode_setzi_m(0, 0x100000).has_value());
  NORAX_ASSERT(!encode_put_special_m(0, 16).has_value());
  NORAX_ASSERT(!encode_br_m(16).has_value());
  NORAX_ASSERT(!encode_call_m_immediate(16, 0).has_value());
  // Address 2 is not a multiple of 4, and 0x200000 is the first address whose word index needs
  // more than 19 bits.
  NORAX_ASSERT(!encode_call_m_immediate(0, 2).has_value());
  NORAX_ASSERT(!encode_call_m_immediate(0, 0x200000).has_value());

  norax_runner::assert_eq(norax_runner::expect_ok(encode_ld32_m_immediate(8, 11, 15, 1)), 0x01B8F001u);
  norax_runner::assert_eq(norax_runner::expect_ok(encode_st32_m_immediate(2, 11, 15, 0)), 0x4FB2F000u);
  // The immediate is 16-bit two's complement, so -32 becomes 0xFFE0 in the low half.
  norax_runner::assert_eq(norax_runner::expect_ok(encode_add_m_immediate(11, 11, -32)), 0x22BBFFE0u);
  norax_runner::assert_eq(norax_runner::expect_ok(encode_and_m_immediate(0, 8, 1)), 0x42800001u);
  norax_runner::assert_eq(norax_runner::expect_ok(encode_brz_m_immediate(0, 0x4C100)), 0x13013040u);
}

NORAX_CHECK(encodes_supervisor_send_fields) {
  using namespace norax_exchange;

  // The address field starts at bit 3: 0x14079 << 3 is 0xA03C8, the 3 fills the low bits, and the
  // 1 sits at bit 21.
  norax_runner::assert_eq(norax_runner::expect_ok(encode_send(1, 3, 0x14079)), 0x782A03CBu);
  norax_runner::assert_eq(norax_runner::expect_ok(encode_send(1, 3, 0x1407B)), 0x782A03DBu);

  NORAX_ASSERT(!encode_send(64, 3, 0).has_value());
  NORAX_ASSERT(!encode_send(1, 8, 0).has_value());
  NORAX_ASSERT(!encode_send(1, 3, 0x40000).has_value());
}

}  // namespace tests
