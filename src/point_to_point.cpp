// Point-to-point planning: one sender row and one receiver row, timed from one start.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "norax_exchange/topology.hpp"
#include "norax_exchange/trace.hpp"
#include "row_shapes.hpp"

namespace norax_exchange {
namespace {

// The receiver's first stage waits through this cycle; the sender's send word
// begins on it less the mux time, after a delay of one cycle less.
constexpr std::int32_t RECEIVE_CYCLE = 112;
constexpr std::int32_t SENDER_DELAY_MIN = -1;  // -1: no delay word, the send begins at once
constexpr std::int32_t SENDER_DELAY_MAX = static_cast<std::int32_t>(delay_word::CYCLES.max());
constexpr std::uint32_t PATCH_INDEX = 1;  // the arrival word, counted in the finalised row

constexpr std::array<std::string_view, 4> EVENT_FIELDS{"message", "sender_logical", "receiver_logical",
                                                       "count"};
constexpr std::string_view EVENT_MESSAGE = "assembled point-to-point exchange";

// The receiver row: the patch index, the entry word, the arrival word (its
// source tile filled in by `finalize_point_receiver`), then the receive
// stages of the count's band. `receiver_phase` enters only the window word.
Row receiver_row(std::uint32_t count, std::uint32_t receiver_phase) noexcept {
  const detail::ReceiveStages stages = detail::receive_stages(count, detail::OneWordBand::WithShortCounts);
  Row row{PATCH_INDEX, ROW_ENTRY_INSTRUCTION, delay_xpic(RECEIVE_CYCLE, 0, 0)};
  constexpr std::size_t FIRST_STAGE = 3;
  std::copy(stages.words.begin(), stages.words.end(), row.begin() + FIRST_STAGE);
  row[FIRST_STAGE + stages.window] = stages.window_word(receiver_phase);
  return row;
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
  const std::uint32_t receiver_phase = detail::receiver_phase(destination);
  // The mux time is bounded by the masked id fields, so this cannot overflow.
  const std::int32_t sender_delay = RECEIVE_CYCLE - 1 - mux_time;
  if (sender_delay < SENDER_DELAY_MIN || sender_delay > SENDER_DELAY_MAX) {
    return std::unexpected(ExchangeError::Schedule("sender delay"));
  }

  const auto sender = detail::sender_row(sender_delay, count, route, route);
  if (!sender) return std::unexpected(sender.error());
  const Plan plan{*sender, receiver_row(count, receiver_phase)};

  NORAX_EVENT_SITE(site, trace::Level::Debug, EVENT_FIELDS);
  if (const auto dispatch = trace::enabled(site)) {
    const std::array<trace::Value, EVENT_FIELDS.size()> values{
        EVENT_MESSAGE, std::uint64_t{sender_logical}, std::uint64_t{receiver_logical}, std::uint64_t{count}};
    dispatch.record(values);
  }
  return plan;
}

}  // namespace norax_exchange
