// Instruction words of the tile processor: the named words, the word classes
// that identify timed words, the checked encoders and the unchecked builders.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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

namespace detail {

// Register fields of the scalar words: first operand bits 20-23, second
// bits 16-19, delta register bits 12-15.
inline constexpr unsigned FIRST_REGISTER_SHIFT = 20;
inline constexpr unsigned SECOND_REGISTER_SHIFT = 16;
inline constexpr unsigned DELTA_REGISTER_SHIFT = 12;

inline constexpr std::uint32_t LD32_OPCODE =
    0x01000000;  // base 20-23, destination 16-19, delta 12-15, offset 0-11
inline constexpr std::uint32_t ST32_OPCODE =
    0x4F000000;                                          // base 20-23, source 16-19, delta 12-15, offset 0-11
inline constexpr std::uint32_t BRZ_OPCODE = 0x13000000;  // register 20-23, target / 4 in 0-18
inline constexpr std::uint32_t CALL_OPCODE = 0x18000000;   // return register 20-23, target / 4 in 0-18
inline constexpr std::uint32_t SETZI_OPCODE = 0x19000000;  // register 20-23, immediate 0-19
inline constexpr std::uint32_t ADD_OPCODE = 0x22000000;    // source 20-23, destination 16-19, immediate 0-15
inline constexpr std::uint32_t AND_OPCODE = 0x42000000;    // source 20-23, destination 16-19, immediate 0-11
inline constexpr std::uint32_t BR_OPCODE = 0x43000000;     // register 20-23
inline constexpr std::uint32_t PUT_OPCODE = 0x43008000;    // source register 20-23, special register 0-7

// Branch targets: byte addresses, multiples of 4 below 0x200000.
constexpr bool is_branch_target(std::uint32_t target_address) noexcept {
  return target_address % 4 == 0 && target_address < 0x200000;
}

constexpr std::uint32_t reg(std::uint8_t value, unsigned shift) noexcept {
  return static_cast<std::uint32_t>(value) << shift;
}

}  // namespace detail

/// Branch to the address in m register `reg`. Neither tests nor masks.
constexpr std::uint32_t br_m(std::uint8_t reg) noexcept {
  return detail::BR_OPCODE | detail::reg(reg, detail::FIRST_REGISTER_SHIFT);
}

/// Checked `br_m`: the register must be below 16.
constexpr Result<std::uint32_t> encode_br_m(std::uint8_t reg) noexcept {
  if (!fits_bits<4>(reg)) return std::unexpected(ExchangeError::Schedule("branch register"));
  return br_m(reg);
}

/// Set m register `reg` to a zero-extended immediate. Neither tests nor masks.
constexpr std::uint32_t setzi_m(std::uint8_t reg, std::uint32_t immediate) noexcept {
  return detail::SETZI_OPCODE | detail::reg(reg, detail::FIRST_REGISTER_SHIFT) | immediate;
}

/// Checked `setzi_m`: register below 16, immediate below 0x100000.
constexpr Result<std::uint32_t> encode_setzi_m(std::uint8_t reg, std::uint32_t immediate) noexcept {
  if (!fits_bits<4>(reg) || !fits_bits<20>(immediate)) {
    return std::unexpected(ExchangeError::Schedule("setzi operand"));
  }
  return setzi_m(reg, immediate);
}

/// Copy m register `reg` into special register `special`. Only the register is tested.
constexpr Result<std::uint32_t> encode_put_special_m(std::uint8_t special, std::uint8_t reg) noexcept {
  if (!fits_bits<4>(reg)) return std::unexpected(ExchangeError::Schedule("put source register"));
  return detail::PUT_OPCODE | detail::reg(reg, detail::FIRST_REGISTER_SHIFT) | special;
}

/// Copy m register 8 into special register `special`: the put word with its source fixed.
constexpr std::uint32_t put_special_from_m8(std::uint8_t special) noexcept {
  return detail::PUT_OPCODE | detail::reg(8, detail::FIRST_REGISTER_SHIFT) | special;
}

/// Call `target_address`, keeping the return address in `return_register`.
constexpr Result<std::uint32_t> encode_call_m_immediate(std::uint8_t return_register,
                                                        std::uint32_t target_address) noexcept {
  if (!fits_bits<4>(return_register) || !detail::is_branch_target(target_address)) {
    return std::unexpected(ExchangeError::Schedule("call operand"));
  }
  return detail::CALL_OPCODE | detail::reg(return_register, detail::FIRST_REGISTER_SHIFT) |
         (target_address >> 2);
}

/// Branch to `target_address` when m register `reg` is zero.
constexpr Result<std::uint32_t> encode_brz_m_immediate(std::uint8_t reg,
                                                       std::uint32_t target_address) noexcept {
  if (!fits_bits<4>(reg) || !detail::is_branch_target(target_address)) {
    return std::unexpected(ExchangeError::Schedule("brz operand"));
  }
  return detail::BRZ_OPCODE | detail::reg(reg, detail::FIRST_REGISTER_SHIFT) | (target_address >> 2);
}

/// Load a word from `base` + `delta` + `word_offset` words into `destination`.
constexpr Result<std::uint32_t> encode_ld32_m_immediate(std::uint8_t destination, std::uint8_t base,
                                                        std::uint8_t delta,
                                                        std::uint16_t word_offset) noexcept {
  if (!fits_bits<4>(destination) || !fits_bits<4>(base) || !fits_bits<4>(delta) ||
      !fits_bits<12>(word_offset)) {
    return std::unexpected(ExchangeError::Schedule("ld32 operand"));
  }
  return detail::LD32_OPCODE | detail::reg(base, detail::FIRST_REGISTER_SHIFT) |
         detail::reg(destination, detail::SECOND_REGISTER_SHIFT) |
         detail::reg(delta, detail::DELTA_REGISTER_SHIFT) | word_offset;
}

/// Store `source` to `base` + `delta` + `word_offset` words.
constexpr Result<std::uint32_t> encode_st32_m_immediate(std::uint8_t source, std::uint8_t base,
                                                        std::uint8_t delta,
                                                        std::uint16_t word_offset) noexcept {
  if (!fits_bits<4>(source) || !fits_bits<4>(base) || !fits_bits<4>(delta) || !fits_bits<12>(word_offset)) {
    return std::unexpected(ExchangeError::Schedule("st32 operand"));
  }
  return detail::ST32_OPCODE | detail::reg(base, detail::FIRST_REGISTER_SHIFT) |
         detail::reg(source, detail::SECOND_REGISTER_SHIFT) |
         detail::reg(delta, detail::DELTA_REGISTER_SHIFT) | word_offset;
}

/// `destination` = `source` + a signed 16-bit immediate. The immediate is
/// tested before the registers, and reduced to 16 bits only once it passed.
constexpr Result<std::uint32_t> encode_add_m_immediate(std::uint8_t destination, std::uint8_t source,
                                                       std::int32_t immediate) noexcept {
  if (immediate < -32768 || immediate > 32767) {
    return std::unexpected(ExchangeError::Schedule("add immediate operand"));
  }
  if (!fits_bits<4>(destination) || !fits_bits<4>(source)) {
    return std::unexpected(ExchangeError::Schedule("add register operand"));
  }
  const auto low16 = static_cast<std::uint32_t>(static_cast<std::uint16_t>(immediate));
  return detail::ADD_OPCODE | detail::reg(source, detail::FIRST_REGISTER_SHIFT) |
         detail::reg(destination, detail::SECOND_REGISTER_SHIFT) | low16;
}

/// `destination` = `source` AND a 12-bit immediate.
constexpr Result<std::uint32_t> encode_and_m_immediate(std::uint8_t destination, std::uint8_t source,
                                                       std::uint16_t immediate) noexcept {
  if (!fits_bits<4>(destination) || !fits_bits<4>(source) || !fits_bits<12>(immediate)) {
    return std::unexpected(ExchangeError::Schedule("and operand"));
  }
  return detail::AND_OPCODE | detail::reg(source, detail::FIRST_REGISTER_SHIFT) |
         detail::reg(destination, detail::SECOND_REGISTER_SHIFT) | immediate;
}

/// Send `count_minus_one` + 1 words (1 to 64) from word address `base_word` along `direction`.
///   Inst{31-27} = 0b01111, Inst{26-21} = count_minus_one, Inst{20-3} = base_word, Inst{2-0} = direction
constexpr Result<std::uint32_t> encode_send(std::uint32_t count_minus_one, std::uint32_t direction,
                                            std::uint32_t base_word) noexcept {
  if (!fits_bits<6>(count_minus_one) || !fits_bits<3>(direction) || !fits_bits<18>(base_word)) {
    return std::unexpected(ExchangeError::Schedule("send instruction operand"));
  }
  return SEND_OPCODE | count_minus_one << 21 | base_word << 3 | direction;
}

/// Send with a 12-bit count (1 to 4096 words) but an 11-bit base. Each operand is masked to its field.
///   Inst{26-21} = count_minus_one{5-0}, Inst{20} = 0, Inst{19-14} = count_minus_one{11-6},
///   Inst{13-3} = base_word{10-0}, Inst{2-0} = direction
constexpr std::uint32_t send_off(std::uint32_t count_minus_one, std::uint32_t direction,
                                 std::uint32_t base_word) noexcept {
  return SEND_OFF_OPCODE | (count_minus_one & 0x3F) << 21 | ((count_minus_one >> 6) & 0x3F) << 14 |
         (base_word & 0x7FF) << 3 | (direction & 7);
}

/// Wait `cycles` + 1 cycles. The operand is masked to bits 0-18.
constexpr std::uint32_t delay(std::uint32_t cycles) noexcept {
  return DELAY_OPCODE | (cycles & 0x7FFFF);
}

/// Pic delay: advance `a` + 1 cycles. Inst{25-19} = a, Inst{18} = b, Inst{17-0} = c; each operand masked.
constexpr std::uint32_t delay_pic(std::uint32_t a, std::uint32_t b, std::uint32_t c) noexcept {
  return DELAY_PIC_OPCODE | (a & 0x7F) << 19 | (b & 1) << 18 | (c & 0x3FFFF);
}

/// Xpic delay: advance `a` + 1 cycles. Inst{25-14} = a, Inst{13} = b, Inst{12-0} = c; each operand masked.
constexpr std::uint32_t delay_xpic(std::uint32_t a, std::uint32_t b, std::uint32_t c) noexcept {
  return DELAY_XPIC_OPCODE | (a & 0xFFF) << 14 | (b & 1) << 13 | (c & 0x1FFF);
}

}  // namespace norax_exchange
