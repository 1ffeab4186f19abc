// Point-to-point planning: one sender row and one receiver row, timed from one start.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "norax_exchange/topology.hpp"
#include "norax_exchange/trace.hpp"

namespace norax_exchange {
namespace {

// The receiver's first stage waits through this cycle; the sender's send word
// begins on it less the mux time, after a delay of one cycle less.
constexpr std::int32_t RECEIVE_CYCLE = 112;
constexpr std::int32_t SENDER_DELAY_MIN = -1;       // -1: no delay word, the send begins at once
constexpr std::int32_t SENDER_DELAY_MAX = 0x7FFFF;  // the largest delay operand
constexpr std::uint32_t SEND_WORDS_MAX = 64;        // the most words one send word carries
constexpr std::int32_t TRAILING_DELAY_BASE = 4;     // pads a sender row that would end before cycle 6 to 6
constexpr std::uint32_t DATA_STAGE_OPERAND = 1600;  // operand c of the data-stage xpic delay
constexpr std::uint32_t PATCH_INDEX = 1;            // the arrival word, counted in the finalised row

constexpr std::array<std::string_view, 4> EVENT_FIELDS{"message", "sender_logical", "receiver_logical",
                                                       "count"};
constexpr std::string_view EVENT_MESSAGE = "assembled point-to-point exchange";

// The receiver row, written in fixed places. `receiver_phase` is twice the
// receiver's tile row and enters only the pic delay word.
Row receiver_row(std::uint32_t count, std::uint32_t receiver_phase) noexcept {
  if (count <= 51) {
    return {PATCH_INDEX,  // patch index
            ROW_ENTRY_INSTRUCTION,
            delay_xpic(RECEIVE_CYCLE, 0, 0),               // arrival; source tile filled in later
            delay_xpic(count - 1, 0, DATA_STAGE_OPERAND),  // data stage
            delay_pic(51 - count + receiver_phase, 0, 0),  // receive window
            delay(count + 4),
            ROW_RETURN_INSTRUCTION,
            0,
            0};
  }
  if (count == 52) {
    return {PATCH_INDEX,
            ROW_ENTRY_INSTRUCTION,
            delay_xpic(RECEIVE_CYCLE, 0, 0),       // arrival
            delay_pic(receiver_phase + 50, 0, 0),  // receive window
            delay_xpic(0, 0, DATA_STAGE_OPERAND),  // data stage
            delay(56),
            ROW_RETURN_INSTRUCTION,
            0,
            0};
  }
  return {PATCH_INDEX,
          ROW_ENTRY_INSTRUCTION,
          delay_xpic(RECEIVE_CYCLE, 0, 0),                // arrival
          delay_pic(receiver_phase + 51, 0, 0),           // receive window
          delay_xpic(count - 53, 0, DATA_STAGE_OPERAND),  // data stage
          delay(56),
          ROW_RETURN_INSTRUCTION,
          0,
          0};
}

}  // namespace

Result<Plan> Topology::point_to_point(std::uint16_t sender_logical, std::uint16_t receiver_logical,
                                      std::uint32_t count) const {
  if (auto valid = validate_count(count); !valid) return std::unexpected(valid.error());
  if (sender_logical == receiver_logical) return std::unexpected(ExchangeError::DuplicateTile());
  const auto sender_physical = physical(sender_logical);
  if (!sender_physical) return std::unexpected(sender_physical.error());
  const auto receiver_physical = physical(receiver_logical);
  if (!receiver_physical) return std::unexpected(receiver_physical.error());
  const std::uint32_t source = *sender_physical;
  const std::uint32_t destination = *receiver_physical;

  const std::uint32_t route = direction(source, destination);
  const std::int32_t mux_time = time_to_mux(source, destination);
  const std::uint32_t receiver_phase = (destination >> 6) * 2;
  // The mux time is bounded by the masked id fields, so this cannot overflow.
  const std::int32_t sender_delay = RECEIVE_CYCLE - 1 - mux_time;
  if (sender_delay < SENDER_DELAY_MIN || sender_delay > SENDER_DELAY_MAX) {
    return std::unexpected(ExchangeError::Schedule("sender delay"));
  }

  // Sender row: entry, [delay], send, [send off | trailing delay], return.
  Row sender{};
  std::size_t cursor = 0;
  const auto place = [&sender, &cursor](std::uint32_t word) { sender[cursor++] = word; };
  place(ROW_ENTRY_INSTRUCTION);
  if (sender_delay >= 0) place(delay(static_cast<std::uint32_t>(sender_delay)));
  const std::uint32_t first_packet = std::min(count, SEND_WORDS_MAX);
  const auto send = encode_send(first_packet - 1, route, 0);
  if (!send) return std::unexpected(send.error());
  place(*send);
  if (count > SEND_WORDS_MAX) place(send_off(count - SEND_WORDS_MAX - 1, route, 0));
  // count is at most 4148 and sender_delay at most 0x7FFFF, so this stays in range.
  const std::int32_t trailing_delay = TRAILING_DELAY_BASE - sender_delay - static_cast<std::int32_t>(count);
  if (trailing_delay >= 0) place(delay(static_cast<std::uint32_t>(trailing_delay)));
  place(ROW_RETURN_INSTRUCTION);

  const Plan plan{sender, receiver_row(count, receiver_phase)};

  NORAX_EVENT_SITE(site, trace::Level::Debug, EVENT_FIELDS);
  if (const auto dispatch = trace::enabled(site)) {
    const std::array<trace::Value, EVENT_FIELDS.size()> values{
        EVENT_MESSAGE, std::uint64_t{sender_logical}, std::uint64_t{receiver_logical}, std::uint64_t{count}};
    dispatch.record(values);
  }
  return plan;
}

}  // namespace norax_exchange
