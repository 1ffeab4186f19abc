/*
 * Fixes the bit layout of the instruction words, partly at compile time and partly at run time.
 * Three kinds of builder are told apart by how they treat an oversized operand: delay, delay_pic,
 * delay_xpic and send_off mask it, setzi_m and br_m place it as it is, and the encode_ functions
 * return a Schedule error. Where a plain and a checked builder exist for the same word, they must
 * agree on operands in range. The last test checks that the opcode masks can tell the resulting
 * words apart.
 */
#include "norax_exchange/encoding.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace norax_exchange {
namespace {

// fits_bits<N> accepts values below 2^N, so each line tests the largest value that fits and the
// first that does not.
static_assert(fits_bits<4>(15) && !fits_bits<4>(16));
static_assert(fits_bits<18>(0x3FFFF) && !fits_bits<18>(0x40000));
static_assert(fits_bits<1>(0) && fits_bits<1>(1) && !fits_bits<1>(2));

// Reference words, fixed at compile time.
static_assert(*encode_send(63, 7, 0x3FFFF) == 0x7FFFFFFF);
// With all operands zero only the opcode is left. Against the all-ones word 0x7FFFFFFF this shows
// that the operands fill bits 0-26: 6 bits of count, 3 of direction and 18 of base.
static_assert(*encode_send(0, 0, 0) == 0x78000000);
static_assert(delay(0) == 0x40A00000);
static_assert(delay(0x7FFFF) == 0x40A7FFFF);
// The count field is 19 bits wide and masked, so 0x80000 wraps to a delay of 0 instead of failing.
static_assert(delay(0x80000) == 0x40A00000);
static_assert(delay_pic(0x7F, 1, 0x3FFFF) == 0x63FFFFFF);
static_assert(delay_xpic(0xFFF, 1, 0x1FFF) == 0x67FFFFFF);
// The first operand starts at bit 14: 112 is 0x70, and 0x70 << 14 is 0x1C0000.
static_assert(delay_xpic(112, 0, 0) == 0x641C0000);
static_assert(br_m(10) == ROW_RETURN_INSTRUCTION);
static_assert(setzi_m(8, 0x640) == 0x19800640);
static_assert(put_special_from_m8(0xA0) == 0x438080A0);
static_assert(*encode_put_special_m(0xA0, 8) == put_special_from_m8(0xA0));
// Branch targets are byte addresses stored in words: 0x4C100 / 4 is 0x13040, the low part of the
// expected word.
static_assert(*encode_brz_m_immediate(0, 0x4C100) == 0x13013040);
// A negative immediate is kept as 16-bit two's complement, so -32 becomes 0xFFE0 and its sign bits
// must not reach the register fields above.
static_assert(*encode_add_m_immediate(11, 11, -32) == 0x22BBFFE0);
static_assert(*encode_and_m_immediate(0, 8, 1) == 0x42800001);
static_assert(*encode_and_m_immediate(0, 0, 0xFFF) == 0x42000FFF);
// The base register sits above the data register although it is passed second: base 11 is the B in
// bits 20-23, destination 8 is in bits 16-19, delta 15 in bits 12-15 and the offset in bits 0-11.
static_assert(*encode_ld32_m_immediate(8, 11, 15, 1) == 0x01B8F001);
static_assert(*encode_st32_m_immediate(2, 11, 15, 0) == 0x4FB2F000);

// The 12-bit count is stored in two halves: its low six bits go to bits 21-26 and its high six to
// bits 14-19, with bit 20 between them left to the opcode. A count of 64 has only its bit 6 set,
// so it shows up in the upper half alone.
TEST(SendOff, SplitsTheCountAroundBitTwenty) {
  EXPECT_EQ(send_off(64, 3, 0), SEND_OFF_OPCODE | 1u << 14 | 3u);  // count bit 6 in bit 14, bits 21-26 clear
  EXPECT_EQ(send_off(4095, 3, 0) & 0x07EFC000, 0x07EFC000u);       // bits 14-19 and 21-26
  // Every operand all ones: bits 0-26 set except bit 20.
  EXPECT_EQ(send_off(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF), SEND_OFF_OPCODE | (0x07FFFFFFu & ~(1u << 20)));
}

TEST(MaskedBuilders, KeepOversizedOperandsOutOfNeighbouringFields) {
  // Apart from the zero count given to send_off, each operand is the smallest value its field
  // cannot hold. Masking turns it into 0 and leaves the bare opcode; without the mask the extra
  // bit would change a neighbouring field.
  EXPECT_EQ(delay_pic(0x80, 2, 0x40000), DELAY_PIC_OPCODE);
  EXPECT_EQ(delay_xpic(0x1000, 2, 0x2000), DELAY_XPIC_OPCODE);
  EXPECT_EQ(send_off(0, 8, 0x800), SEND_OFF_OPCODE);
}

TEST(UncheckedBuilders, PlaceOperandsWithoutMasking) {
  // setzi_m and br_m leave range checks to their callers.
  EXPECT_EQ(setzi_m(15, 0xFFFFF), 0x19FFFFFFu);
  EXPECT_EQ(*encode_setzi_m(15, 0xFFFFF), setzi_m(15, 0xFFFFF));
  // Bit 20 of the immediate is the lowest bit of the register field, so this word is the same as
  // setzi_m(1, 0).
  EXPECT_EQ(setzi_m(0, 0x100000), 0x19100000u);
  EXPECT_EQ(br_m(0x40), 0x47000000u);  // register bit 6 lands on opcode bit 26
  EXPECT_EQ(*encode_br_m(15), br_m(15));
}

TEST(CheckedEncoders, FieldLimits) {
  // The largest call target sets bits 0-18 (target / 4) and 20-23 (register 15), leaving bit 19.
  const auto call = encode_call_m_immediate(15, 0x200000 - 4);
  ASSERT_TRUE(call);
  EXPECT_EQ(*call & 0x00FFFFFF, 0x00F7FFFFu);
  // The immediate is signed: -32768 and 32767 are its two ends, stored as 0x8000 and 0x7FFF.
  EXPECT_EQ(*encode_add_m_immediate(0, 0, -32768) & 0xFFFF, 0x8000u);
  const auto add = *encode_add_m_immediate(15, 15, 32767);
  EXPECT_EQ(add & 0xFFFF, 0x7FFFu);
  EXPECT_EQ((add >> 16) & 0xFF, 0xFFu);
  EXPECT_TRUE(encode_put_special_m(0xFF, 15));  // the special register is not tested
}

// One refused call: what names the row in a failure message, and message is the text the Schedule
// error must carry.
struct Rejection {
  const char* what;
  Result<std::uint32_t> result;
  std::string_view message;
};

TEST(CheckedEncoders, RejectOutOfRangeOperandsWithTheirMessage) {
  // Most rows break one operand and leave the others in range. "add immediate first" breaks two,
  // register 16 and immediate 32768, and expects the immediate's message, which fixes the order of
  // the two checks in encode_add_m_immediate.
  const Rejection cases[] = {
      {"br register", encode_br_m(16), "branch register"},
      {"br register 255", encode_br_m(255), "branch register"},
      {"setzi register", encode_setzi_m(16, 0), "setzi operand"},
      {"setzi immediate", encode_setzi_m(0, 0x100000), "setzi operand"},
      {"put source", encode_put_special_m(0, 16), "put source register"},
      {"call register", encode_call_m_immediate(16, 0), "call operand"},
      {"call unaligned", encode_call_m_immediate(0, 2), "call operand"},
      {"call too far", encode_call_m_immediate(0, 0x200000), "call operand"},
      {"brz register", encode_brz_m_immediate(16, 0), "brz operand"},
      {"brz unaligned", encode_brz_m_immediate(0, 6), "brz operand"},
      {"brz too far", encode_brz_m_immediate(0, 0x200000), "brz operand"},
      {"ld32 destination", encode_ld32_m_immediate(16, 0, 0, 0), "ld32 operand"},
      {"ld32 base", encode_ld32_m_immediate(0, 16, 0, 0), "ld32 operand"},
      {"ld32 delta", encode_ld32_m_immediate(0, 0, 16, 0), "ld32 operand"},
      {"ld32 offset", encode_ld32_m_immediate(0, 0, 0, 0x1000), "ld32 operand"},
      {"st32 source", encode_st32_m_immediate(16, 0, 0, 0), "st32 operand"},
      {"st32 base", encode_st32_m_immediate(0, 16, 0, 0), "st32 operand"},
      {"st32 delta", encode_st32_m_immediate(0, 0, 16, 0), "st32 operand"},
      {"st32 offset", encode_st32_m_immediate(0, 0, 0, 0x1000), "st32 operand"},
      {"add immediate first", encode_add_m_immediate(16, 0, 32768), "add immediate operand"},
      {"add immediate low", encode_add_m_immediate(0, 0, -32769), "add immediate operand"},
      {"add destination", encode_add_m_immediate(16, 0, 5), "add register operand"},
      {"add source", encode_add_m_immediate(0, 16, 5), "add register operand"},
      {"and destination", encode_and_m_immediate(16, 0, 0), "and operand"},
      {"and source", encode_and_m_immediate(0, 16, 0), "and operand"},
      {"and immediate", encode_and_m_immediate(0, 0, 0x1000), "and operand"},
      {"send count", encode_send(64, 0, 0), "send instruction operand"},
      {"send direction", encode_send(0, 8, 0), "send instruction operand"},
      {"send base", encode_send(0, 0, 0x40000), "send instruction operand"},
  };
  for (const auto& c : cases) {
    // This must stop the test on a mismatch, because error() may be read only when the result
    // holds no value.
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_EQ(c.result.error(), ExchangeError::Schedule(c.message)) << c.what;
  }
}

TEST(WordClasses, AreDisjointAndExcludeNamedWords) {
  struct Class {
    std::uint32_t mask, value;
  };
  // A word belongs to a class when the bits under the mask equal the value. The order here must
  // match the order of samples, since the loops expect a match only where both indexes are equal.
  const Class classes[] = {{DELAY_OPCODE_MASK, DELAY_OPCODE},
                           {PIC_OPCODE_MASK, DELAY_PIC_OPCODE},
                           {PIC_OPCODE_MASK, DELAY_XPIC_OPCODE},
                           {LONG_OPCODE_MASK, SEND_OPCODE},
                           {LONG_OPCODE_MASK, SEND_OFF_OPCODE}};
  // The operands are at their field limits, so an operand bit that leaked under an opcode mask
  // would put the word in the wrong class or in none.
  const std::uint32_t samples[] = {delay(0x7FFFF), delay_pic(0x7F, 1, 0x3FFFF), delay_xpic(0xFFF, 1, 0x1FFF),
                                   *encode_send(63, 7, 0x3FFFF), send_off(4095, 7, 0x7FF)};
  for (std::size_t word = 0; word < 5; ++word) {
    for (std::size_t cls = 0; cls < 5; ++cls) {
      const bool member = (samples[word] & classes[cls].mask) == classes[cls].value;
      EXPECT_EQ(member, word == cls) << "word " << word << " class " << cls;
    }
  }
  // These fixed words must fall outside all five classes, or code that sorts words by mask would
  // take them for a delay or a send.
  for (const std::uint32_t named : {ROW_ENTRY_INSTRUCTION, ROW_RETURN_INSTRUCTION, SYNC_ALL_INSTRUCTION,
                                    SYNC_HOST_INSTRUCTION, HOST_TRANSFER_END_INSTRUCTION}) {
    for (const auto& c : classes)
      EXPECT_NE(named & c.mask, c.value) << named;
  }
}

}  // namespace
}  // namespace norax_exchange
