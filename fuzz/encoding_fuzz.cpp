// Encoders and event timing: a checked encoder succeeds exactly when its
// operands fit, and then equals its unchecked or masked twin; advances
// round-trip; failed rewrites change nothing; cycle sums are checked sums.
#include <cstdint>
#include <limits>
#include <vector>

#include "fuzz_support.hpp"
#include "norax_exchange/encoding.hpp"
#include "norax_exchange/timing.hpp"

using namespace norax_exchange;

namespace {

// Draws raw operands from the fuzzer's bytes and holds the encoders to an exact contract: success
// if and only if the operands fit their fields, and then the right bits in the right places.
// Scalar encoders come first, then timed words and the rewriting of their advances, and last the
// cycle sum over a whole word list. The three steps read from one shared cursor, so their order
// and the order of the reads decide what an input means. The cycle sum runs last because it uses
// up the remaining bytes.
void check_scalar_encoders(norax_fuzz::Bytes& in) {
  const auto r1 = in.take<std::uint8_t>();
  const auto r2 = in.take<std::uint8_t>();
  const auto r3 = in.take<std::uint8_t>();
  const auto imm32 = in.take<std::uint32_t>();
  const auto imm16 = in.take<std::uint16_t>();
  const auto simm = in.take<std::int32_t>();

  const auto br = encode_br_m(r1);
  // Comparing two booleans catches both mistakes, refusing a valid register and accepting one that
  // needs a fifth bit.
  NORAX_FUZZ_REQUIRE(br.has_value() == (r1 < 16));
  if (br) NORAX_FUZZ_REQUIRE(*br == br_m(r1) && ((*br >> 20) & 0xF) == r1);

  const auto setzi = encode_setzi_m(r1, imm32);
  NORAX_FUZZ_REQUIRE(setzi.has_value() == (r1 < 16 && imm32 < 0x100000));
  if (setzi) NORAX_FUZZ_REQUIRE(*setzi == setzi_m(r1, imm32) && (*setzi & 0xFFFFF) == imm32);

  const auto put = encode_put_special_m(r2, r1);
  // The special register number r2 may take any 8-bit value; only the general register is limited
  // to 16.
  NORAX_FUZZ_REQUIRE(put.has_value() == (r1 < 16));
  // The unchecked twin has register 8 built in, so it can be compared for that register alone.
  if (put && r1 == 8) NORAX_FUZZ_REQUIRE(*put == put_special_from_m8(r2));

  // Targets are stored as word indexes in 19 bits. The last one that fits is 0x1FFFFC, stored as
  // 0x7FFFF; 0x200000 would need a twentieth bit.
  const bool target_ok = imm32 % 4 == 0 && imm32 < 0x200000;
  const auto call = encode_call_m_immediate(r1, imm32);
  NORAX_FUZZ_REQUIRE(call.has_value() == (r1 < 16 && target_ok));
  if (call) NORAX_FUZZ_REQUIRE((*call & 0x7FFFF) << 2 == imm32 && ((*call >> 20) & 0xF) == r1);
  const auto brz = encode_brz_m_immediate(r1, imm32);
  NORAX_FUZZ_REQUIRE(brz.has_value() == (r1 < 16 && target_ok));
  if (brz) NORAX_FUZZ_REQUIRE((*brz & 0x7FFFF) << 2 == imm32 && (*brz >> 24) == 0x13);

  const bool regs3 = r1 < 16 && r2 < 16 && r3 < 16;
  const auto ld = encode_ld32_m_immediate(r1, r2, r3, imm16);
  NORAX_FUZZ_REQUIRE(ld.has_value() == (regs3 && imm16 < 0x1000));
  if (ld) {
    // The fields do not follow the argument order: the second operand sits at bit 20, the first at
    // bit 16 and the third at bit 12.
    NORAX_FUZZ_REQUIRE(((*ld >> 20) & 0xF) == r2 && ((*ld >> 16) & 0xF) == r1 && ((*ld >> 12) & 0xF) == r3);
    NORAX_FUZZ_REQUIRE((*ld & 0xFFF) == imm16 && (*ld >> 24) == 0x01);
  }
  const auto st = encode_st32_m_immediate(r1, r2, r3, imm16);
  NORAX_FUZZ_REQUIRE(st.has_value() == (regs3 && imm16 < 0x1000));
  if (st) NORAX_FUZZ_REQUIRE(((*st >> 16) & 0xF) == r1 && (*st >> 24) == 0x4F);

  const auto add = encode_add_m_immediate(r1, r2, simm);
  const bool simm_ok = simm >= -32768 && simm <= 32767;
  // The immediate is judged before the registers, so when both are out of range the immediate
  // error is the one expected.
  if (!simm_ok) {
    NORAX_FUZZ_REQUIRE(!add && add.error() == ExchangeError::Schedule("add immediate operand"));
  } else if (r1 >= 16 || r2 >= 16) {
    NORAX_FUZZ_REQUIRE(!add && add.error() == ExchangeError::Schedule("add register operand"));
  } else {
    // The cast restores the sign: -1 is stored as 0xFFFF and reads back as -1.
    NORAX_FUZZ_REQUIRE(add && static_cast<std::int16_t>(*add & 0xFFFF) == simm);
  }

  const auto andw = encode_and_m_immediate(r1, r2, imm16);
  NORAX_FUZZ_REQUIRE(andw.has_value() == (r1 < 16 && r2 < 16 && imm16 < 0x1000));
  if (andw) NORAX_FUZZ_REQUIRE((*andw & 0xFFF) == imm16 && ((*andw >> 20) & 0xF) == r2);
}

void check_timed_words(norax_fuzz::Bytes& in) {
  const auto a = in.take<std::uint32_t>();
  const auto b = in.take<std::uint32_t>();
  const auto c = in.take<std::uint32_t>();

  const auto send = encode_send(a, b, c);
  // The limits are the widths of the fields: 6 bits for a, 3 for b and 18 for c.
  NORAX_FUZZ_REQUIRE(send.has_value() == (a <= 63 && b <= 7 && c <= 0x3FFFF));
  if (send) {
    // The field holds one less than the advance, so the largest value, 63, stands for 64 and an
    // advance of zero cannot be encoded.
    NORAX_FUZZ_REQUIRE(instruction_advance(*send) == a + 1);
    NORAX_FUZZ_REQUIRE(((*send >> 3) & 0x3FFFF) == c && (*send & 7) == b);
  }
  // Masked builders equal themselves on the masked operands, and advance by the field.
  NORAX_FUZZ_REQUIRE(delay(a) == delay(a & 0x7FFFF) && instruction_advance(delay(a)) == (a & 0x7FFFF) + 1);
  NORAX_FUZZ_REQUIRE(delay_pic(a, b, c) == delay_pic(a & 0x7F, b & 1, c & 0x3FFFF));
  NORAX_FUZZ_REQUIRE(instruction_advance(delay_pic(a, b, c)) == (a & 0x7F) + 1);
  NORAX_FUZZ_REQUIRE(delay_xpic(a, b, c) == delay_xpic(a & 0xFFF, b & 1, c & 0x1FFF));
  NORAX_FUZZ_REQUIRE(instruction_advance(delay_xpic(a, b, c)) == (a & 0xFFF) + 1);
  NORAX_FUZZ_REQUIRE(send_off(a, b, c) == send_off(a & 0xFFF, b & 7, c & 0x7FF));
  NORAX_FUZZ_REQUIRE(instruction_advance(send_off(a, b, c)) == (a & 0xFFF) + 1);

  // Rewriting an advance: exact on success, untouched on failure.
  const auto word = in.take<std::uint32_t>();
  // The random shift spreads advances over all magnitudes, since a raw 32-bit value would seldom
  // fit a 7-bit field. The remainder keeps the shift below 32, where shifting would be undefined.
  const auto advance = in.take<std::uint32_t>() >> (in.take<std::uint8_t>() % 32);
  // The rewrite works on a copy, so the original word stays available for both comparisons.
  std::uint32_t rewritten = word;
  const Status status = set_instruction_advance(rewritten, advance);
  if (status) {
    NORAX_FUZZ_REQUIRE(instruction_advance(rewritten) == advance);
    // A word that advances by nothing has no field to rewrite and must be refused.
    NORAX_FUZZ_REQUIRE(instruction_advance(word) != 0);
    // The advance has 19 low bits in a delay, 7 bits from bit 19 in a delay_pic, and 12 bits from
    // bit 14 in the remaining case. The next test masks this field out to show that no other bit
    // moved.
    const std::uint32_t field = (word & DELAY_OPCODE_MASK) == DELAY_OPCODE     ? 0x7FFFFu
                                : (word & PIC_OPCODE_MASK) == DELAY_PIC_OPCODE ? 0x03F80000u
                                                                               : 0x03FFC000u;
    NORAX_FUZZ_REQUIRE((rewritten & ~field) == (word & ~field));
  } else {
    NORAX_FUZZ_REQUIRE(rewritten == word);
    NORAX_FUZZ_REQUIRE(status.error().kind == ExchangeError::Kind::Schedule);
  }
}

void check_cycle_sum(norax_fuzz::Bytes& in) {
  std::vector<std::uint32_t> words;
  std::uint64_t sum = 0;
  // Stopping below four bytes keeps a zero-padded partial word out of the list.
  while (in.remaining() >= 4) {
    // Mostly long delays, so large sums and the overflow edge are reached.
    auto word = in.take<std::uint32_t>();
    // One delay advances at most 0x80000 cycles, so 8192 full ones reach 2^32 and just overflow
    // the 32-bit horizon.
    if ((word & 3) == 0) word = delay(word >> 2);
    words.push_back(word);
    // The reference sum is 64 bits wide and so does not wrap where the tested one must report an
    // error.
    sum += instruction_advance(word);
  }
  const auto cycles = plan_event_cycles(words);
  // A sum of exactly 0xFFFFFFFF still has to succeed.
  if (sum <= std::numeric_limits<std::uint32_t>::max()) {
    NORAX_FUZZ_REQUIRE(cycles && *cycles == sum);
  } else {
    NORAX_FUZZ_REQUIRE(!cycles && cycles.error() == ExchangeError::Schedule("plan event horizon overflow"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  norax_fuzz::Bytes in(data, size);
  check_scalar_encoders(in);
  check_timed_words(in);
  check_cycle_sum(in);
  return 0;
}
