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
#include <type_traits>
#include <utility>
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
// holds (every topology is the q420 table), padded to whole 8-byte words.
constexpr std::size_t MAP_TILES = Q420_TILE_COUNT;
constexpr std::size_t MAP_BYTES = (MAP_TILES + 7) / 8 * 8;
using ReceiverMap = std::array<std::uint8_t, MAP_BYTES>;

void mark(ReceiverMap& map, std::size_t tile) noexcept {
  map[tile] = 1;
}

// Lists up to this long look for repeats as they mark and time their
// receivers without a table; longer lists count the marks afterwards. It is
// also the block of rows the row pass lays out at a time.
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

// What the row pass needs of each receiver, worked out once in the receiver
// pass: its mux time, and the window word's part of its own (its phase, twice
// its tile row, already in the place of the word's cycle field, as its
// `DestinationTerms` hold it). `mux` has room for the padding that
// `mux_extremes` adds past any list.
struct ReceiverTimes {
  std::array<std::int16_t, MAP_TILES> mux;
  std::array<std::uint32_t, MAP_TILES> phase;
};

// Whether every receiver id is below `tiles` (at most MAP_TILES, so at most
// 0x8000). The ids are
// read four at a time, as the 16-bit lanes of a 64-bit word; a lane holding
// id r gets its top bit from
//   r | ((r & 0x7FFF) + (0x8000 - tiles)),
// which is set exactly when r >= 0x8000 or r & 0x7FFF >= tiles, that is when
// r >= tiles. The sum is at most 0x7FFF + 0x7FFF, so it never carries into
// the next lane. The top bits are gathered with `or`, so one test answers for
// the whole list.
static_assert(MAP_TILES <= 0x8000);

bool all_inside(std::span<const std::uint16_t> receivers, std::size_t tiles) noexcept {
  constexpr std::uint64_t LOW_BITS = 0x7FFF7FFF7FFF7FFF;
  constexpr std::uint64_t TOP_BITS = ~LOW_BITS;
  const std::uint64_t bias = (std::uint64_t{0x8000} - tiles) * 0x0001000100010001;
  std::uint64_t flags = 0;
  std::size_t i = 0;
  for (; i + 4 <= receivers.size(); i += 4) {
    std::uint64_t ids = 0;
    std::memcpy(&ids, receivers.data() + i, sizeof ids);
    flags |= ids | ((ids & LOW_BITS) + bias);
  }
  for (; i < receivers.size(); ++i) {
    const std::uint64_t id = receivers[i];
    flags |= id | ((id & LOW_BITS) + bias);
  }
  return (flags & TOP_BITS) == 0;
}

// The smallest and the largest of the first n mux times. The times past n, up
// to the next whole group of EXTREMES_GROUP, are first set to the first time,
// which changes neither extreme; then the groups are scanned whole. A group
// of fixed length is a loop the compiler turns into vector minima and maxima.
constexpr std::size_t EXTREMES_GROUP = 64;
static_assert(MAP_TILES % EXTREMES_GROUP == 0);

void mux_extremes(ReceiverTimes& times, std::size_t n, std::int32_t& minimum_mux,
                  std::int32_t& maximum_mux) noexcept {
  const std::size_t whole = (n + EXTREMES_GROUP - 1) / EXTREMES_GROUP * EXTREMES_GROUP;
  std::fill(times.mux.begin() + static_cast<std::ptrdiff_t>(n),
            times.mux.begin() + static_cast<std::ptrdiff_t>(whole), times.mux[0]);
  std::int16_t low = times.mux[0];
  std::int16_t high = times.mux[0];
  for (std::size_t first = 0; first < whole; first += EXTREMES_GROUP) {
    const std::int16_t* group = times.mux.data() + first;
    for (std::size_t i = 0; i < EXTREMES_GROUP; ++i) {
      const std::int16_t mux = group[i];
      low = mux < low ? mux : low;
      high = mux > high ? mux : high;
    }
  }
  minimum_mux = low;
  maximum_mux = high;
}

// The receiver pass: one walk over the list that tests the receiver set and
// works out each receiver's mux time, and the smallest and the largest of
// them: a short list keeps them as it goes, a long one finds them afterwards
// with `mux_extremes`, which keeps the walk free of comparisons. It writes
// only the map and `times`, never the output.
//
// The set test. The rule walks the list and stops at the first receiver that
// repeats an earlier one, is the sender or lies outside the table; every such
// receiver gives the same `ReceiverSet`, so deciding on the whole list at once
// gives the same answer. A list with a receiver outside the table fails
// before the walk (`all_inside`), so the walk reads each receiver's terms and
// mark straight from its id. Every receiver marks its byte of the map:
// - a SHORT list reads each mark before setting it: a mark already set is a
//   repeat or the sender;
// - a long list sets its marks unread, so no receiver's store waits on an
//   earlier one's, and counts them afterwards: the marks number the distinct
//   tiles among the sender and the receivers, one more than the receivers
//   exactly when none repeats and none is the sender.
// A long list times its receivers with `MuxTableFrom`, a short one with
// `MuxTimesFrom`, which saves building the table; both equal `time_to_mux`
// on the receiver's physical id, whose terms `terms` holds by logical id.
// Over the q420 ids every mux time lies in -78..112, and over any two ids
// within -1000..1000 (the route-timing tests check every pair), so 16 bits
// hold it.
template <bool SHORT>
bool receiver_pass(std::span<const std::uint16_t> receivers, std::uint16_t sender,
                   std::span<const std::uint32_t> terms, std::uint32_t source, ReceiverTimes& times,
                   std::int32_t& minimum_mux, std::int32_t& maximum_mux) noexcept {
  if (!all_inside(receivers, terms.size())) return false;
  ReceiverMap map{};
  mark(map, sender);
  using MuxTimes = std::conditional_t<SHORT, detail::MuxTimesFrom, detail::MuxTableFrom>;
  const MuxTimes mux_from(source);
  bool repeat = false;
  std::int32_t minimum = std::numeric_limits<std::int32_t>::max();
  std::int32_t maximum = std::numeric_limits<std::int32_t>::min();
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    const std::uint16_t tile = receivers[i];
    if constexpr (SHORT) repeat |= map[tile] != 0;
    mark(map, tile);
    const std::uint32_t own = terms[tile];
    const std::int32_t mux_time = mux_from.from_terms(own);
    if constexpr (SHORT) {
      minimum = std::min(minimum, mux_time);
      maximum = std::max(maximum, mux_time);
    }
    times.mux[i] = static_cast<std::int16_t>(mux_time);
    times.phase[i] = own & detail::DestinationTerms::PHASE.mask();
  }
  if constexpr (SHORT) {
    minimum_mux = minimum;
    maximum_mux = maximum;
    return !repeat;
  } else {
    if (count_marks(map) != receivers.size() + 1) return false;
    mux_extremes(times, receivers.size(), minimum_mux, maximum_mux);
    return true;
  }
}

// The row pass: the receiver rows, in the one allocation of the result. A
// row is the shape every receiver row of the plan shares
// with two words of its own, both linear in the receiver's values:
//   arrival (index 1) = delay_xpic(start + mux, 0, source) = arrival_base + (start + mux) << 14,
//     where start + mux lies in 0..CYCLE_MAX, inside the 12-bit cycle field;
//   window (index WINDOW) = delay_pic(operand + phase, 0, 0) | bits = window_base + phase << 19,
//     where operand + phase is at most 51 + 62, inside the 7-bit field.
// Appending rows one at a time would store and reload the vector's end for
// each row; instead the rows of a long list are laid out, a block at a time,
// in a small buffer that stays in the first-level cache, and each block is
// appended to the result with one copy, so the result is written once. The
// rows of a short list (at most one block, which the first-level cache holds
// whole) are made as copies of the shape and then given their two words:
// there the copy costs no pass to the second-level cache, and it saves the
// block copy.
template <std::size_t WINDOW>
std::vector<Row> receiver_rows(const Row& shape, const ReceiverTimes& times, std::size_t n,
                               std::uint32_t start_cycle) {
  constexpr std::size_t BLOCK_ROWS = SHORT_LIST;
  const std::uint32_t arrival_base = shape[1];
  const std::uint32_t window_base = shape[WINDOW];
  const auto start = static_cast<std::int32_t>(start_cycle);
  std::array<Row, BLOCK_ROWS> block;
  const auto lay_out = [&](std::size_t first, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
      Row& row = block[i];
      for (std::size_t word = 0; word < ROW_WORDS; ++word)
        row[word] = shape[word];
      const auto receive_cycle = static_cast<std::uint32_t>(start + times.mux[first + i]);
      row[1] = arrival_base + xpic_word::A.place(receive_cycle);
      row[WINDOW] = window_base + times.phase[first + i];
    }
    return std::span<const Row>(block.data(), length);
  };
  if (n <= BLOCK_ROWS) {
    std::vector<Row> rows(n, shape);
    for (std::size_t i = 0; i < n; ++i) {
      const auto receive_cycle = static_cast<std::uint32_t>(start + times.mux[i]);
      rows[i][1] = arrival_base + xpic_word::A.place(receive_cycle);
      rows[i][WINDOW] = window_base + times.phase[i];
    }
    return rows;
  }
  std::vector<Row> rows;
  rows.reserve(n);
  for (std::size_t first = 0; first < n; first += BLOCK_ROWS) {
    const auto laid = lay_out(first, std::min(BLOCK_ROWS, n - first));
    rows.insert(rows.end(), laid.begin(), laid.end());
  }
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
  std::int32_t minimum_mux = 0;
  std::int32_t maximum_mux = 0;
  const std::span<const std::uint32_t> terms(destination_terms_.data(), tiles);
  const bool valid = n <= SHORT_LIST ? receiver_pass<true>(receiver_logical, sender_logical, terms, source,
                                                           times, minimum_mux, maximum_mux)
                                     : receiver_pass<false>(receiver_logical, sender_logical, terms, source,
                                                            times, minimum_mux, maximum_mux);
  if (!valid) return std::unexpected(ExchangeError::ReceiverSet());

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
  plan->receivers = detail::receive_window_index(count, detail::OneWordBand::Own) == 0
                        ? receiver_rows<FIRST_STAGE>(shape, times, n, start_cycle)
                        : receiver_rows<FIRST_STAGE + 1>(shape, times, n, start_cycle);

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
