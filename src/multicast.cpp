// Multicast planning: one sender row sent once from a shared start cycle, and
// one receiver row per receiver timed to its own mux time.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mux_times.hpp"
#include "norax_exchange/topology.hpp"
#include "norax_exchange/trace.hpp"
#include "receiver_blocks.hpp"
#include "row_shapes.hpp"

namespace norax_exchange {
namespace {

constexpr std::uint32_t CYCLE_MAX = xpic_word::A.max();  // the cycle field of the arrival word
constexpr std::uint32_t FANOUT_ROUTE = 3;                // the route of a send to several receivers

constexpr std::array<std::string_view, 5> EVENT_FIELDS{"message", "sender_logical", "receiver_logical",
                                                       "count", "schedule_offset"};
constexpr std::string_view EVENT_MESSAGE = "assembled multicast exchange";

// The receiver-set map: one byte per tile of the largest table a topology
// holds (every topology is the q420 table), padded to whole 8-byte words.
// Only the words that cover the topology's tiles are cleared and read: a
// clear of a length known only at run time is a call to `memset`, where a
// clear of the whole fixed-size map would be a slower string instruction.
// The bytes of the map that cover `tiles` tiles: whole 8-byte words.
constexpr std::size_t map_bytes(std::size_t tiles) noexcept {
  return (tiles + 7) / 8 * 8;
}

constexpr std::size_t MAP_TILES = Q420_TILE_COUNT;
constexpr std::size_t MAP_BYTES = map_bytes(MAP_TILES);
using ReceiverMap = std::array<std::uint8_t, MAP_BYTES>;

// Lists up to this long look for repeats as they mark and time their
// receivers, and copy the shape into their rows; longer lists count the
// marks afterwards and go to the eight-receiver passes.
constexpr std::size_t SHORT_LIST = 64;

// The marks among the first `bytes` bytes of a map (a whole number of words):
// the number of them that are 1 (each byte is 0 or 1).
// The bytes are summed eight at a time in the lanes of a 64-bit word; a lane
// gathers one byte of each word, at most MAP_BYTES / 8 < 256, so no lane
// overflows. The eight lanes are then added up in 16-bit lanes, which hold
// the total (at most MAP_BYTES < 65536).
std::size_t count_marks(const ReceiverMap& map, std::size_t bytes) noexcept {
  static_assert(MAP_BYTES / 8 < 256 && MAP_BYTES < 65536);
  std::uint64_t lanes = 0;
  for (std::size_t i = 0; i < bytes; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, map.data() + i, sizeof word);
    lanes += word;
  }
  constexpr std::uint64_t EVEN_BYTES = 0x00FF00FF00FF00FF;
  const std::uint64_t pairs = (lanes & EVEN_BYTES) + ((lanes >> 8) & EVEN_BYTES);
  return static_cast<std::size_t>((pairs * 0x0001000100010001) >> 48);
}

// What the row pass needs of each receiver, worked out once in the receiver
// pass: its mux time, and its `DestinationTerms`, which hold its phase (twice
// its tile row) already in the place of the window word's cycle field.
struct ReceiverTimes {
  std::array<std::int32_t, MAP_TILES> mux;
  std::array<std::uint32_t, MAP_TILES> terms;
};

static_assert(MAP_TILES <= 0x8000);  // the bound `receivers_inside` takes

// The receiver pass: one walk over the list that tests the receiver set,
// gathers each receiver's terms and works out its mux time, keeping their
// range. It writes only the map and `times`, never the output.
//
// The set test. The rule walks the list and stops at the first receiver that
// repeats an earlier one, is the sender or lies outside the table; every such
// receiver gives the same `ReceiverSet`, so deciding on the whole list at once
// gives the same answer. A list with a receiver outside the table fails
// before the walk (`receivers_inside`; a short list takes its portable form,
// which costs less than choosing), so the walk reads each receiver's terms
// and mark straight from its id. Every receiver marks its tile:
// - a short list marks a bit map and reads each mark before setting it: a
//   mark already set is a repeat or the sender;
// - a long list marks a byte map and sets its marks unread, so no
//   receiver's store waits on an earlier one's, and counts them afterwards:
//   the marks number the distinct tiles among the sender and the receivers,
//   one more than the receivers exactly when none repeats and none is the
//   sender.
// The mux times equal `time_to_mux` on the receiver's physical id, whose
// terms `terms` holds by logical id. Over the q420 ids every mux time lies in
// -78..112, and over any two ids within -1000..1000 (the route-timing tests
// check every pair), so no sum of a mux time and a start cycle comes near the
// limits of 32 bits.
bool short_receiver_pass(std::span<const std::uint16_t> receivers, std::uint16_t sender,
                         std::span<const std::uint32_t> terms, std::uint32_t source, ReceiverTimes& times,
                         detail::MuxRange& range) noexcept {
  if (!detail::ReceiversInside::portable(receivers, terms.size())) return false;
  // One bit per tile: clearing the bits costs less than clearing the byte
  // map, and a short list has few marks to read back. As with the map, only
  // the words that cover the topology's tiles are cleared and read.
  std::array<std::uint64_t, (MAP_TILES + 63) / 64> bits;
  std::memset(bits.data(), 0, (terms.size() + 63) / 64 * sizeof(std::uint64_t));
  const auto mark_bit = [&bits](std::size_t tile) {
    const std::uint64_t bit = std::uint64_t{1} << (tile % 64);
    const bool was_set = (bits[tile / 64] & bit) != 0;
    bits[tile / 64] |= bit;
    return was_set;
  };
  mark_bit(sender);
  const detail::MuxTimesFrom mux_from(source);
  bool repeat = false;
  range = {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()};
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    const std::uint16_t tile = receivers[i];
    repeat |= mark_bit(tile);
    const std::uint32_t own = terms[tile];
    const std::int32_t mux_time = mux_from.from_terms(own);
    range.minimum = std::min(range.minimum, mux_time);
    range.maximum = std::max(range.maximum, mux_time);
    times.mux[i] = mux_time;
    times.terms[i] = own;
  }
  return !repeat;
}

// The walk of a long list marks the byte map, gathers each receiver's terms
// and works out its mux time in one pass (`walk_receivers`, eight receivers at
// a time where it can), then counts the marks.
bool long_receiver_pass(std::span<const std::uint16_t> receivers, std::uint16_t sender,
                        std::span<const std::uint32_t> terms, std::uint32_t source, ReceiverTimes& times,
                        detail::MuxRange& range) noexcept {
  if (!detail::receivers_inside(receivers, terms.size())) return false;
  ReceiverMap map;
  const std::size_t bytes = map_bytes(terms.size());
  std::memset(map.data(), 0, bytes);
  map[sender] = 1;
  range =
      detail::walk_receivers({receivers, terms, source, map.data(), times.terms.data(), times.mux.data()});
  return count_marks(map, bytes) == receivers.size() + 1;
}

// The row pass: the receiver rows, in the one allocation of the result. A
// row is the shape every receiver row of the plan shares with two words of
// its own, both linear in the receiver's values:
//   arrival (index 1) = delay_xpic(start + mux, 0, source) = arrival_base + (start + mux) << 14,
//     where start + mux lies in 0..CYCLE_MAX, inside the 12-bit cycle field;
//   window (index `window`) = delay_pic(operand + phase, 0, 0) | bits = window_base + phase << 19,
//     where operand + phase is at most 51 + 62, inside the 7-bit field.
// The rows of a short list (at most SHORT_LIST rows, which the first-level
// cache holds whole) are made as copies of the shape and then given their two
// words: there the copy costs no pass to the second-level cache. A longer
// list goes to the row writers, which lay out each row once.
std::vector<Row> receiver_rows(const Row& shape, std::size_t window, const ReceiverTimes& times,
                               std::size_t n, std::uint32_t start_cycle) {
  const auto start = static_cast<std::int32_t>(start_cycle);
  if (n <= SHORT_LIST) {
    std::vector<Row> rows(n, shape);
    for (std::size_t i = 0; i < n; ++i)
      detail::set_receiver_words(rows[i], shape, window, start, times.mux[i], times.terms[i]);
    return rows;
  }
  std::vector<Row> rows;
  rows.reserve(n);
  detail::append_receiver_rows(rows, {shape, window, times.mux.data(), times.terms.data(), n, start});
  return rows;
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

  // The set is bounded by this table; the map covers any table a topology can
  // be (every topology is the q420 table). A valid set is not empty and names
  // distinct tiles of the table other than the sender, so it holds fewer than
  // `tiles` receivers.
  const std::size_t tiles = std::min(tile_count(), MAP_TILES);
  const std::size_t n = receiver_logical.size();
  if (n == 0 || n >= tiles || sender_logical >= tiles) return std::unexpected(ExchangeError::ReceiverSet());

  ReceiverTimes times;
  detail::MuxRange range{};
  const std::span<const std::uint32_t> terms(destination_terms_.data(), tiles);
  const bool valid = n <= SHORT_LIST
                         ? short_receiver_pass(receiver_logical, sender_logical, terms, source, times, range)
                         : long_receiver_pass(receiver_logical, sender_logical, terms, source, times, range);
  if (!valid) return std::unexpected(ExchangeError::ReceiverSet());
  const std::int32_t minimum_mux = range.minimum;
  const std::int32_t maximum_mux = range.maximum;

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
  const auto send = detail::first_send(count, send_direction);
  if (!send) return std::unexpected(send.error());

  // The shape every receiver row of the plan shares: the entry word, the
  // arrival word at receive cycle 0, and the receive stages at phase 0.
  const auto stages = detail::receive_stages(count, detail::OneWordBand::Own, 0, pic_word::WINDOW_BITS);
  const Row shape{
      ROW_ENTRY_INSTRUCTION, delay_xpic(0, 0, source), stages[0], stages[1], stages[2], stages[3], 0, 0, 0};
  constexpr std::size_t FIRST_STAGE = 2;

  Result<MulticastPlan> plan{std::in_place};
  detail::write_sender_row(plan->sender, static_cast<std::int32_t>(start_cycle) - 1, count, *send,
                           FANOUT_ROUTE);
  plan->receivers =
      receiver_rows(shape, FIRST_STAGE + detail::receive_window_index(count, detail::OneWordBand::Own), times,
                    n, start_cycle);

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
