// Event timing: how many cycles a word advances its tile's schedule, rewriting
// that advance, summing it over a row or program, and laying several rows of
// one tile onto a single event timeline.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "norax_exchange/encoding.hpp"
#include "norax_exchange/error.hpp"

namespace norax_exchange {

/// The cycles `instruction` moves its tile's event schedule: at least 1 for a
/// timed word (delay, pic delay, xpic delay, send, send off), 0 for any other.
constexpr std::uint32_t instruction_advance(std::uint32_t instruction) noexcept {
  if ((instruction & DELAY_OPCODE_MASK) == DELAY_OPCODE) return delay_word::CYCLES.get(instruction) + 1;
  if ((instruction & PIC_OPCODE_MASK) == DELAY_PIC_OPCODE) return pic_word::A.get(instruction) + 1;
  if ((instruction & PIC_OPCODE_MASK) == DELAY_XPIC_OPCODE) return xpic_word::A.get(instruction) + 1;
  if ((instruction & LONG_OPCODE_MASK) == SEND_OFF_OPCODE) {
    using namespace send_off_word;
    return (COUNT_LOW.get(instruction) | COUNT_HIGH.get(instruction) << COUNT_LOW.width) + 1;
  }
  if ((instruction & LONG_OPCODE_MASK) == SEND_OPCODE) return send_word::COUNT_MINUS_ONE.get(instruction) + 1;
  return 0;
}

/// Rewrites a delay, pic delay or xpic delay word so that it advances exactly
/// `advance` cycles, keeping every other bit. On failure the word is unchanged.
[[nodiscard]] constexpr Status set_instruction_advance(std::uint32_t& instruction,
                                                       std::uint32_t advance) noexcept {
  if (advance == 0) return std::unexpected(ExchangeError::Schedule("zero event advance"));
  const std::uint32_t immediate = advance - 1;
  if ((instruction & DELAY_OPCODE_MASK) == DELAY_OPCODE) {
    if (!delay_word::CYCLES.fits(immediate)) {
      return std::unexpected(ExchangeError::Schedule("delay advance overflow"));
    }
    instruction = delay_word::CYCLES.set(instruction, immediate);
    return {};
  }
  if ((instruction & PIC_OPCODE_MASK) == DELAY_PIC_OPCODE) {
    if (!pic_word::A.fits(immediate))
      return std::unexpected(ExchangeError::Schedule("PIC delay advance overflow"));
    instruction = pic_word::A.set(instruction, immediate);
    return {};
  }
  if ((instruction & PIC_OPCODE_MASK) == DELAY_XPIC_OPCODE) {
    if (!xpic_word::A.fits(immediate)) {
      return std::unexpected(ExchangeError::Schedule("XPIC delay advance overflow"));
    }
    instruction = xpic_word::A.set(instruction, immediate);
    return {};
  }
  return std::unexpected(ExchangeError::Schedule("first scheduled event is not a delay"));
}

/// The cycles a sequence of words spans: the sum of their advances.
[[nodiscard]] constexpr Result<std::uint32_t> plan_event_cycles(
    std::span<const std::uint32_t> words) noexcept {
  std::uint32_t total = 0;
  for (const std::uint32_t word : words) {
    const std::uint32_t advance = instruction_advance(word);
    if (advance > std::numeric_limits<std::uint32_t>::max() - total) {
      return std::unexpected(ExchangeError::Schedule("plan event horizon overflow"));
    }
    total += advance;
  }
  return total;
}

/// Lays the rows of one tile onto one event timeline. Every row is timed from
/// its own entry word at cycle 0; the builder keeps one entry word, appends each
/// row's body and shortens the first timed word of each later row by the cycles
/// already laid, so every event keeps the cycle its own row gave it.
class PlanProgramBuilder {
 public:
  /// The entry word alone, spanning 0 cycles.
  PlanProgramBuilder();

  /// Appends the body of `row` (between its entry word and its first return
  /// word). Changes the builder only when it succeeds.
  [[nodiscard]] Status append_scheduled_row(const Row& row);

  /// Pads the program with delay words so that it spans exactly `horizon`
  /// cycles, closes it with the return word and hands it over. One delay word
  /// advances at most `delay_word::MAX_ADVANCE` cycles, so a longer padding takes several.
  [[nodiscard]] Result<std::vector<std::uint32_t>> finish(std::uint32_t horizon) &&;

 private:
  std::vector<std::uint32_t> words_;
  std::uint32_t event_cycles_ = 0;
};

}  // namespace norax_exchange
