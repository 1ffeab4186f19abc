// The row shapes that the point-to-point and the multicast planners share: the
// sender row and the receive stages of a receiver row. Internal to the
// library: not installed.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "norax_exchange/encoding.hpp"
#include "norax_exchange/error.hpp"
#include "norax_exchange/topology.hpp"

namespace norax_exchange::detail {

inline constexpr std::uint32_t SEND_WORDS_MAX = 64;  // the most words one send word carries
inline constexpr std::int32_t TRAILING_DELAY_BASE =
    4;  // pads a sender row that would end before cycle 6 to 6
inline constexpr std::uint32_t DATA_STAGE_OPERAND = 1600;  // operand c of the data-stage xpic delay

static_assert(SEND_WORDS_MAX == send_word::COUNT_MINUS_ONE.max() + 1);
// The data stage of the largest count fills the xpic cycle field exactly.
static_assert(EXCHANGE_MAX_COUNT - 53 == xpic_word::A.max());

/// A receiver's phase: twice its tile row, the term by which its receive window
/// waits for the rows of tiles above it. At most 2 * 31, so the window operand
/// of every band (at most 51 at phase 0) stays inside the 7-bit field.
[[nodiscard]] constexpr std::uint32_t receiver_phase(std::uint32_t physical_tile) noexcept {
  return static_cast<std::uint32_t>(tile_row(physical_tile)) * 2;
}

/// The sender row of either planner:
///   entry, [delay(sender_delay)], send, [send off | delay(trailing)], return, zeros
/// `sender_delay` -1 places no delay word, so the send begins at cycle 0; the
/// first `SEND_WORDS_MAX` words go along `first_route`, the rest in one send
/// off word along `continuation_route`; a row that would end before cycle 6 is
/// padded to 6 by the trailing delay. Takes a count of 1 to
/// `EXCHANGE_MAX_COUNT` and a sender delay of -1 to 0x7FFFF, so no sum here
/// leaves its range; the error of `encode_send`, which its operands never
/// meet, passes up unchanged.
[[nodiscard]] inline Result<Row> sender_row(std::int32_t sender_delay, std::uint32_t count,
                                            std::uint32_t first_route,
                                            std::uint32_t continuation_route) noexcept {
  Row row{};
  std::size_t cursor = 0;
  const auto place = [&row, &cursor](std::uint32_t word) { row[cursor++] = word; };
  place(ROW_ENTRY_INSTRUCTION);
  if (sender_delay >= 0) place(delay(static_cast<std::uint32_t>(sender_delay)));
  const auto send = encode_send(std::min(count, SEND_WORDS_MAX) - 1, first_route, 0);
  if (!send) return std::unexpected(send.error());
  place(*send);
  if (count > SEND_WORDS_MAX) place(send_off(count - SEND_WORDS_MAX - 1, continuation_route, 0));
  const std::int32_t trailing_delay = TRAILING_DELAY_BASE - sender_delay - static_cast<std::int32_t>(count);
  if (trailing_delay >= 0) place(delay(static_cast<std::uint32_t>(trailing_delay)));
  place(ROW_RETURN_INSTRUCTION);
  return row;
}

/// The receive stages of a receiver row: the words after its arrival word,
/// down to the return word, by count band. Only the receive-window word
/// depends on the receiver, through its phase (twice its tile row):
///
///   count        stages
///   1 (a)        window(51 + phase), delay(5), return
///   up to 51     xpic(count - 1, 0, 1600), window(51 - count + phase), delay(count + 4), return
///   52           window(50 + phase), xpic(0, 0, 1600), delay(56), return
///   53 and up    window(51 + phase), xpic(count - 53, 0, 1600), delay(56), return
///
/// where window(a) is `delay_pic(a, 0, 0)` and xpic the data stage. (a) The
/// one-word band is the multicast planner's: a one-word transfer has no xpic
/// data stage there, while the point-to-point planner takes a count of 1 into
/// the band up to 51.
struct ReceiveStages {
  static constexpr std::size_t WORDS = 4;
  std::array<std::uint32_t, WORDS> words{};  // the window word stands there for phase 0
  std::size_t window = 0;                    // index of the receive-window word in `words`
  std::uint32_t window_operand = 0;          // operand a of the window word at phase 0

  /// The window word of a receiver of `receiver_phase`.
  [[nodiscard]] constexpr std::uint32_t window_word(std::uint32_t receiver_phase) const noexcept {
    return delay_pic(window_operand + receiver_phase, 0, 0);
  }
};

// Whether a count of 1 has a band of its own or joins the band up to 51.
enum class OneWordBand : bool { WithShortCounts, Own };

[[nodiscard]] constexpr ReceiveStages receive_stages(std::uint32_t count, OneWordBand one_word) noexcept {
  const auto data_stage = [](std::uint32_t cycles) { return delay_xpic(cycles, 0, DATA_STAGE_OPERAND); };
  ReceiveStages stages;
  if (count == 1 && one_word == OneWordBand::Own) {
    stages.window = 0;
    stages.window_operand = 51;
    stages.words = {0, delay(5), ROW_RETURN_INSTRUCTION, 0};
  } else if (count <= 51) {
    stages.window = 1;
    stages.window_operand = 51 - count;
    stages.words = {data_stage(count - 1), 0, delay(count + 4), ROW_RETURN_INSTRUCTION};
  } else if (count == 52) {
    stages.window = 0;
    stages.window_operand = 50;
    stages.words = {0, data_stage(0), delay(56), ROW_RETURN_INSTRUCTION};
  } else {
    stages.window = 0;
    stages.window_operand = 51;
    stages.words = {0, data_stage(count - 53), delay(56), ROW_RETURN_INSTRUCTION};
  }
  stages.words[stages.window] = stages.window_word(0);
  return stages;
}

}  // namespace norax_exchange::detail
