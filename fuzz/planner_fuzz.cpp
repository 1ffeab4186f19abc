// Tile-to-tile planners: for any sender, receivers, count and offset, either
// the error that the precedence rules give, or rows that keep the span rules,
// one receiver row per receiver, the entry word first, a return word, zeros after.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "fuzz_support.hpp"
#include "norax_exchange/timing.hpp"
#include "norax_exchange/topology.hpp"

using namespace norax_exchange;

namespace {

// Predicts the outcome of both planners independently and compares it with what they return.
// Operands are drawn so that valid values dominate but the edges just outside are reached, and
// then the error rules are walked in the planner's order of precedence. If no rule applies, the
// plan must exist, its rows must be closed properly and their cycle counts must match closed
// formulas. The topology is built on first use and shared by both checks and by later inputs.
const Topology& topology() {
  static const Topology instance = Topology::q420();
  return instance;
}

// Mostly tiles of the table, sometimes just past it.
std::uint16_t take_tile(norax_fuzz::Bytes& in) {
  const auto raw = in.take<std::uint16_t>();
  // Of the small values, 1472 to 1475 lie just past the table; a set top bit gives at least
  // 0x8000, far outside it.
  return (raw & 0x8000) != 0 ? raw : static_cast<std::uint16_t>(raw % (Q420_TILE_COUNT + 4));
}

std::uint32_t take_count(norax_fuzz::Bytes& in) {
  const auto raw = in.take<std::uint16_t>();
  // The remainder runs from 0 to one above the maximum, so both invalid neighbours of the valid
  // range turn up.
  return (raw & 0x8000) != 0 ? raw : raw % (EXCHANGE_MAX_COUNT + 2);
}

// Physical tiles are grouped by 64, and each group adds two cycles: id 1409 lies in group 22 and
// gives 44.
std::uint32_t receiver_phase(std::uint32_t physical) {
  return (physical >> 6) * 2;
}

// The first return word stands where the shape allows it, with zeros after it.
std::size_t require_closed_row(std::span<const std::uint32_t> row, std::size_t first) {
  NORAX_FUZZ_REQUIRE(row[first] == ROW_ENTRY_INSTRUCTION);
  const auto end =
      std::find(row.begin() + static_cast<std::ptrdiff_t>(first), row.end(), ROW_RETURN_INSTRUCTION);
  NORAX_FUZZ_REQUIRE(end != row.end());
  NORAX_FUZZ_REQUIRE(std::all_of(end + 1, row.end(), [](std::uint32_t w) { return w == 0; }));
  // The index counts from the start of the row, not from the entry word, so a leading word before
  // the entry is included.
  return static_cast<std::size_t>(end - row.begin());
}

std::uint32_t span_of(std::span<const std::uint32_t> words) {
  const auto cycles = plan_event_cycles(words);
  NORAX_FUZZ_REQUIRE(cycles.has_value());
  return *cycles;
}

void check_point_to_point(norax_fuzz::Bytes& in) {
  const std::uint16_t sender = take_tile(in);
  // Two independent draws seldom agree, so one case in sixteen repeats the sender on purpose.
  const std::uint16_t receiver = (in.take<std::uint8_t>() % 16 == 0) ? sender : take_tile(in);
  const std::uint32_t count = take_count(in);
  const auto plan = topology().point_to_point(sender, receiver, count);

  // The order of these branches is the tested precedence: sender and receiver both 1473 must
  // report a duplicate, not a tile out of range.
  if (count == 0 || count > EXCHANGE_MAX_COUNT) {
    NORAX_FUZZ_REQUIRE(!plan && plan.error() == ExchangeError::Count(count));
  } else if (sender == receiver) {
    NORAX_FUZZ_REQUIRE(!plan && plan.error() == ExchangeError::DuplicateTile());
  } else if (sender >= Q420_TILE_COUNT) {
    NORAX_FUZZ_REQUIRE(!plan && plan.error() == ExchangeError::Tile(sender));
  } else if (receiver >= Q420_TILE_COUNT) {
    NORAX_FUZZ_REQUIRE(!plan && plan.error() == ExchangeError::Tile(receiver));
  } else {
    NORAX_FUZZ_REQUIRE(plan.has_value());
    const std::uint32_t s = q420_logical_to_physical(sender);
    const std::uint32_t r = q420_logical_to_physical(receiver);
    // The signed 64-bit type matters below, where 112 - mux + count could otherwise wrap instead
    // of going negative and losing to the minimum of 6.
    const std::int64_t mux = time_to_mux(s, r);
    const std::size_t sender_end = require_closed_row(plan->sender, 0);
    NORAX_FUZZ_REQUIRE(sender_end >= 2 && sender_end <= 4);
    NORAX_FUZZ_REQUIRE(span_of(plan->sender) == std::max<std::int64_t>(6, 112 - mux + count));
    NORAX_FUZZ_REQUIRE(plan->receiver[0] == 1);
    NORAX_FUZZ_REQUIRE(require_closed_row(plan->receiver, 1) == 6);
    // The leading 1 is not an instruction and is left out of the sum. Sending starts at 112 - mux,
    // so data arrives at cycle 112, and 112 + 58 gives the 170. For physical id 1409 and count 3
    // the span is 170 + 44 + 3 = 217.
    NORAX_FUZZ_REQUIRE(span_of(std::span(plan->receiver).subspan(1)) == 170 + receiver_phase(r) + count);
  }
}

void check_multicast(norax_fuzz::Bytes& in) {
  const std::uint16_t sender = take_tile(in);
  const std::uint32_t count = take_count(in);
  const std::uint8_t shape = in.take<std::uint8_t>();
  // The usual offsets end at 4199, a little past the 0xFFF limit tested below, so the schedule
  // errors are reached often.
  const std::uint32_t offset =
      (shape & 0x80) != 0 ? in.take<std::uint32_t>() : in.take<std::uint16_t>() % 4200u;
  std::vector<std::uint16_t> receivers;
  const std::size_t wanted = (shape & 0x40) != 0 ? 1 + in.take<std::uint16_t>() % Q420_TILE_COUNT : shape % 8;
  // Checking for two bytes first ends the list with the input; otherwise the zeros of a dry input
  // would fill it with tile 0.
  while (receivers.size() < wanted && in.remaining() >= 2)
    receivers.push_back(take_tile(in));
  if ((shape & 0x20) != 0) {  // often a well-formed list: distinct tiles of the table, sender excluded
    std::vector<bool> seen(Q420_TILE_COUNT);
    // An out-of-table sender would index past the vector, so it is left unmarked.
    if (sender < Q420_TILE_COUNT) seen[sender] = true;
    std::erase_if(receivers, [&](std::uint16_t t) {
      // The range test must come first because it guards the lookup. The first occurrence of a
      // tile is kept and later ones are dropped.
      if (t >= Q420_TILE_COUNT || seen[t]) return true;
      seen[t] = true;
      return false;
    });
  }

  const auto plan = topology().multicast(sender, receivers, count, offset);

  // The expected outcome, step by step.
  if (count == 0 || count > EXCHANGE_MAX_COUNT) {
    NORAX_FUZZ_REQUIRE(!plan && plan.error() == ExchangeError::Count(count));
    return;
  }
  if (sender >= Q420_TILE_COUNT) {
    NORAX_FUZZ_REQUIRE(!plan && plan.error() == ExchangeError::Tile(sender));
    return;
  }
  bool bad_set = receivers.empty();
  // One slot for each 16-bit value lets out-of-table tiles be looked up before their range is
  // tested.
  std::vector<bool> used(65536);
  used[sender] = true;
  for (const std::uint16_t t : receivers) {
    if (used[t] || t >= Q420_TILE_COUNT) {
      bad_set = true;
      break;
    }
    used[t] = true;
  }
  if (bad_set) {
    NORAX_FUZZ_REQUIRE(!plan && plan.error() == ExchangeError::ReceiverSet());
    return;
  }
  const std::uint32_t source = q420_logical_to_physical(sender);
  std::int32_t minimum = std::numeric_limits<std::int32_t>::max();
  std::int32_t maximum = std::numeric_limits<std::int32_t>::min();
  for (const std::uint16_t t : receivers) {
    const std::int32_t mux = time_to_mux(source, q420_logical_to_physical(t));
    minimum = std::min(minimum, mux);
    maximum = std::max(maximum, mux);
  }
  // A negative mux time would place a receive before cycle 0, so the start moves up by that
  // amount. With a minimum of -5 and offset 10, the start is 15 and the earliest receive falls at
  // 10. The sum is 64-bit because the offset may fill 32 bits.
  const std::uint64_t start = static_cast<std::uint64_t>(minimum < 0 ? -minimum : 0) + offset;
  if (start > 0xFFF) {
    NORAX_FUZZ_REQUIRE(!plan && plan.error() == ExchangeError::Schedule("multicast start cycle"));
    return;
  }
  // The start can fit while the farthest receiver does not, so the latest receive cycle is tested
  // separately and after it.
  if (static_cast<std::int64_t>(start) + maximum > 0xFFF) {
    NORAX_FUZZ_REQUIRE(!plan && plan.error() == ExchangeError::Schedule("multicast receive cycle"));
    return;
  }
  NORAX_FUZZ_REQUIRE(plan.has_value());
  NORAX_FUZZ_REQUIRE(plan->receivers.size() == receivers.size());
  const std::size_t sender_end = require_closed_row(plan->sender, 0);
  NORAX_FUZZ_REQUIRE(sender_end >= 2 && sender_end <= 5);
  // Very short transfers still take the minimum of 6 cycles.
  NORAX_FUZZ_REQUIRE(span_of(plan->sender) == std::max<std::uint64_t>(start + count, 6));
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    const Row& row = plan->receivers[i];
    const std::uint32_t physical = q420_logical_to_physical(receivers[i]);
    const std::int64_t receive = static_cast<std::int64_t>(start) + time_to_mux(source, physical);
    // A single word needs one instruction fewer, so the return word moves from index 5 to 4.
    NORAX_FUZZ_REQUIRE(require_closed_row(row, 0) == (count == 1 ? 4u : 5u));
    NORAX_FUZZ_REQUIRE((row[1] & 0x1FFF) == source);
    // With a receive at cycle 10, physical id 1409 and count 3, the span is 10 + 44 + 3 + 58 =
    // 115.
    NORAX_FUZZ_REQUIRE(span_of(row) == receive + receiver_phase(physical) + count + 58);
  }
}

}  // namespace

// Both planners read from the same cursor, and the multicast goes second because its receiver list
// can use up the rest of the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  norax_fuzz::Bytes in(data, size);
  check_point_to_point(in);
  check_multicast(in);
  return 0;
}
