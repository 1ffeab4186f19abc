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
// Base of the trailing delay, which pads a sender row that would end before cycle 6 to 6.
inline constexpr std::int32_t TRAILING_DELAY_BASE = 4;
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

/// The first send word of a sender row: the first `SEND_WORDS_MAX` words of
/// the transfer (its only words up to that count) along `route`, read from
/// word address 0. Its operands always fit, so `encode_send` never fails
/// here; were it to, its error would pass up unchanged.
[[nodiscard]] constexpr Result<std::uint32_t> first_send(std::uint32_t count, std::uint32_t route) noexcept {
  return encode_send(std::min(count, SEND_WORDS_MAX) - 1, route, 0);
}

/// Writes the sender row of either planner into `row`, which is all zeros:
///   entry, [delay(sender_delay)], send, [send off | delay(trailing)], return
/// `sender_delay` -1 places no delay word, so the send begins at cycle 0; the
/// words beyond the first `SEND_WORDS_MAX` go in one send off word along
/// `continuation_route`; a row that would end before cycle 6 is padded to 6
/// by the trailing delay. Takes a count of 1 to `EXCHANGE_MAX_COUNT` and a
/// sender delay of -1 to 0x7FFFF, so no sum here leaves its range, and the
/// words are written straight into the caller's row.
constexpr void write_sender_row(Row& row, std::int32_t sender_delay, std::uint32_t count, std::uint32_t send,
                                std::uint32_t continuation_route) noexcept {
  std::size_t cursor = 0;
  row[cursor++] = ROW_ENTRY_INSTRUCTION;
  if (sender_delay >= 0) row[cursor++] = delay(static_cast<std::uint32_t>(sender_delay));
  row[cursor++] = send;
  if (count > SEND_WORDS_MAX) row[cursor++] = send_off(count - SEND_WORDS_MAX - 1, continuation_route, 0);
  const std::int32_t trailing_delay = TRAILING_DELAY_BASE - sender_delay - static_cast<std::int32_t>(count);
  if (trailing_delay >= 0) row[cursor++] = delay(static_cast<std::uint32_t>(trailing_delay));
  row[cursor] = ROW_RETURN_INSTRUCTION;
}

/// Whether a count of 1 has a receive band of its own (the multicast
/// planner's: a one-word transfer has no xpic data stage there) or joins the
/// band up to 51 (the point-to-point planner's).
enum class OneWordBand : bool { WithShortCounts, Own };

/// The receive stages of a receiver row: the words after its arrival word,
/// down to the return word, by count band. Only the receive-window word
/// depends on the receiver, through its phase:
///
///   count        stages
///   1 (own)      window(51), delay(5), return
///   up to 51     xpic(count - 1, 0, 1600), window(51 - count), delay(count + 4), return
///   52           window(50), xpic(0, 0, 1600), delay(56), return
///   53 and up    window(51), xpic(count - 53, 0, 1600), delay(56), return
///
/// where window(a) is `delay_pic(a + receiver_phase, 0, 0) | window_bits` and
/// xpic the data stage.
[[nodiscard]] constexpr std::array<std::uint32_t, 4> receive_stages(std::uint32_t count, OneWordBand one_word,
                                                                    std::uint32_t receiver_phase,
                                                                    std::uint32_t window_bits) noexcept {
  const auto window = [receiver_phase, window_bits](std::uint32_t operand) {
    return delay_pic(operand + receiver_phase, 0, 0) | window_bits;
  };
  const auto data_stage = [](std::uint32_t cycles) { return delay_xpic(cycles, 0, DATA_STAGE_OPERAND); };
  if (count == 1 && one_word == OneWordBand::Own) return {window(51), delay(5), ROW_RETURN_INSTRUCTION, 0};
  if (count <= 51)
    return {data_stage(count - 1), window(51 - count), delay(count + 4), ROW_RETURN_INSTRUCTION};
  if (count == 52) return {window(50), data_stage(0), delay(56), ROW_RETURN_INSTRUCTION};
  return {window(51), data_stage(count - 53), delay(56), ROW_RETURN_INSTRUCTION};
}

/// The index of the receive-window word among the stages of `receive_stages`.
[[nodiscard]] constexpr std::size_t receive_window_index(std::uint32_t count, OneWordBand one_word) noexcept {
  if (count == 1) return one_word == OneWordBand::Own ? 0 : 1;
  return count <= 51 ? 1 : 0;
}

/// True when, for both bands and the counts at and beside every band edge,
/// the receiver's phase changes the stage at `receive_window_index` and no
/// other. Within a band the stages keep their places, so the edges stand for
/// every count.
constexpr bool window_index_names_the_window() noexcept {
  for (const OneWordBand band : {OneWordBand::WithShortCounts, OneWordBand::Own}) {
    for (const std::uint32_t count : {1u, 2u, 3u, 50u, 51u, 52u, 53u, 54u, EXCHANGE_MAX_COUNT}) {
      const auto at_zero = receive_stages(count, band, 0, 0);
      const auto at_two = receive_stages(count, band, 2, 0);
      for (std::size_t i = 0; i < at_zero.size(); ++i) {
        if ((at_zero[i] != at_two[i]) != (i == receive_window_index(count, band))) return false;
      }
    }
  }
  return true;
}
static_assert(window_index_names_the_window());

}  // namespace norax_exchange::detail
