// Multicast planning: one sender row sent once from a shared start cycle, and
// one receiver row per receiver timed to its own mux time.
#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "norax_exchange/topology.hpp"
#include "norax_exchange/trace.hpp"

namespace norax_exchange {
namespace {

constexpr std::uint32_t CYCLE_MAX = 0xFFF;          // the 12-bit cycle field of the arrival word
constexpr std::uint32_t SEND_WORDS_MAX = 64;        // the most words one send word carries
constexpr std::uint32_t FANOUT_ROUTE = 3;           // the route of a send to several receivers
constexpr std::int32_t TRAILING_DELAY_BASE = 4;     // pads a sender row that would end before cycle 6 to 6
constexpr std::uint32_t DATA_STAGE_OPERAND = 1600;  // operand c of the data-stage xpic delay
constexpr std::uint32_t WINDOW_BITS = 0x14000;      // bits 14 and 16 of every receive-window word

constexpr std::array<std::string_view, 5> EVENT_FIELDS{"message", "sender_logical", "receiver_logical",
                                                       "count", "schedule_offset"};
constexpr std::string_view EVENT_MESSAGE = "assembled multicast exchange";

// The receiver rows of one plan differ only in their arrival word (word 1,
// the receive cycle and the sender's id) and their receive-window word (the
// receiver's phase), so the rest is laid out once per plan.
class ReceiverRows {
 public:
  explicit ReceiverRows(std::uint32_t count) noexcept {
    if (count == 1) {
      // A one-word transfer has no xpic data stage.
      window_index_ = 2;
      window_operand_ = 51;
      template_ = {ROW_ENTRY_INSTRUCTION, 0, 0, delay(5), ROW_RETURN_INSTRUCTION, 0, 0, 0, 0};
    } else if (count <= 51) {
      window_index_ = 3;
      window_operand_ = 51 - count;
      template_ = {ROW_ENTRY_INSTRUCTION,
                   0,
                   delay_xpic(count - 1, 0, DATA_STAGE_OPERAND),
                   0,
                   delay(count + 4),
                   ROW_RETURN_INSTRUCTION,
                   0,
                   0,
                   0};
    } else if (count == 52) {
      window_index_ = 2;
      window_operand_ = 50;
      template_ = {ROW_ENTRY_INSTRUCTION,
                   0,
                   0,
                   delay_xpic(0, 0, DATA_STAGE_OPERAND),
                   delay(56),
                   ROW_RETURN_INSTRUCTION,
                   0,
                   0,
                   0};
    } else {
      window_index_ = 2;
      window_operand_ = 51;
      template_ = {ROW_ENTRY_INSTRUCTION,
                   0,
                   0,
                   delay_xpic(count - 53, 0, DATA_STAGE_OPERAND),
                   delay(56),
                   ROW_RETURN_INSTRUCTION,
                   0,
                   0,
                   0};
    }
  }

  // The words every receiver row of the plan shares.
  const Row& shape() const noexcept { return template_; }

  // Completes one receiver's row with `arrival` as its word 1 and the receive
  // window of its phase. `receiver_phase` is at most 44, so the window operand
  // fits its field.
  void complete(Row& row, std::uint32_t arrival, std::uint32_t receiver_phase) const noexcept {
    row[1] = arrival;
    row[window_index_] = delay_pic(window_operand_ + receiver_phase, 0, 0) | WINDOW_BITS;  // receive window
  }

 private:
  Row template_{};
  std::size_t window_index_ = 2;
  std::uint32_t window_operand_ = 0;
};

// The receiver list as the event carries it: `[274, 1286]`.
std::string render_receivers(std::span<const std::uint16_t> receivers) {
  std::string text;
  text.reserve(2 + receivers.size() * 7);
  text.push_back('[');
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    if (i != 0) text.append(", ");
    std::array<char, 8> digits{};
    const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), receivers[i]);
    static_cast<void>(error);  // five digits always fit
    text.append(digits.data(), end);
  }
  text.push_back(']');
  return text;
}

}  // namespace

Result<MulticastPlan> Topology::multicast(std::uint16_t sender_logical,
                                          std::span<const std::uint16_t> receiver_logical,
                                          std::uint32_t count, std::uint32_t schedule_offset) const {
  if (auto valid = validate_count(count); !valid) return std::unexpected(valid.error());
  const auto sender_physical = physical(sender_logical);
  if (!sender_physical) return std::unexpected(sender_physical.error());
  const std::uint32_t source = *sender_physical;

  // The receiver set: one flag per tile of the table, so each receiver is
  // tested and added in constant time without hashing. A flag per byte keeps
  // one receiver's test from waiting on the previous receiver's store, as bits
  // sharing a word would. A receiver outside the table fails like a repeated one.
  if (receiver_logical.empty()) return std::unexpected(ExchangeError::ReceiverSet());
  assert(logical_to_physical_.size() == Q420_TILE_COUNT);
  std::array<bool, Q420_TILE_COUNT> used{};
  used[sender_logical] = true;
  for (const std::uint16_t receiver : receiver_logical) {
    if (receiver >= Q420_TILE_COUNT || used[receiver]) return std::unexpected(ExchangeError::ReceiverSet());
    used[receiver] = true;
  }

  // One walk over the receivers works out each mux time once: it lays out
  // every receiver row with its mux time standing in for the arrival word,
  // which the start cycle, known only at the end of the walk, then completes.
  const ReceiverRows rows(count);
  std::vector<Row> receivers(receiver_logical.size(), rows.shape());
  const detail::MuxTimesFrom mux_times(source);
  std::int32_t minimum_mux = std::numeric_limits<std::int32_t>::max();
  std::int32_t maximum_mux = std::numeric_limits<std::int32_t>::min();
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    const std::uint32_t destination = logical_to_physical_[receiver_logical[i]];
    const std::int32_t mux_time = mux_times(destination);
    minimum_mux = std::min(minimum_mux, mux_time);
    maximum_mux = std::max(maximum_mux, mux_time);
    rows.complete(receivers[i], static_cast<std::uint32_t>(mux_time), (destination >> 6) * 2);
  }

  // The earliest start at which no receive cycle is negative, moved later by
  // the caller's offset.
  const std::uint32_t natural_start = minimum_mux < 0 ? static_cast<std::uint32_t>(-minimum_mux) : 0;
  if (natural_start > CYCLE_MAX || schedule_offset > CYCLE_MAX - natural_start) {
    return std::unexpected(ExchangeError::Schedule("multicast start cycle"));
  }
  const std::uint32_t start_cycle = natural_start + schedule_offset;
  // Every receive cycle is start_cycle plus that receiver's mux time; none is
  // negative by the choice of natural_start, and the largest must fit the
  // arrival word, so testing the largest tests them all.
  if (static_cast<std::int32_t>(start_cycle) + maximum_mux > static_cast<std::int32_t>(CYCLE_MAX)) {
    return std::unexpected(ExchangeError::Schedule("multicast receive cycle"));
  }
  for (Row& row : receivers) {
    // Word 1 holds the receiver's signed mux time; the sum lies in 0..CYCLE_MAX.
    const std::int32_t receive_cycle =
        static_cast<std::int32_t>(start_cycle) + static_cast<std::int32_t>(row[1]);
    row[1] = delay_xpic(static_cast<std::uint32_t>(receive_cycle), 0, source);  // arrival
  }
  const std::int32_t sender_delay = static_cast<std::int32_t>(start_cycle) - 1;

  // Sender row: entry, [delay], send, [send off | trailing delay], return.
  MulticastPlan plan{};
  std::size_t cursor = 0;
  const auto place = [&plan, &cursor](std::uint32_t word) { plan.sender[cursor++] = word; };
  place(ROW_ENTRY_INSTRUCTION);
  if (sender_delay >= 0) place(delay(static_cast<std::uint32_t>(sender_delay)));
  const std::uint32_t send_direction =
      receiver_logical.size() == 1 ? direction(source, *physical(receiver_logical[0])) : FANOUT_ROUTE;
  const auto send = encode_send(std::min(count, SEND_WORDS_MAX) - 1, send_direction, 0);
  if (!send) return std::unexpected(send.error());
  place(*send);
  if (count > SEND_WORDS_MAX) place(send_off(count - SEND_WORDS_MAX - 1, FANOUT_ROUTE, 0));
  // count is at most 4148 and sender_delay at most 4094.
  const std::int32_t trailing_delay = TRAILING_DELAY_BASE - sender_delay - static_cast<std::int32_t>(count);
  if (trailing_delay >= 0) place(delay(static_cast<std::uint32_t>(trailing_delay)));
  place(ROW_RETURN_INSTRUCTION);

  plan.receivers = std::move(receivers);

  NORAX_EVENT_SITE(site, trace::Level::Debug, EVENT_FIELDS);
  if (const auto dispatch = trace::enabled(site)) {
    const std::string receiver_text = render_receivers(receiver_logical);
    const std::array<trace::Value, EVENT_FIELDS.size()> values{
        EVENT_MESSAGE, std::uint64_t{sender_logical}, std::string_view{receiver_text}, std::uint64_t{count},
        std::uint64_t{schedule_offset}};
    dispatch.record(values);
  }
  return plan;
}

}  // namespace norax_exchange
