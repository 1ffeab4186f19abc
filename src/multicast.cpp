// Multicast planning: one sender row sent once from a shared start cycle, and
// one receiver row per receiver timed to its own mux time.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "mux_times.hpp"
#include "norax_exchange/topology.hpp"
#include "norax_exchange/trace.hpp"
#include "row_shapes.hpp"

namespace norax_exchange {
namespace {

constexpr std::uint32_t CYCLE_MAX = xpic_word::A.max();  // the cycle field of the arrival word
constexpr std::uint32_t FANOUT_ROUTE = 3;                // the route of a send to several receivers

constexpr std::array<std::string_view, 5> EVENT_FIELDS{"message", "sender_logical", "receiver_logical",
                                                       "count", "schedule_offset"};
constexpr std::string_view EVENT_MESSAGE = "assembled multicast exchange";

// The receiver-set map: one byte per tile of the largest table a topology
// holds (every topology is the q420 table), one spare byte that stands for
// every tile beyond the table, and padding to whole 8-byte words.
constexpr std::size_t MAP_TILES = Q420_TILE_COUNT;
constexpr std::size_t SPARE = MAP_TILES;
constexpr std::size_t MAP_BYTES = (MAP_TILES + 1 + 7) / 8 * 8;
using ReceiverMap = std::array<std::uint8_t, MAP_BYTES>;

// Lists up to this long look for repeats as they mark; longer lists count
// the marks afterwards.
constexpr std::size_t SHORT_LIST = 64;

// The marks of a map: the number of its bytes that are 1 (each byte is 0 or 1).
// The bytes are summed eight at a time in the lanes of a 64-bit word; a lane
// gathers one byte of each word, at most MAP_BYTES / 8 < 256, so no lane
// overflows. The eight lanes are then added up in 16-bit lanes, which hold
// the total (at most MAP_BYTES < 65536).
std::size_t count_marks(const ReceiverMap& map) noexcept {
  static_assert(MAP_BYTES / 8 < 256 && MAP_BYTES < 65536);
  std::uint64_t lanes = 0;
  for (std::size_t i = 0; i < MAP_BYTES; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, map.data() + i, sizeof word);
    lanes += word;
  }
  constexpr std::uint64_t EVEN_BYTES = 0x00FF00FF00FF00FF;
  const std::uint64_t pairs = (lanes & EVEN_BYTES) + ((lanes >> 8) & EVEN_BYTES);
  return static_cast<std::size_t>((pairs * 0x0001000100010001) >> 48);
}

// True when `receivers` is a valid receiver set: not empty, every receiver
// below `tiles` (the table's size), none repeated and none the sender. The
// rule walks the list and stops at the first offender; every offender gives
// the same `ReceiverSet`, so testing the whole list at once, without
// branches, decides the same. A receiver at or beyond `tiles` marks the spare
// byte and sets `outside`, so it can never pass.
bool is_receiver_set(std::span<const std::uint16_t> receivers, std::uint16_t sender,
                     std::size_t tiles) noexcept {
  if (receivers.empty()) return false;
  ReceiverMap map{};
  const auto slot = [tiles](std::uint16_t tile) noexcept -> std::size_t {
    return tile < tiles ? tile : SPARE;
  };
  map[slot(sender)] = 1;
  bool outside = false;
  if (receivers.size() <= SHORT_LIST) {
    // Each receiver reads its mark before setting it: a mark already set is
    // a repeat or the sender.
    bool repeat = false;
    for (const std::uint16_t receiver : receivers) {
      const std::size_t index = slot(receiver);
      outside |= index == SPARE;
      repeat |= map[index] != 0;
      map[index] = 1;
    }
    return !outside && !repeat;
  }
  // Every receiver sets its mark unread, so no receiver's store waits on an
  // earlier one's. The marks then number the distinct tiles among the sender
  // and the receivers: exactly one more than the receivers when none repeats
  // and none is the sender (a receiver inside the table never shares the
  // sender's byte unless it is the sender, even when the sender lies beyond
  // `tiles` and marked the spare).
  for (const std::uint16_t receiver : receivers) {
    const std::size_t index = slot(receiver);
    outside |= index == SPARE;
    map[index] = 1;
  }
  return !outside && count_marks(map) == receivers.size() + 1;
}

// Writes the receiver rows of one plan, each once: `shape` with its arrival
// word at index 1 and its receive-window word at WINDOW. Both words are
// linear in the receiver's values, and both sums stay inside their fields:
//   arrival = delay_xpic(start + mux, 0, source) = arrival_base + (start + mux) << 14,
//     with start + mux in 0..CYCLE_MAX;
//   window  = delay_pic(operand + phase, 0, 0) | bits = window_base + phase << 19,
//     with operand + phase at most 51 + 62, inside the 7-bit field.
template <std::size_t WINDOW>
void append_receiver_rows(std::vector<Row>& rows, const Row& shape, std::span<const std::int16_t> mux_times,
                          std::span<const std::uint8_t> phases, std::uint32_t start_cycle) {
  const std::uint32_t arrival_base = shape[1];
  const std::uint32_t window_base = shape[WINDOW];
  for (std::size_t i = 0; i < mux_times.size(); ++i) {
    Row row = shape;
    const auto receive_cycle =
        static_cast<std::uint32_t>(static_cast<std::int32_t>(start_cycle) + mux_times[i]);
    row[1] = arrival_base | xpic_word::A.place(receive_cycle);
    row[WINDOW] = window_base + pic_word::A.place(phases[i]);
    rows.push_back(row);
  }
}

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

  // The set is bounded by this table; the map holds any table a topology can be.
  const std::size_t tiles = std::min(tile_count(), MAP_TILES);
  if (!is_receiver_set(receiver_logical, sender_logical, tiles)) {
    return std::unexpected(ExchangeError::ReceiverSet());
  }

  // Each receiver's mux time and phase, worked out once. The receivers are
  // distinct tiles of the table, so they fit buffers of MAP_TILES entries.
  // Every mux time lies in -78..112 and every phase in 0..62, the widths kept here.
  const std::size_t n = receiver_logical.size();
  std::array<std::int16_t, MAP_TILES> mux_buffer;
  std::array<std::uint8_t, MAP_TILES> phase_buffer;
  const detail::MuxTimesFrom mux_from(source);
  std::int32_t minimum_mux = std::numeric_limits<std::int32_t>::max();
  std::int32_t maximum_mux = std::numeric_limits<std::int32_t>::min();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t destination = logical_to_physical_[receiver_logical[i]];
    const std::int32_t mux_time = mux_from(destination);
    minimum_mux = std::min(minimum_mux, mux_time);
    maximum_mux = std::max(maximum_mux, mux_time);
    mux_buffer[i] = static_cast<std::int16_t>(mux_time);
    phase_buffer[i] = static_cast<std::uint8_t>(detail::receiver_phase(destination));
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

  const std::uint32_t send_direction =
      n == 1 ? direction(source, logical_to_physical_[receiver_logical[0]]) : FANOUT_ROUTE;
  const auto sender =
      detail::sender_row(static_cast<std::int32_t>(start_cycle) - 1, count, send_direction, FANOUT_ROUTE);
  if (!sender) return std::unexpected(sender.error());

  // The shape every receiver row of the plan shares: the entry word, the
  // arrival word at receive cycle 0 and the receive stages, whose window word
  // stands there at phase 0 with the window bits set.
  const detail::ReceiveStages stages = detail::receive_stages(count, detail::OneWordBand::Own);
  constexpr std::size_t FIRST_STAGE = 2;
  Row shape{ROW_ENTRY_INSTRUCTION, delay_xpic(0, 0, source)};
  std::copy(stages.words.begin(), stages.words.end(), shape.begin() + FIRST_STAGE);
  shape[FIRST_STAGE + stages.window] |= pic_word::WINDOW_BITS;

  MulticastPlan plan{*sender, {}};
  plan.receivers.reserve(n);
  const std::span<const std::int16_t> mux_times(mux_buffer.data(), n);
  const std::span<const std::uint8_t> phases(phase_buffer.data(), n);
  if (stages.window == 0) {
    append_receiver_rows<FIRST_STAGE>(plan.receivers, shape, mux_times, phases, start_cycle);
  } else {
    append_receiver_rows<FIRST_STAGE + 1>(plan.receivers, shape, mux_times, phases, start_cycle);
  }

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
