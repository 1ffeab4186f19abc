// Multicast planning: one sender row sent once from a shared start cycle, and
// one receiver row per receiver timed to its own mux time.
#include <algorithm>
#include <array>
#include <cassert>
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

// The receive-window word of a receiver row of `count` words: the stages
// begin at word 2, and the multicast's stages (`OneWordBand::Own`) hold the
// window first or second. No other index reaches the row writers: the
// assertion below evaluates this for every count, and an index of neither
// place is not a constant expression.
constexpr std::size_t FIRST_STAGE = 2;
constexpr detail::WindowWord window_word(std::uint32_t count) noexcept {
  const std::size_t index = FIRST_STAGE + detail::receive_window_index(count, detail::OneWordBand::Own);
  if (index == static_cast<std::size_t>(detail::WindowWord::FirstStage))
    return detail::WindowWord::FirstStage;
  if (index == static_cast<std::size_t>(detail::WindowWord::SecondStage))
    return detail::WindowWord::SecondStage;
  assert(false && "a receive window outside the multicast row's two places");
  std::unreachable();
}

constexpr bool every_count_has_a_window_word() noexcept {
  for (std::uint32_t count = 1; count <= EXCHANGE_MAX_COUNT; ++count)
    static_cast<void>(window_word(count));
  return true;
}
static_assert(every_count_has_a_window_word());

constexpr std::array<std::string_view, 5> EVENT_FIELDS{"message", "sender_logical", "receiver_logical",
                                                       "count", "schedule_offset"};
constexpr std::string_view EVENT_MESSAGE = "assembled multicast exchange";

// The receiver-set marks: one 32-bit word per tile of the largest table a
// topology holds (every topology is the q420 table), or one bit per tile in
// whole 64-bit words for a short list. Only the words that cover the
// topology's tiles are cleared: a clear of a length known only at run time is
// a call to `memset`, where a clear of the whole fixed-size map would be a
// slower string instruction.
constexpr std::size_t MAP_TILES = Q420_TILE_COUNT;
constexpr std::size_t BIT_WORDS = (MAP_TILES + 63) / 64;

// Lists up to this long mark a bit map, which costs less to clear than the
// word map and whose few marks share words little, and take the portable
// forms of the walk and the row writer, which cost less than choosing. Longer
// lists mark the word map, where no mark waits on the store of another in the
// same word, and go to the forms that this build and processor run.
constexpr std::size_t SHORT_LIST = 64;

// What the row pass needs of each receiver, worked out once in the receiver
// pass: its mux time, and its `DestinationTerms`, which hold its phase (twice
// its tile row) already in the place of the window word's cycle field.
struct ReceiverTimes {
  std::array<std::int32_t, MAP_TILES> mux;
  std::array<std::uint32_t, MAP_TILES> terms;
};

static_assert(MAP_TILES <= 0x8000);  // the bound `receivers_inside` takes

// The receiver pass: the test of the receiver set, and each receiver's terms
// and mux time with their range. It writes only the marks and `times`, never
// the output.
//
// The rule walks the list and stops at the first receiver that repeats an
// earlier one, is the sender or lies outside the table; every such receiver
// gives the same `ReceiverSet`, so deciding on the whole list at once gives
// the same answer. A list with a receiver outside the table fails before the
// walk (`receivers_inside`), so the walk reads each receiver's terms and mark
// straight from its id. The walk (`walk_each`, or its wide form for a long
// list) starts with the sender's tile marked and finds whether any
// receiver's tile was marked when its turn came: exactly when one repeats an
// earlier receiver or is the sender.
//
// The mux times equal `time_to_mux` on the receiver's physical id, whose
// terms `terms` holds by logical id. Over the q420 ids every mux time lies in
// -78..112, and over any two ids within -1000..1000 (the route-timing tests
// check every pair), so no sum of a mux time and a start cycle comes near the
// limits of 32 bits.
bool receiver_pass(std::span<const std::uint16_t> receivers, std::uint16_t sender,
                   std::span<const std::uint32_t> terms, std::uint32_t source, ReceiverTimes& times,
                   detail::MuxRange& range) noexcept {
  if (!detail::receivers_inside(receivers, terms.size())) return false;
  const detail::ReceiverWalk walk{receivers, terms, source, times.terms.data(), times.mux.data()};
  detail::WalkFound found{};
  if (receivers.size() <= SHORT_LIST) {
    std::array<std::uint64_t, BIT_WORDS> bits;
    std::memset(bits.data(), 0, (terms.size() + 63) / 64 * sizeof(std::uint64_t));
    const detail::BitMarks marks{bits.data()};
    static_cast<void>(marks.mark(sender));
    found = detail::walk_each(walk, marks, detail::MuxTimesFrom(source));
  } else {
    std::array<std::uint32_t, MAP_TILES> words;
    std::memset(words.data(), 0, terms.size() * sizeof(std::uint32_t));
    const detail::WordMarks marks{words.data()};
    static_cast<void>(marks.mark(sender));
    found = detail::walk_receivers(walk, marks);
  }
  range = found.range;
  return !found.marked_before;
}

// The row pass: the receiver rows, in the one allocation of the result. A
// row is the shape every receiver row of the plan shares with two words of
// its own, both linear in the receiver's values:
//   arrival (index 1) = delay_xpic(start + mux, 0, source) = arrival_base + (start + mux) << 14,
//     where start + mux lies in 0..CYCLE_MAX, inside the 12-bit cycle field;
//   window (index `window`) = delay_pic(operand + phase, 0, 0) | bits = window_base + phase << 19,
//     where operand + phase is at most 51 + 62, inside the 7-bit field.
// A short list's rows (at most SHORT_LIST, which the first-level cache holds
// whole) are made as copies of the shape and then given their two words; a
// longer list goes to the writer this build and processor run.
std::vector<Row> receiver_rows(const Row& shape, detail::WindowWord window, const ReceiverTimes& times,
                               std::size_t n, std::uint32_t start_cycle) {
  const detail::ReceiverRows input{
      shape, window, times.mux.data(), times.terms.data(), n, static_cast<std::int32_t>(start_cycle)};
  if (n <= SHORT_LIST) {
    std::vector<Row> rows(n, shape);
    detail::set_receiver_words(rows.data(), input, 0, n);
    return rows;
  }
  std::vector<Row> rows;
  rows.reserve(n);
  detail::append_receiver_rows(rows, input);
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
  if (!receiver_pass(receiver_logical, sender_logical, terms, source, times, range))
    return std::unexpected(ExchangeError::ReceiverSet());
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

  Result<MulticastPlan> plan{std::in_place};
  detail::write_sender_row(plan->sender, static_cast<std::int32_t>(start_cycle) - 1, count, *send,
                           FANOUT_ROUTE);
  plan->receivers = receiver_rows(shape, window_word(count), times, n, start_cycle);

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
