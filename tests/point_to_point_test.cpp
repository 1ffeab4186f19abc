/*
 * Checks planned sender and receiver rows in three ways: against stored reference plans, against
 * hand-built words at the counts where a row changes shape, and against timing rules for every
 * ordered pair of tiles. Each test builds its own q420 topology, asks it for plans and reads the
 * two rows, so no state passes between tests. The sweep over all pairs derives mux time, route and
 * phase from the physical tile numbers and hands them with the plan to a checker that rebuilds the
 * expected words. Throughout, a delay or send operand is one less than the cycles it takes, so
 * delay(0) lasts one cycle.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "../checks/reference_vectors.hpp"
#include "norax_exchange/timing.hpp"
#include "norax_exchange/topology.hpp"

namespace norax_exchange {
namespace {

TEST(PointToPoint, ReferencePlans) {
  const Topology topology = Topology::q420();
  for (const auto& reference : tests::reference::POINT_TO_POINT_PLANS) {
    SCOPED_TRACE(testing::Message() << reference.sender << " -> " << reference.receiver << " x "
                                    << reference.count);
    const auto plan = topology.point_to_point(reference.sender, reference.receiver, reference.count);
    // A missing plan ends the test here, before the dereferences below; a row mismatch is only
    // recorded and the loop goes on.
    ASSERT_TRUE(plan.has_value()) << plan.error();
    EXPECT_EQ(plan->sender, reference.sender_row);
    EXPECT_EQ(plan->receiver, reference.receiver_row);
  }
}

// Most cases break more than one rule, so the order of the checks decides which error comes back.
// 5000 -> 5000 x 0 breaks all of them and reports the count, and with a count of 1 the same pair
// reports the duplicate. 4148 passes the count check and 4149 does not.
TEST(PointToPoint, ErrorPrecedence) {
  const Topology topology = Topology::q420();
  const struct {
    std::uint16_t sender, receiver;
    std::uint32_t count;
    ExchangeError error;
  } cases[] = {
      {0, 1, 0, ExchangeError::Count(0)},
      {5000, 5000, 0, ExchangeError::Count(0)},  // the count comes before the duplicate test
      {0, 0, 4149, ExchangeError::Count(4149)},
      {0, 1, 0xFFFFFFFF, ExchangeError::Count(0xFFFFFFFF)},
      {5000, 5000, 1, ExchangeError::DuplicateTile()},  // before either tile is looked up
      {3, 3, 4148, ExchangeError::DuplicateTile()},
      {1472, 1473, 1, ExchangeError::Tile(1472)},  // the sender is looked up first
      {1473, 0, 1, ExchangeError::Tile(1473)},
      {0, 1472, 1, ExchangeError::Tile(1472)},
      {0, 65535, 1, ExchangeError::Tile(65535)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(topology.point_to_point(c.sender, c.receiver, c.count), std::unexpected(c.error))
        << c.sender << " -> " << c.receiver << " x " << c.count;
  }
  EXPECT_TRUE(topology.point_to_point(0, 1, EXCHANGE_MAX_COUNT).has_value());
}

TEST(PointToPoint, LargestMuxTimeSendsAtOnce) {
  // 780 -> 0 has mux time 112: no initial delay, the trailing delay pads up to 6 cycles.
  const Topology topology = Topology::q420();
  // A send cycle of 0 puts the send word right after the entry word. One word sends for 1 cycle
  // and delay(4) adds 5; five words need only delay(0); six fill the minimum span, so the padding
  // word disappears.
  const struct {
    std::uint32_t count;
    Row sender;
  } cases[] = {
      {1, {ROW_ENTRY_INSTRUCTION, *encode_send(0, 2, 0), delay(4), ROW_RETURN_INSTRUCTION, 0, 0, 0, 0, 0}},
      {5, {ROW_ENTRY_INSTRUCTION, *encode_send(4, 2, 0), delay(0), ROW_RETURN_INSTRUCTION, 0, 0, 0, 0, 0}},
      {6, {ROW_ENTRY_INSTRUCTION, *encode_send(5, 2, 0), ROW_RETURN_INSTRUCTION, 0, 0, 0, 0, 0, 0}},
      {65,
       {ROW_ENTRY_INSTRUCTION, *encode_send(63, 2, 0), send_off(0, 2, 0), ROW_RETURN_INSTRUCTION, 0, 0, 0, 0,
        0}},
  };
  for (const auto& c : cases) {
    const auto plan = topology.point_to_point(780, 0, c.count);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->sender, c.sender) << c.count;
  }
}

// Up to 51 words the xpic delay comes first with count - 1 and the pic delay follows with 51 -
// count, together 52 cycles. From 52 the pic delay leads: it holds 50 at 52 and 51 from 53 on,
// while the xpic delay holds count - 53, reaching 4095 at 4148.
TEST(PointToPoint, ReceiveStagesAtTheCountThresholds) {
  const Topology topology = Topology::q420();
  const struct {
    std::uint32_t count;
    std::uint32_t words[3];  // receiver words 3 to 5
  } cases[] = {
      {1, {delay_xpic(0, 0, 1600), delay_pic(50, 0, 0), delay(5)}},
      {51, {delay_xpic(50, 0, 1600), delay_pic(0, 0, 0), delay(55)}},
      {52, {delay_pic(50, 0, 0), delay_xpic(0, 0, 1600), delay(56)}},
      {53, {delay_pic(51, 0, 0), delay_xpic(0, 0, 1600), delay(56)}},
      {4148, {delay_pic(51, 0, 0), delay_xpic(4095, 0, 1600), delay(56)}},
  };
  for (const auto& c : cases) {
    const auto plan = topology.point_to_point(0, 1286, c.count);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->receiver[3], c.words[0]) << c.count;
    EXPECT_EQ(plan->receiver[4], c.words[1]) << c.count;
    // The last delay is count + 4 up to 51 words and then stays at 56. For this pair the span is
    // 170 + count on both sides of the switch: 113 + 1 + 51 + 6 = 171 for one word, 113 + 52 +
    // 4096 + 57 = 4318 for 4148.
    EXPECT_EQ(plan->receiver[5], c.words[2]) << c.count;
  }
}

// One send word covers at most 64 words, encoded as 63. The 65th needs a send off word, whose
// operand 0 again means one word, and this moves the return word from index 3 to 4.
TEST(PointToPoint, ContinuationOnlyBeyondOneSendWord) {
  const Topology topology = Topology::q420();
  const auto at_64 = topology.point_to_point(0, 1286, 64);
  const auto at_65 = topology.point_to_point(0, 1286, 65);
  ASSERT_TRUE(at_64.has_value() && at_65.has_value());
  EXPECT_EQ(at_64->sender[2], *encode_send(63, 1, 0));
  EXPECT_EQ(at_64->sender[3], ROW_RETURN_INSTRUCTION);
  EXPECT_EQ(at_65->sender[2], *encode_send(63, 1, 0));
  EXPECT_EQ(at_65->sender[3], send_off(0, 1, 0));
  EXPECT_EQ(at_65->sender[4], ROW_RETURN_INSTRUCTION);
}

TEST(PointToPoint, EqualityIsWordForWord) {
  const Topology topology = Topology::q420();
  const auto first = topology.point_to_point(0, 1286, 3);
  const auto again = topology.point_to_point(0, 1286, 3);
  ASSERT_TRUE(first.has_value() && again.has_value());
  EXPECT_EQ(*first, *again);
  Plan changed = *first;
  // This word lies in the zeros after the return word, so equality must cover the padding too.
  changed.receiver[8] = 1;
  EXPECT_NE(changed, *first);
  changed = *first;
  changed.sender[0] ^= 1;
  EXPECT_NE(changed, *first);
}

// What is wrong with the plan of one pair and count, or nothing: the row
// shapes, when the send begins, and the cycles each row spans.
std::string shape_fault(const Plan& plan, std::int32_t mux, std::uint32_t route, std::uint32_t phase,
                        std::uint32_t count) {
  const Row& s = plan.sender;
  const Row& r = plan.receiver;
  // A row whose span cannot be computed counts as 0, which the whole-row checks below reject
  // because they expect at least 6 cycles.
  const auto span_of = [](std::span<const std::uint32_t> words) {
    return plan_event_cycles(words).value_or(0);
  };

  // Sender: entry, [delay], send, [send off | trailing delay], return, zeros.
  const auto send_cycle = static_cast<std::uint32_t>(112 - mux);
  if (s[0] != ROW_ENTRY_INSTRUCTION) return "sender entry";
  // A send at cycle 0 has no delay word ahead of it, because the shortest delay already lasts one
  // cycle.
  const std::size_t send = send_cycle == 0 ? 1 : 2;
  if (send == 2 && s[1] != delay(send_cycle - 1)) return "sender delay";
  if (s[send] != *encode_send(std::min(count, 64u) - 1, route, 0)) return "send word";
  std::size_t end = send + 1;
  if (count > 64) {
    if (s[end++] != send_off(count - 65, route, 0)) return "send off word";
  } else if (send_cycle + count <= 5) {
    // Fills the row up to 6 cycles. The condition keeps the unsigned subtraction from wrapping: at
    // a sum of 5 it gives delay(0), one cycle.
    if (s[end++] != delay(5 - send_cycle - count)) return "trailing delay";
  }
  if (s[end] != ROW_RETURN_INSTRUCTION) return "sender return";
  for (std::size_t i = end + 1; i < s.size(); ++i)
    if (s[i] != 0) return "sender zeros";
  // The entry word adds no cycles, so the words ahead of the send must span exactly the send
  // cycle, also when that is 0.
  if (span_of(std::span(s).first(send)) != send_cycle) return "send cycle";
  if (span_of(s) != std::max(6u, send_cycle + count)) return "sender span";

  // Receiver: patch index, entry, arrival through cycle 112, one pic stage, return at 6.
  if (r[0] != 1 || r[1] != ROW_ENTRY_INSTRUCTION || r[2] != delay_xpic(112, 0, 0)) return "receiver head";
  if (r[6] != ROW_RETURN_INSTRUCTION || r[7] != 0 || r[8] != 0) return "receiver tail";
  if (std::count_if(r.begin(), r.end(),
                    [](std::uint32_t w) { return (w & PIC_OPCODE_MASK) == DELAY_PIC_OPCODE; }) != 1) {
    return "receive window";
  }
  // Leaves out the patch index, which is no instruction. With phase 0 and three words the sum is
  // 113 + 3 + 49 + 8 = 173.
  if (span_of(std::span(r).subspan(1)) != 170 + phase + count) return "receiver span";
  return {};
}

// Every ordered pair at the counts where a row changes shape.
TEST(PointToPoint, RowShapesAndSpansOverAllPairs) {
  const Topology topology = Topology::q420();
  // 5 and 6 lie on either side of the trailing delay when the send starts at cycle 0, 51 to 53
  // around the swap of the receive stages, 64 and 65 around the send off word, and 4148 is the
  // largest count.
  const std::uint32_t counts[] = {1, 5, 6, 51, 52, 53, 64, 65, 4148};
  for (std::uint16_t sender = 0; sender < Q420_TILE_COUNT; ++sender) {
    const std::uint32_t source = *topology.physical(sender);
    for (std::uint16_t receiver = 0; receiver < Q420_TILE_COUNT; ++receiver) {
      if (receiver == sender) continue;
      const std::uint32_t destination = *topology.physical(receiver);
      // Timing and route take physical tile numbers, while the planner takes logical ones; mixing
      // them would check the wrong pair.
      const std::int32_t mux = time_to_mux(source, destination);
      const std::uint32_t route = direction(source, destination);
      // Each block of 64 physical tiles adds two cycles: physical tile 130 is in block 2 and has
      // phase 4.
      const std::uint32_t phase = (destination >> 6) * 2;
      for (const std::uint32_t count : counts) {
        const auto plan = topology.point_to_point(sender, receiver, count);
        const std::string fault = plan ? shape_fault(*plan, mux, route, phase, count) : "no plan";
        // Stops at the first fault, so one broken rule does not report millions of pairs.
        if (!fault.empty()) FAIL() << fault << ": " << sender << " -> " << receiver << " x " << count;
      }
    }
  }
}

}  // namespace
}  // namespace norax_exchange
