// Instruction words of the tile processor: the named words, the word classes
// that identify timed words, the checked encoders and the unchecked builders.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "norax_exchange/error.hpp"

namespace norax_exchange {

/// One tile's part of a tile-to-tile exchange: nine instruction words.
inline constexpr std::size_t ROW_WORDS = 9;
using Row = std::array<std::uint32_t, ROW_WORDS>;

// Named words. The four 0x418000xx words are one family whose low bits hold an
// operand (0, 3, 7 or 15); the library writes them only as these constants.
inline constexpr std::uint32_t ROW_ENTRY_INSTRUCTION = 0x41800003;   // first word of every row
inline constexpr std::uint32_t ROW_RETURN_INSTRUCTION = 0x43A00000;  // br_m(10): last word of every row
inline constexpr std::uint32_t SYNC_ALL_INSTRUCTION = 0x41800007;    // host programs and wrappers
inline constexpr std::uint32_t SYNC_HOST_INSTRUCTION = 0x4180000F;   // host programs and wrappers
inline constexpr std::uint32_t HOST_TRANSFER_END_INSTRUCTION = 0x41800000;  // after the last host send

// Word classes: a word belongs to a class when (word & mask) == value. The
// five classes are disjoint and hold every timed word.
inline constexpr std::uint32_t DELAY_OPCODE_MASK = 0xFFF80000;
inline constexpr std::uint32_t DELAY_OPCODE = 0x40A00000;
inline constexpr std::uint32_t PIC_OPCODE_MASK = 0xFC000000;
inline constexpr std::uint32_t DELAY_PIC_OPCODE = 0x60000000;
inline constexpr std::uint32_t DELAY_XPIC_OPCODE = 0x64000000;
inline constexpr std::uint32_t LONG_OPCODE_MASK = 0xF8000000;
inline constexpr std::uint32_t SEND_OPCODE = 0x78000000;
inline constexpr std::uint32_t SEND_OFF_OPCODE = 0x70000000;

/// True when `value` fits an unsigned field of `Bits` bits.
template <unsigned Bits>
constexpr bool fits_bits(std::uint32_t value) noexcept {
  static_assert(Bits > 0 && Bits < 32);
  return value < (std::uint32_t{1} << Bits);
}

/// One operand field of a packed 32-bit word: `width` bits from bit `shift`.
/// Every shift and mask of a word layout is derived from one of these.
struct BitField {
  unsigned shift;
  unsigned width;

  /// The largest value the field holds.
  [[nodiscard]] constexpr std::uint32_t max() const noexcept {
    return width >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << width) - 1;
  }
  /// The field's bits, in place.
  [[nodiscard]] constexpr std::uint32_t mask() const noexcept { return max() << shift; }
  /// True when `value` fits the field.
  [[nodiscard]] constexpr bool fits(std::uint32_t value) const noexcept { return value <= max(); }
  /// The field's value in `word`.
  [[nodiscard]] constexpr std::uint32_t get(std::uint32_t word) const noexcept {
    return (word >> shift) & max();
  }
  /// `value` masked to the field's width and moved into place: a too-large
  /// value loses its high bits and never reaches a neighbouring field.
  [[nodiscard]] constexpr std::uint32_t make(std::uint32_t value) const noexcept {
    return (value & max()) << shift;
  }
  /// `value` moved into place unmasked: for operands already tested against
  /// the field, and for the builders that place their operand as it is.
  [[nodiscard]] constexpr std::uint32_t place(std::uint32_t value) const noexcept { return value << shift; }
  /// `word` with the field replaced by `value` (masked); every other bit kept.
  [[nodiscard]] constexpr std::uint32_t set(std::uint32_t word, std::uint32_t value) const noexcept {
    return (word & ~mask()) | make(value);
  }
};

/// True when the `fields` of one word lie inside its 32 bits, share no bit
/// with each other and none with `fixed`, the word's opcode bits.
constexpr bool disjoint_fields(std::uint32_t fixed, std::initializer_list<BitField> fields) noexcept {
  std::uint32_t used = fixed;
  for (const BitField field : fields) {
    if (field.width == 0 || field.shift + field.width > 32 || (used & field.mask()) != 0) return false;
    used |= field.mask();
  }
  return true;
}

static_assert(disjoint_fields(0xF0, {{0, 4}, {8, 24}}) && !disjoint_fields(0xF0, {{0, 5}}) &&
              !disjoint_fields(0, {{0, 4}, {3, 2}}) && !disjoint_fields(0, {{30, 4}}));
static_assert(BitField{3, 18}.mask() == 0x1FFFF8 && BitField{0, 32}.max() == 0xFFFFFFFF);
static_assert(BitField{14, 12}.set(0xFFFFFFFF, 0) == 0xFC003FFF && BitField{19, 7}.make(0xFF) == 0x03F80000);

/// Tile byte address at which the exchange window begins: receive-window
/// words and host-to-tile exchange addresses count from it.
inline constexpr std::uint32_t EXCHANGE_WINDOW_BASE = 0x50000;

// Timed words. Their fields, written out per word (bits not named belong to the class value):

/// Delay: Inst{31-19} = class, Inst{18-0} = cycles, the advance less one.
namespace delay_word {
inline constexpr BitField CYCLES{0, 19};
/// The most cycles one delay word advances: 0x80000.
inline constexpr std::uint32_t MAX_ADVANCE = CYCLES.max() + 1;
static_assert(disjoint_fields(DELAY_OPCODE_MASK, {CYCLES}));
}  // namespace delay_word

/// Pic delay: Inst{31-26} = class, Inst{25-19} = a, the advance less one,
/// Inst{18} = b, Inst{17-0} = c. As a receiver's window word, c holds the
/// receive-window word in Inst{12-0} and has Inst{14} and Inst{16} set.
namespace pic_word {
inline constexpr BitField A{19, 7};
inline constexpr BitField B{18, 1};
inline constexpr BitField C{0, 18};
static_assert(disjoint_fields(PIC_OPCODE_MASK, {A, B, C}));

/// The receive-window word inside c: the buffer's word offset from `EXCHANGE_WINDOW_BASE`.
inline constexpr BitField WINDOW_WORD{0, 13};
/// Bits 14 and 16 of c, set in every receive-window word.
inline constexpr std::uint32_t WINDOW_BITS = BitField{14, 1}.mask() | BitField{16, 1}.mask();
static_assert(disjoint_fields(WINDOW_BITS, {WINDOW_WORD}) &&
              ((WINDOW_WORD.mask() | WINDOW_BITS) & ~C.mask()) == 0);
}  // namespace pic_word

/// Xpic delay: Inst{31-26} = class, Inst{25-14} = a, the advance less one (in
/// a receiver's arrival word the receive cycle), Inst{13} = b, Inst{12-0} = c
/// (in an arrival word the source tile).
namespace xpic_word {
inline constexpr BitField A{14, 12};
inline constexpr BitField B{13, 1};
inline constexpr BitField C{0, 13};
inline constexpr BitField SOURCE_TILE = C;
static_assert(disjoint_fields(PIC_OPCODE_MASK, {A, B, C}));
}  // namespace xpic_word

/// Send: Inst{31-27} = class, Inst{26-21} = count_minus_one, Inst{20-3} =
/// base_word, the word address the send reads from, Inst{2-0} = direction.
namespace send_word {
inline constexpr BitField COUNT_MINUS_ONE{21, 6};
inline constexpr BitField BASE_WORD{3, 18};
inline constexpr BitField DIRECTION{0, 3};
static_assert(disjoint_fields(LONG_OPCODE_MASK, {COUNT_MINUS_ONE, BASE_WORD, DIRECTION}));
}  // namespace send_word

/// Send off: Inst{31-27} = class, Inst{26-21} = count_minus_one{5-0}, Inst{20}
/// = 0, Inst{19-14} = count_minus_one{11-6}, Inst{13-3} = base_word{10-0},
/// Inst{2-0} = direction.
namespace send_off_word {
inline constexpr BitField COUNT_LOW{21, 6};
inline constexpr BitField COUNT_HIGH{14, 6};
inline constexpr BitField BASE_WORD{3, 11};
inline constexpr BitField DIRECTION{0, 3};
static_assert(disjoint_fields(LONG_OPCODE_MASK | BitField{20, 1}.mask(),
                              {COUNT_LOW, COUNT_HIGH, BASE_WORD, DIRECTION}));
}  // namespace send_off_word

namespace detail {

// Scalar register words: an 8-bit opcode in Inst{31-24}; the first register
// operand in Inst{23-20}, the second in Inst{19-16}, a delta register in
// Inst{15-12}; the immediate in the low bits.
namespace scalar_word {
inline constexpr BitField OPCODE{24, 8};
inline constexpr BitField FIRST_REGISTER{20, 4};
inline constexpr BitField SECOND_REGISTER{16, 4};
inline constexpr BitField DELTA_REGISTER{12, 4};
inline constexpr BitField WORD_OFFSET{0, 12};                     // ld32, st32
inline constexpr BitField BRANCH_TARGET{0, 19};                   // call, brz: the target byte address / 4
inline constexpr BitField SETZI_IMMEDIATE{0, 20};                 // setzi
inline constexpr BitField ADD_IMMEDIATE{0, 16};                   // add: 16-bit two's complement
inline constexpr BitField AND_IMMEDIATE{0, 12};                   // and
inline constexpr BitField SPECIAL{0, 8};                          // put: the special register number
inline constexpr std::uint32_t PUT_BIT = BitField{15, 1}.mask();  // marks the put word among the 0x43 words
}  // namespace scalar_word

inline constexpr std::uint32_t LD32_OPCODE = 0x01000000;   // base, destination, delta, word offset
inline constexpr std::uint32_t ST32_OPCODE = 0x4F000000;   // base, source, delta, word offset
inline constexpr std::uint32_t BRZ_OPCODE = 0x13000000;    // register, branch target
inline constexpr std::uint32_t CALL_OPCODE = 0x18000000;   // return register, branch target
inline constexpr std::uint32_t SETZI_OPCODE = 0x19000000;  // register, immediate
inline constexpr std::uint32_t ADD_OPCODE = 0x22000000;    // source, destination, immediate
inline constexpr std::uint32_t AND_OPCODE = 0x42000000;    // source, destination, immediate
inline constexpr std::uint32_t BR_OPCODE = 0x43000000;     // register
inline constexpr std::uint32_t PUT_OPCODE = 0x43000000 | scalar_word::PUT_BIT;  // source register, special

namespace scalar_word {
static_assert(disjoint_fields(OPCODE.mask(), {FIRST_REGISTER, SECOND_REGISTER, DELTA_REGISTER, WORD_OFFSET}));
static_assert(disjoint_fields(OPCODE.mask(), {FIRST_REGISTER, BRANCH_TARGET}));
static_assert(disjoint_fields(OPCODE.mask(), {FIRST_REGISTER, SETZI_IMMEDIATE}));
static_assert(disjoint_fields(OPCODE.mask(), {FIRST_REGISTER, SECOND_REGISTER, ADD_IMMEDIATE}));
static_assert(disjoint_fields(OPCODE.mask(), {FIRST_REGISTER, SECOND_REGISTER, AND_IMMEDIATE}));
static_assert(disjoint_fields(OPCODE.mask() | PUT_BIT, {FIRST_REGISTER, SPECIAL}));
static_assert(((LD32_OPCODE | ST32_OPCODE | BRZ_OPCODE | CALL_OPCODE | SETZI_OPCODE | ADD_OPCODE |
                AND_OPCODE | BR_OPCODE) &
               ~OPCODE.mask()) == 0);
}  // namespace scalar_word

// Branch targets: byte addresses, multiples of 4, whose word address fits the
// target field (so below 0x200000).
constexpr bool is_branch_target(std::uint32_t target_address) noexcept {
  return target_address % 4 == 0 && scalar_word::BRANCH_TARGET.fits(target_address / 4);
}

constexpr bool is_register(std::uint8_t value) noexcept {
  return scalar_word::FIRST_REGISTER.fits(value);
}

}  // namespace detail

/// Branch to the address in m register `reg`. Neither tests nor masks.
constexpr std::uint32_t br_m(std::uint8_t reg) noexcept {
  return detail::BR_OPCODE | detail::scalar_word::FIRST_REGISTER.place(reg);
}

/// Checked `br_m`: the register must be below 16.
[[nodiscard]] constexpr Result<std::uint32_t> encode_br_m(std::uint8_t reg) noexcept {
  if (!detail::is_register(reg)) return std::unexpected(ExchangeError::Schedule("branch register"));
  return br_m(reg);
}

/// Set m register `reg` to a zero-extended immediate. Neither tests nor masks.
constexpr std::uint32_t setzi_m(std::uint8_t reg, std::uint32_t immediate) noexcept {
  using namespace detail::scalar_word;
  return detail::SETZI_OPCODE | FIRST_REGISTER.place(reg) | SETZI_IMMEDIATE.place(immediate);
}

/// Checked `setzi_m`: register below 16, immediate below 0x100000.
[[nodiscard]] constexpr Result<std::uint32_t> encode_setzi_m(std::uint8_t reg,
                                                             std::uint32_t immediate) noexcept {
  if (!detail::is_register(reg) || !detail::scalar_word::SETZI_IMMEDIATE.fits(immediate)) {
    return std::unexpected(ExchangeError::Schedule("setzi operand"));
  }
  return setzi_m(reg, immediate);
}

/// Copy m register `reg` into special register `special`. Only the register is tested.
[[nodiscard]] constexpr Result<std::uint32_t> encode_put_special_m(std::uint8_t special,
                                                                   std::uint8_t reg) noexcept {
  using namespace detail::scalar_word;
  if (!detail::is_register(reg)) return std::unexpected(ExchangeError::Schedule("put source register"));
  return detail::PUT_OPCODE | FIRST_REGISTER.place(reg) | SPECIAL.place(special);
}

/// Copy m register 8 into special register `special`: the put word with its source fixed.
constexpr std::uint32_t put_special_from_m8(std::uint8_t special) noexcept {
  using namespace detail::scalar_word;
  return detail::PUT_OPCODE | FIRST_REGISTER.place(8) | SPECIAL.place(special);
}

/// Call `target_address`, keeping the return address in `return_register`.
[[nodiscard]] constexpr Result<std::uint32_t> encode_call_m_immediate(std::uint8_t return_register,
                                                                      std::uint32_t target_address) noexcept {
  using namespace detail::scalar_word;
  if (!detail::is_register(return_register) || !detail::is_branch_target(target_address)) {
    return std::unexpected(ExchangeError::Schedule("call operand"));
  }
  return detail::CALL_OPCODE | FIRST_REGISTER.place(return_register) |
         BRANCH_TARGET.place(target_address >> 2);
}

/// Branch to `target_address` when m register `reg` is zero.
[[nodiscard]] constexpr Result<std::uint32_t> encode_brz_m_immediate(std::uint8_t reg,
                                                                     std::uint32_t target_address) noexcept {
  using namespace detail::scalar_word;
  if (!detail::is_register(reg) || !detail::is_branch_target(target_address)) {
    return std::unexpected(ExchangeError::Schedule("brz operand"));
  }
  return detail::BRZ_OPCODE | FIRST_REGISTER.place(reg) | BRANCH_TARGET.place(target_address >> 2);
}

/// Load a word from `base` + `delta` + `word_offset` words into `destination`.
[[nodiscard]] constexpr Result<std::uint32_t> encode_ld32_m_immediate(std::uint8_t destination,
                                                                      std::uint8_t base, std::uint8_t delta,
                                                                      std::uint16_t word_offset) noexcept {
  using namespace detail::scalar_word;
  if (!detail::is_register(destination) || !detail::is_register(base) || !detail::is_register(delta) ||
      !WORD_OFFSET.fits(word_offset)) {
    return std::unexpected(ExchangeError::Schedule("ld32 operand"));
  }
  return detail::LD32_OPCODE | FIRST_REGISTER.place(base) | SECOND_REGISTER.place(destination) |
         DELTA_REGISTER.place(delta) | WORD_OFFSET.place(word_offset);
}

/// Store `source` to `base` + `delta` + `word_offset` words.
[[nodiscard]] constexpr Result<std::uint32_t> encode_st32_m_immediate(std::uint8_t source, std::uint8_t base,
                                                                      std::uint8_t delta,
                                                                      std::uint16_t word_offset) noexcept {
  using namespace detail::scalar_word;
  if (!detail::is_register(source) || !detail::is_register(base) || !detail::is_register(delta) ||
      !WORD_OFFSET.fits(word_offset)) {
    return std::unexpected(ExchangeError::Schedule("st32 operand"));
  }
  return detail::ST32_OPCODE | FIRST_REGISTER.place(base) | SECOND_REGISTER.place(source) |
         DELTA_REGISTER.place(delta) | WORD_OFFSET.place(word_offset);
}

/// `destination` = `source` + a signed 16-bit immediate. The immediate is
/// tested before the registers, and reduced to 16 bits only once it passed.
[[nodiscard]] constexpr Result<std::uint32_t> encode_add_m_immediate(std::uint8_t destination,
                                                                     std::uint8_t source,
                                                                     std::int32_t immediate) noexcept {
  using namespace detail::scalar_word;
  if (immediate < -32768 || immediate > 32767) {
    return std::unexpected(ExchangeError::Schedule("add immediate operand"));
  }
  if (!detail::is_register(destination) || !detail::is_register(source)) {
    return std::unexpected(ExchangeError::Schedule("add register operand"));
  }
  return detail::ADD_OPCODE | FIRST_REGISTER.place(source) | SECOND_REGISTER.place(destination) |
         ADD_IMMEDIATE.make(static_cast<std::uint32_t>(immediate));  // two's complement, low 16 bits
}

/// `destination` = `source` AND a 12-bit immediate.
[[nodiscard]] constexpr Result<std::uint32_t> encode_and_m_immediate(std::uint8_t destination,
                                                                     std::uint8_t source,
                                                                     std::uint16_t immediate) noexcept {
  using namespace detail::scalar_word;
  if (!detail::is_register(destination) || !detail::is_register(source) || !AND_IMMEDIATE.fits(immediate)) {
    return std::unexpected(ExchangeError::Schedule("and operand"));
  }
  return detail::AND_OPCODE | FIRST_REGISTER.place(source) | SECOND_REGISTER.place(destination) |
         AND_IMMEDIATE.place(immediate);
}

/// Send `count_minus_one` + 1 words (1 to 64) from word address `base_word`
/// along `direction`; each operand is tested against its field of `send_word`.
[[nodiscard]] constexpr Result<std::uint32_t> encode_send(std::uint32_t count_minus_one,
                                                          std::uint32_t direction,
                                                          std::uint32_t base_word) noexcept {
  using namespace send_word;
  if (!COUNT_MINUS_ONE.fits(count_minus_one) || !DIRECTION.fits(direction) || !BASE_WORD.fits(base_word)) {
    return std::unexpected(ExchangeError::Schedule("send instruction operand"));
  }
  return SEND_OPCODE | COUNT_MINUS_ONE.place(count_minus_one) | BASE_WORD.place(base_word) |
         DIRECTION.place(direction);
}

/// Send with a 12-bit count (1 to 4096 words) but an 11-bit base, in the
/// fields of `send_off_word`: the count's low six bits in one field and its
/// next six in another. Each operand is masked to its field.
constexpr std::uint32_t send_off(std::uint32_t count_minus_one, std::uint32_t direction,
                                 std::uint32_t base_word) noexcept {
  using namespace send_off_word;
  return SEND_OFF_OPCODE | COUNT_LOW.make(count_minus_one) |
         COUNT_HIGH.make(count_minus_one >> COUNT_LOW.width) | BASE_WORD.make(base_word) |
         DIRECTION.make(direction);
}

/// Wait `cycles` + 1 cycles. The operand is masked to its field.
constexpr std::uint32_t delay(std::uint32_t cycles) noexcept {
  return DELAY_OPCODE | delay_word::CYCLES.make(cycles);
}

/// Pic delay: advance `a` + 1 cycles, in the fields of `pic_word`; each operand masked.
constexpr std::uint32_t delay_pic(std::uint32_t a, std::uint32_t b, std::uint32_t c) noexcept {
  return DELAY_PIC_OPCODE | pic_word::A.make(a) | pic_word::B.make(b) | pic_word::C.make(c);
}

/// Xpic delay: advance `a` + 1 cycles, in the fields of `xpic_word`; each operand masked.
constexpr std::uint32_t delay_xpic(std::uint32_t a, std::uint32_t b, std::uint32_t c) noexcept {
  return DELAY_XPIC_OPCODE | xpic_word::A.make(a) | xpic_word::B.make(b) | xpic_word::C.make(c);
}

}  // namespace norax_exchange
