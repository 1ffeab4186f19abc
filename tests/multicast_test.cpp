/*
 * Checks the plans of Topology::multicast, which turn a sender, a receiver list, a word count and
 * a schedule offset into one sender row and one row per receiver. A slow reference planner in this
 * code gets the same random requests as the library, and the two results must match in full,
 * errors included. The remaining tests pin literal rows, the order of errors, the start and
 * receive cycle bounds, and the number of cycles that each row spans. Every test builds its own
 * topology, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "norax_exchange/timing.hpp"
#include "norax_exchange/topology.hpp"

namespace norax_exchange {
namespace {

// These bits are ORed into the one delay_pic word of a receiver row, and the row span test later
// finds that word by them.
constexpr std::uint32_t WINDOW_BITS = 0x14000;

// A failed count is recorded as a test failure and returns 0, so the caller's comparison still
// runs without reading an empty result.
std::uint32_t cycles(const Row& row) {
  const auto total = plan_event_cycles(row);
  EXPECT_TRUE(total.has_value());
  return total.value_or(0);
}

// Taking the vector by value lets a test write the receivers as a braced list, which stays alive
// until the call returns.
Result<MulticastPlan> plan(const Topology& topology, std::uint16_t sender,
                           std::vector<std::uint16_t> receivers, std::uint32_t count,
                           std::uint32_t offset = 0) {
  return topology.multicast(sender, receivers, count, offset);
}

// The multicast planner written out step by step from its rule, with none of
// the library's shortcuts: a hash set for the receiver walk, the mux time of
// each pair from `time_to_mux`, and the rows word by word from their tables.
Result<MulticastPlan> reference_multicast(const Topology& topology, std::uint16_t sender_logical,
                                          std::span<const std::uint16_t> receiver_logical,
                                          std::uint32_t count, std::uint32_t schedule_offset) {
  // The order of these early returns is part of the rule: count first, then sender, then
  // receivers. A request with count 0, sender 1472 and no receivers must therefore report the
  // count.
  if (count < 1 || count > EXCHANGE_MAX_COUNT) return std::unexpected(ExchangeError::Count(count));
  const auto sender_physical = topology.physical(sender_logical);
  if (!sender_physical) return std::unexpected(ExchangeError::Tile(sender_logical));
  const std::uint32_t source = *sender_physical;

  // Seeding the set with the sender makes the insert below reject a sender among the receivers in
  // the same way as a repeat.
  std::unordered_set<std::uint16_t> used{sender_logical};
  if (receiver_logical.empty()) return std::unexpected(ExchangeError::ReceiverSet());
  std::vector<std::uint32_t> destinations;
  for (const std::uint16_t receiver : receiver_logical) {
    // Whether the repeat or the table lookup is tested first makes no difference, since both give
    // the same error.
    if (!used.insert(receiver).second) return std::unexpected(ExchangeError::ReceiverSet());
    const auto destination = topology.physical(receiver);
    if (!destination) return std::unexpected(ExchangeError::ReceiverSet());
    destinations.push_back(*destination);
  }

  std::vector<std::int32_t> mux_times;
  for (const std::uint32_t destination : destinations)
    mux_times.push_back(time_to_mux(source, destination));
  // The dereference relies on the list being non-empty, which was checked above.
  const std::int32_t minimum_mux = *std::min_element(mux_times.begin(), mux_times.end());
  // The natural start is the earliest start at which no receiver would have to act before cycle 0.
  // A lowest mux time of -23 gives start 23, and that receiver then acts at cycle 0. If every mux
  // time is zero or more, the start is 0.
  const std::uint64_t natural_start =
      minimum_mux < 0 ? static_cast<std::uint64_t>(-std::int64_t{minimum_mux}) : 0;
  const std::uint64_t start = natural_start + schedule_offset;  // no 32-bit overflow to watch for
  if (start > 4095) return std::unexpected(ExchangeError::Schedule("multicast start cycle"));
  const auto start_cycle = static_cast<std::int32_t>(start);
  // This is -1 when the start cycle is 0. The delay word must then be left out, since the cast to
  // unsigned would turn -1 into a huge value, and the later words move up by one place.
  const std::int32_t sender_delay = start_cycle - 1;

  // Value initialization zeroes the words after the return instruction, and comparing whole rows
  // depends on that.
  MulticastPlan plan{};
  std::size_t cursor = 0;
  plan.sender[cursor++] = ROW_ENTRY_INSTRUCTION;
  if (sender_delay >= 0) plan.sender[cursor++] = delay(static_cast<std::uint32_t>(sender_delay));
  // A lone receiver gets the route that leads to it, and several receivers share route 3.
  const std::uint32_t send_direction = destinations.size() == 1 ? direction(source, destinations[0]) : 3;
  // The length field holds the word count minus one, and a first send carries at most 64 words.
  // Count 100 gives 63 here and 100 - 65 = 35 in the continuation, which uses route 3 even for a
  // single receiver.
  plan.sender[cursor++] = *encode_send(std::min(count, 64u) - 1, send_direction, 0);
  if (count > 64) plan.sender[cursor++] = send_off(count - 65, 3, 0);
  // Short sends are padded so that the row spans at least six cycles, with delay(n) taking n + 1
  // of them. Start 0 and count 3 give 4 + 1 - 3 = 2: three cycles of sending, then three of delay.
  // Once start plus count reaches 6, the value is negative and no word is added.
  const std::int32_t trailing_delay = 4 - sender_delay - static_cast<std::int32_t>(count);
  if (trailing_delay >= 0) plan.sender[cursor++] = delay(static_cast<std::uint32_t>(trailing_delay));
  plan.sender[cursor] = ROW_RETURN_INSTRUCTION;

  for (std::size_t i = 0; i < destinations.size(); ++i) {
    // The start is at least the negated lowest mux time, so this sum cannot fall below zero and
    // only the upper bound can fail. A start of 4047 with mux time 49 gives 4096, one too many.
    const std::int32_t receive_cycle = start_cycle + mux_times[i];
    if (receive_cycle < 0 || receive_cycle > 4095) {
      return std::unexpected(ExchangeError::Schedule("multicast receive cycle"));
    }
    // Each block of 64 physical tiles adds two cycles. A destination in block 9 has phase 18, so
    // its delay_pic argument at count 52 is 68.
    const std::uint32_t phase = (destinations[i] >> 6) * 2;
    Row row{ROW_ENTRY_INSTRUCTION, delay_xpic(static_cast<std::uint32_t>(receive_cycle), 0, source)};
    // The bands differ in word order, but each row spans receive cycle + phase + count + 58
    // cycles. A single word needs no second delay_xpic, so this row is one word shorter.
    if (count == 1) {
      row[2] = delay_pic(phase + 51, 0, 0) | WINDOW_BITS;
      row[3] = delay(5);
      row[4] = ROW_RETURN_INSTRUCTION;
    } else if (count <= 51) {
      // The first delay takes count cycles and the next takes 52 - count + phase, so the count
      // cancels out and the two together take 52 + phase.
      row[2] = delay_xpic(count - 1, 0, 1600);
      row[3] = delay_pic(51 - count + phase, 0, 0) | WINDOW_BITS;
      row[4] = delay(count + 4);
      row[5] = ROW_RETURN_INSTRUCTION;
    } else if (count == 52) {
      // Count 52 needs its own band, because 51 - count and count - 53 would both wrap below zero
      // in unsigned arithmetic.
      row[2] = delay_pic(phase + 50, 0, 0) | WINDOW_BITS;
      row[3] = delay_xpic(0, 0, 1600);
      row[4] = delay(56);
      row[5] = ROW_RETURN_INSTRUCTION;
    } else {
      row[2] = delay_pic(phase + 51, 0, 0) | WINDOW_BITS;
      // The argument runs from 0 at count 53 to 4095 at the largest count, 4148.
      row[3] = delay_xpic(count - 53, 0, 1600);
      row[4] = delay(56);
      row[5] = ROW_RETURN_INSTRUCTION;
    }
    plan.receivers.push_back(row);
  }
  return plan;
}

// Random requests of every kind, failures included, against the reference:
// short and long lists (on both sides of the planner's short-list limit),
// repeats, the sender among the receivers, tiles outside the table, counts
// around every band edge and beyond the limits, and offsets that reach the
// start-cycle and receive-cycle bounds.
TEST(Multicast, AgreesWithTheRuleOnRandomRequests) {
  const Topology topology = Topology::q420();
  // The fixed seed makes a failing trial repeatable with the same standard library.
  std::mt19937 random(20261219);
  // Gives a value from 0 to bound - 1. A bound of 0 would wrap, so callers that pass a list size
  // check first that the list is not empty.
  const auto below = [&random](std::uint32_t bound) {
    return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(random);
  };
  const auto tile = [&] { return static_cast<std::uint16_t>(below(Q420_TILE_COUNT)); };
  // 0 and 4149 lie just outside the limits. 5 and 6 surround the end of the trailing delay at
  // start 0, 51 to 53 cross the receiver bands, and 64 and 65 surround the split into two sends.
  const std::uint32_t edge_counts[] = {0, 1, 2, 3, 5, 6, 50, 51, 52, 53, 54, 63, 64, 65, 4147, 4148, 4149};
  std::size_t successes = 0;
  // The message is part of the key because the start cycle and receive cycle failures are both
  // schedule errors and must be counted apart.
  std::map<std::pair<ExchangeError::Kind, std::string_view>, std::size_t> failures;  // by kind and message
  for (int trial = 0; trial < 6000; ++trial) {
    // About one sender in a hundred lies outside the table. The largest such id is 1472 + 63999 =
    // 65471, which still fits in 16 bits.
    const std::uint16_t sender =
        below(100) == 0 ? static_cast<std::uint16_t>(Q420_TILE_COUNT + below(64000)) : tile();
    std::vector<std::uint16_t> receivers;
    switch (below(8)) {
      case 0:  // every other tile, shuffled, with one defect now and then
      case 1: {
        for (std::uint16_t t = 0; t < Q420_TILE_COUNT; ++t)
          if (t != sender) receivers.push_back(t);
        std::shuffle(receivers.begin(), receivers.end(), random);
        receivers.resize(receivers.size() - below(3));
        break;
      }
      case 2: {  // a long list with repeats likely
        // Lengths run from 65 to 1564. Above 1472 there are more entries than tiles, so a repeat
        // is certain.
        const std::uint32_t length = 65 + below(1500);
        for (std::uint32_t i = 0; i < length; ++i)
          receivers.push_back(tile());
        break;
      }
      default: {  // a short list, distinct most of the time
        // Lengths 0 to 79 include the empty list. The retry loop ends because far fewer distinct
        // tiles are needed than the table holds.
        const std::uint32_t length = below(80);
        while (receivers.size() < length) {
          const std::uint16_t candidate = tile();
          if (candidate != sender &&
              std::find(receivers.begin(), receivers.end(), candidate) == receivers.end())
            receivers.push_back(candidate);
        }
        break;
      }
    }
    if (!receivers.empty()) {
      // A quarter of the non-empty lists get a defect attempt: the sender, a copy of another
      // entry, or an id outside the table. The copy can land on its own source and change nothing,
      // which does no harm because the reference judges the final list.
      switch (below(12)) {
        case 0:
          receivers[below(static_cast<std::uint32_t>(receivers.size()))] = sender;
          break;
        case 1:
          receivers[below(static_cast<std::uint32_t>(receivers.size()))] =
              receivers[below(static_cast<std::uint32_t>(receivers.size()))];
          break;
        case 2:
          receivers[below(static_cast<std::uint32_t>(receivers.size()))] =
              static_cast<std::uint16_t>(Q420_TILE_COUNT + below(65536 - Q420_TILE_COUNT));
          break;
        default:
          break;
      }
    }
    // A third of the trials take an edge count, and the others draw evenly from 1 to 4148.
    const std::uint32_t count = below(3) == 0 ? edge_counts[below(std::size(edge_counts))] : 1 + below(4148);
    std::uint32_t offset = 0;
    switch (below(5)) {
      case 0:
        offset = 0;
        break;
      case 1:
        offset = below(4200);
        break;
      case 2:
        // With offsets from 3836 to 4095, the natural start and the mux times decide whether the
        // plan fits.
        offset = 4095 - below(260);
        break;  // around both schedule bounds
      case 3:
        // Added to a natural start, such an offset can wrap a 32-bit sum to a small value that
        // looks valid. The reference adds in 64 bits, so the two would disagree.
        offset = 0xFFFFFFFF - below(100);
        break;
      default:
        offset = static_cast<std::uint32_t>(random());
        break;
    }
    const auto made = topology.multicast(sender, receivers, count, offset);
    const auto expected = reference_multicast(topology, sender, receivers, count, offset);
    // The comparison covers all rows, or the error with its details. The test stops at the first
    // mismatch, and the message gives the sender, count, offset and both outcomes, but only the
    // size of the list.
    ASSERT_TRUE(made == expected) << "sender " << sender << ", " << receivers.size() << " receivers, count "
                                  << count << ", offset " << offset << ": "
                                  << (made ? std::string("a plan") : debug_string(made.error())) << " for "
                                  << (expected ? std::string("a plan") : debug_string(expected.error()));
    if (made) {
      ++successes;
    } else {
      ++failures[{made.error().kind, made.error().message}];
    }
  }
  // Every outcome is drawn often enough to mean something.
  EXPECT_GT(successes, 1000u);
  for (const ExchangeError error :
       {ExchangeError::Count(0), ExchangeError::Tile(0), ExchangeError::ReceiverSet(),
        ExchangeError::Schedule("multicast start cycle"),
        ExchangeError::Schedule("multicast receive cycle")}) {
    // Indexing the map creates a zero for an outcome that did not occur, so the check fails
    // instead of throwing. The numbers passed to Count and Tile above do not matter, as only kind
    // and message form the key.
    EXPECT_GT((failures[{error.kind, error.message}]), 20u) << error;
  }
}

TEST(Multicast, ReferenceRows) {
  const Topology topology = Topology::q420();
  // Some rows are literal words, so a mistake shared by the library and the encoding helpers would
  // still show. In the second case the lowest mux time is -34, giving start 34 and delay(33).
  // Receiver 100, with mux time 49, acts at 34 + 49 = 83, and receiver 900 acts at 0.
  const struct {
    std::uint16_t sender;
    std::vector<std::uint16_t> receivers;
    std::uint32_t count;
    Row sender_row;
    std::vector<Row> receiver_rows;
  } cases[] = {
      {0,
       {274, 1286},
       3,
       {0x41800003, 0x40A00016, 0x78400003, 0x43A00000, 0, 0, 0, 0, 0},
       {{0x41800003, 0x64000000, 0x64008640, 0x61814000, 0x40A00007, 0x43A00000, 0, 0, 0},
        {0x41800003, 0x64000000, 0x64008640, 0x61814000, 0x40A00007, 0x43A00000, 0, 0, 0}}},
      {736,
       {100, 900},
       52,
       {ROW_ENTRY_INSTRUCTION, delay(33), *encode_send(51, 3, 0), ROW_RETURN_INSTRUCTION, 0, 0, 0, 0, 0},
       {{ROW_ENTRY_INSTRUCTION, delay_xpic(83, 0, 32), 0x61D14000, 0x64000640, delay(56),
         ROW_RETURN_INSTRUCTION, 0, 0, 0},
        {ROW_ENTRY_INSTRUCTION, delay_xpic(0, 0, 32), delay_pic(68, 0, 0) | WINDOW_BITS,
         delay_xpic(0, 0, 1600), delay(56), ROW_RETURN_INSTRUCTION, 0, 0, 0}}},
      {0,
       {274},
       65,  // route 1 in the first send, route 3 in the continuation
       {0x41800003, 0x40A00016, 0x7FE00001, send_off(0, 3, 0), 0x43A00000, 0, 0, 0, 0},
       {{0x41800003, 0x64000000, delay_pic(51, 0, 0) | WINDOW_BITS, 0x64030640, 0x40A00038, 0x43A00000, 0, 0,
         0}}},
      {0,
       {736, 1286},
       1,  // no xpic data stage
       {ROW_ENTRY_INSTRUCTION, delay(22), *encode_send(0, 3, 0), ROW_RETURN_INSTRUCTION, 0, 0, 0, 0, 0},
       {{ROW_ENTRY_INSTRUCTION, delay_xpic(19, 0, 0), delay_pic(51, 0, 0) | WINDOW_BITS, delay(5),
         ROW_RETURN_INSTRUCTION, 0, 0, 0, 0},
        {ROW_ENTRY_INSTRUCTION, delay_xpic(0, 0, 0), delay_pic(51, 0, 0) | WINDOW_BITS, delay(5),
         ROW_RETURN_INSTRUCTION, 0, 0, 0, 0}}},
      {37,
       {0},
       3,  // start cycle 0: no initial delay, a trailing delay of 2
       {0x41800003, 0x78400001, delay(2), 0x43A00000, 0, 0, 0, 0, 0},
       {{ROW_ENTRY_INSTRUCTION, delay_xpic(7, 0, 1154), delay_xpic(2, 0, 1600),
         delay_pic(48, 0, 0) | WINDOW_BITS, delay(7), ROW_RETURN_INSTRUCTION, 0, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sender << " x " << c.count);
    const auto made = topology.multicast(c.sender, c.receivers, c.count, 0);
    ASSERT_TRUE(made.has_value()) << made.error();
    EXPECT_EQ(made->sender, c.sender_row);
    // This compares in list order, so a plan with the right rows in the wrong places fails.
    EXPECT_EQ(made->receivers, c.receiver_rows);
  }
}

TEST(Multicast, SendRouteDependsOnTheNumberOfReceivers) {
  const Topology topology = Topology::q420();
  const auto unicast = plan(topology, 0, {1}, 16);
  const auto fanout = plan(topology, 0, {1, 2}, 16);
  ASSERT_TRUE(unicast.has_value() && fanout.has_value());
  // delay(27) means start 28 and delay(30) means start 31, so adding receiver 2, with mux time
  // -31, moves the whole send three cycles later as well as changing the route.
  EXPECT_EQ(unicast->sender[1], delay(27));
  EXPECT_EQ(unicast->sender[2], *encode_send(15, 1, 0));
  EXPECT_EQ(fanout->sender[1], delay(30));
  EXPECT_EQ(fanout->sender[2], *encode_send(15, 3, 0));
  // A single receiver on route 2 (start cycle 0, so the send is word 1) keeps
  // route 2 in the first send and 3 in the continuation.
  const auto westward = plan(topology, 1286, {0}, 100);
  ASSERT_TRUE(westward.has_value());
  EXPECT_EQ(westward->sender[1], *encode_send(63, 2, 0));
  EXPECT_EQ(westward->sender[2], send_off(35, 3, 0));
}

TEST(Multicast, ErrorPrecedence) {
  const Topology topology = Topology::q420();
  // Several rows break more than one rule, and the expected error shows which check comes first.
  const struct {
    std::uint16_t sender;
    std::vector<std::uint16_t> receivers;
    std::uint32_t count;
    ExchangeError error;
  } cases[] = {
      {1472, {}, 0, ExchangeError::Count(0)},
      {0, {1}, 4149, ExchangeError::Count(4149)},
      {1472, {}, 1, ExchangeError::Tile(1472)},
      {1472, {1472}, 1, ExchangeError::Tile(1472)},
      {0, {}, 1, ExchangeError::ReceiverSet()},
      {0, {0}, 1, ExchangeError::ReceiverSet()},
      {0, {1, 1}, 1, ExchangeError::ReceiverSet()},
      {0, {1472}, 1, ExchangeError::ReceiverSet()},
      {0, {65535}, 1, ExchangeError::ReceiverSet()},
      {0, {1, 2, 3, 0}, 1, ExchangeError::ReceiverSet()},
      {5, {1472, 1472}, 1, ExchangeError::ReceiverSet()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(topology.multicast(c.sender, c.receivers, c.count, 0), std::unexpected(c.error))
        << c.sender << " x " << c.count;
  }
}

// A receiver outside the table fails the list wherever it stands, in a short
// list and in a long one, including ids whose low 15 bits name a tile and the
// ids around the table's end. The rest of each list is a valid set, so the
// outside id is the only defect.
TEST(Multicast, OutsideReceiverFailsAtEveryPlace) {
  const Topology topology = Topology::q420();
  const std::uint16_t outside_ids[] = {1472,       1473,          0x7FFF,        0x8000,
                                       0x8000 + 1, 0x8000 + 1471, 0x8000 + 1472, 0xFFFF};
  for (const std::size_t length : {std::size_t{1}, std::size_t{5}, std::size_t{64}, std::size_t{65},
                                   std::size_t{70}, std::size_t{1471}}) {
    std::vector<std::uint16_t> receivers;
    for (std::size_t i = 0; i < length; ++i)
      receivers.push_back(static_cast<std::uint16_t>(i + 1));
    // The intact list must be accepted first, otherwise the failures below could have another
    // cause than the planted id.
    ASSERT_TRUE(topology.multicast(0, receivers, 1, 0).has_value()) << length;
    for (const std::uint16_t outside : outside_ids) {
      for (std::size_t place = 0; place < length; place += place < 8 || place + 8 >= length ? 1 : 61) {
        // A fresh copy for each place keeps earlier defects from piling up.
        std::vector<std::uint16_t> defective = receivers;
        defective[place] = outside;
        EXPECT_EQ(topology.multicast(0, defective, 1, 0), std::unexpected(ExchangeError::ReceiverSet()))
            << length << " receivers, " << outside << " at " << place;
      }
    }
  }
}

TEST(Multicast, StartCycleBound) {
  const Topology topology = Topology::q420();
  const ExchangeError start = ExchangeError::Schedule("multicast start cycle");
  // Natural start 23: the start cycle reaches 4095 with offset 4072.
  const auto latest = plan(topology, 0, {274, 1286}, 3, 4095 - 23);
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(latest->sender[1], delay(4094));
  // Both receivers have mux time -23, so they act at 4095 - 23 = 4072 although the sender starts
  // at the limit.
  EXPECT_EQ(latest->receivers[0][1], delay_xpic(4095 - 23, 0, 0));
  EXPECT_EQ(latest->receivers[1][1], delay_xpic(4095 - 23, 0, 0));
  // One more cycle of offset gives 23 + 4073 = 4096.
  EXPECT_EQ(plan(topology, 0, {274, 1286}, 3, 4095 - 22), std::unexpected(start));
  EXPECT_EQ(plan(topology, 0, {274, 1286}, 3, 0xFFFFFFFF), std::unexpected(start));  // the sum overflows
  // In 32 bits this sum would be exactly 0 and pass as a valid start.
  EXPECT_EQ(plan(topology, 0, {274, 1286}, 3, 0xFFFFFFFF - 22), std::unexpected(start));
  // Natural start 0 (every mux time positive): the offset alone is the start cycle.
  EXPECT_TRUE(plan(topology, 37, {0}, 3, 4095 - 7).has_value());
  // Mux time 7 is why the accepted offset above stops at 4095 - 7. Here the receive cycle would be
  // too large as well, but the start cycle is checked first.
  EXPECT_EQ(plan(topology, 37, {0}, 3, 4096), std::unexpected(start));
}

TEST(Multicast, ReceiveCycleBound) {
  const Topology topology = Topology::q420();
  // Natural start 34, first receiver's mux time 49.
  const auto latest = plan(topology, 736, {100, 900}, 52, 4095 - 49 - 34);
  ASSERT_TRUE(latest.has_value());
  // Offset 4012 gives start 4046, and 4046 + 49 is exactly 4095.
  EXPECT_EQ(latest->receivers[0][1], delay_xpic(4095, 0, 32));
  // These starts are all valid, from 4047 to 4095, but the first receiver would act at 4096 to
  // 4144. Subtracting the natural start 34 turns each start into its offset.
  for (std::uint32_t start_cycle = 4095 - 48; start_cycle <= 4095; ++start_cycle) {
    EXPECT_EQ(plan(topology, 736, {100, 900}, 52, start_cycle - 34),
              std::unexpected(ExchangeError::Schedule("multicast receive cycle")))
        << start_cycle;
  }
  // At start 4096 both bounds are broken, and the start cycle is the one reported.
  EXPECT_EQ(plan(topology, 736, {100, 900}, 52, 4096 - 34),
            std::unexpected(ExchangeError::Schedule("multicast start cycle")));
}

// The spans of every row, on receiver lists of varied size and order.
TEST(Multicast, RowSpansFollowTheStartAndReceiveCycles) {
  const Topology topology = Topology::q420();
  std::vector<std::vector<std::uint16_t>> lists = {{1}, {1286}, {0}, {1471, 3, 700}, {100, 900, 736}};
  std::vector<std::uint16_t> strided;
  for (std::uint16_t tile = 5; tile < Q420_TILE_COUNT; tile = static_cast<std::uint16_t>(tile + 97))
    strided.push_back(tile);
  lists.push_back(strided);
  // The same tiles in reverse order move the receiver with the lowest mux time to another place in
  // the list.
  std::reverse(strided.begin(), strided.end());
  lists.push_back(strided);
  const std::uint16_t senders[] = {0, 37, 736, 1286};
  const std::uint32_t counts[] = {1, 2, 5, 51, 52, 53, 64, 65, 4148};
  const std::uint32_t offsets[] = {0, 1, 700};
  for (const std::uint16_t sender : senders) {
    const std::uint32_t source = *topology.physical(sender);
    for (const auto& list : lists) {
      // Some lists contain one of the senders, which multicast would reject as a receiver.
      if (std::find(list.begin(), list.end(), sender) != list.end()) continue;
      std::int32_t minimum_mux = std::numeric_limits<std::int32_t>::max();
      for (const std::uint16_t receiver : list)
        minimum_mux = std::min(minimum_mux, time_to_mux(source, *topology.physical(receiver)));
      for (const std::uint32_t count : counts) {
        for (const std::uint32_t offset : offsets) {
          SCOPED_TRACE(testing::Message() << sender << " x " << count << " + " << offset << " to "
                                          << list.size() << " receivers from " << list.front());
          const auto made = topology.multicast(sender, list, count, offset);
          ASSERT_TRUE(made.has_value()) << made.error();
          // The expected start is recomputed here from the mux times instead of being read back
          // from the plan.
          const std::uint32_t start = static_cast<std::uint32_t>(std::max(0, -minimum_mux)) + offset;
          // Start 23 and count 3 span 26 cycles. The floor of 6 applies to short sends that start
          // early, where the trailing delay fills the rest.
          EXPECT_EQ(cycles(made->sender), std::max(start + count, 6u));
          ASSERT_EQ(made->receivers.size(), list.size());
          for (std::size_t i = 0; i < list.size(); ++i) {
            const std::uint32_t destination = *topology.physical(list[i]);
            const Row& row = made->receivers[i];
            // The sum is formed in signed arithmetic because the mux time can be negative. The
            // start already makes up for the lowest one, so the result is not negative.
            const auto receive_cycle = static_cast<std::uint32_t>(static_cast<std::int32_t>(start) +
                                                                  time_to_mux(source, destination));
            EXPECT_EQ(row[0], ROW_ENTRY_INSTRUCTION);
            EXPECT_EQ(row[1], delay_xpic(receive_cycle, 0, source));
            // For count 3 and phase 0, the delays after the entry word take receive cycle + 1, 3,
            // 49 and 8 cycles, which is receive cycle + 61, or count + 58.
            EXPECT_EQ(cycles(row), receive_cycle + (destination >> 6) * 2 + count + 58);
            // The opcode is tested along with the window bits, since words of other kinds could
            // have the same bits set.
            const auto windows = std::count_if(row.begin(), row.end(), [](std::uint32_t w) {
              return (w & PIC_OPCODE_MASK) == DELAY_PIC_OPCODE && (w & WINDOW_BITS) == WINDOW_BITS;
            });
            EXPECT_EQ(windows, 1);
            // Searching from the back skips the zero padding, so the last word in use must be the
            // return. The search finds something because the entry word is not zero.
            EXPECT_EQ(*std::find_if(row.rbegin(), row.rend(), [](std::uint32_t w) { return w != 0; }),
                      ROW_RETURN_INSTRUCTION);
          }
        }
      }
    }
  }
}

TEST(Multicast, EveryOtherTileInOneList) {
  const Topology topology = Topology::q420();
  std::vector<std::uint16_t> receivers;
  for (std::uint16_t tile = 1; tile < Q420_TILE_COUNT; ++tile)
    receivers.push_back(tile);
  // With tile 0 sending, the list holds all 1471 other tiles, the longest one without a repeat.
  const auto made = topology.multicast(0, receivers, 1, 0);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->receivers.size(), Q420_TILE_COUNT - 1);
  // A repeat at the very end of the list is still found.
  receivers.push_back(1471);
  EXPECT_EQ(topology.multicast(0, receivers, 1, 0), std::unexpected(ExchangeError::ReceiverSet()));
}

TEST(Multicast, RowsFollowTheReceiverOrder) {
  const Topology topology = Topology::q420();
  const auto forward = plan(topology, 736, {100, 900}, 52);
  const auto backward = plan(topology, 736, {900, 100}, 52);
  ASSERT_TRUE(forward.has_value() && backward.has_value());
  // The sender row depends only on the lowest mux time, the count and how many receivers there
  // are, so reordering leaves it unchanged while the receiver rows swap places.
  EXPECT_EQ(forward->sender, backward->sender);
  EXPECT_EQ(forward->receivers[0], backward->receivers[1]);
  EXPECT_EQ(forward->receivers[1], backward->receivers[0]);
  // Plan equality takes receiver order into account, and the next line shows that the same request
  // gives an equal plan again.
  EXPECT_NE(*forward, *backward);
  EXPECT_EQ(*forward, *plan(topology, 736, {100, 900}, 52));
}

}  // namespace
}  // namespace norax_exchange
