/*
 * Checks how many cycles an instruction word takes, how a delay word is rewritten to a new length,
 * and how rows of words are joined into one program. A timed word stores its length minus one, and
 * the expected numbers rest on that. Row times count from the start of the program, so a later
 * row's first delay is shortened by the cycles already laid. Finishing then adds delays up to the
 * requested horizon, and several tests sum the finished words again to confirm it.
 */
#include "norax_exchange/timing.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace norax_exchange {
namespace {

using Words = std::vector<std::uint32_t>;

// Unwraps the encoder's result without a check, so the arguments must be ones it accepts. Being
// constexpr, it also serves the compile-time checks below.
constexpr std::uint32_t send(std::uint32_t count_minus_one, std::uint32_t direction, std::uint32_t base) {
  return *encode_send(count_minus_one, direction, base);
}

// Checked at compile time, which also holds these functions to being constexpr. The operands show
// the minus-one storage: 0x7FFFF in a delay means 0x80000 cycles, 4095 in a send_off means 4096.
static_assert(instruction_advance(ROW_ENTRY_INSTRUCTION) == 0);
static_assert(instruction_advance(delay(0x7FFFF)) == 0x80000);
static_assert(instruction_advance(delay_pic(0x7F, 0, 0)) == 128);
static_assert(instruction_advance(delay_xpic(112, 0, 0)) == 113);
static_assert(instruction_advance(send_off(4095, 3, 0)) == 4096);
static_assert(instruction_advance(send(63, 3, 0)) == 64);
static_assert(*plan_event_cycles(std::span<const std::uint32_t>{}) == 0);

// The list includes the all-zero word, which fills the unused tail of a Row, so a sum over words
// can step through untimed ones without special cases.
TEST(InstructionAdvance, UntimedWordsAdvanceNothing) {
  for (const std::uint32_t word :
       {ROW_ENTRY_INSTRUCTION, ROW_RETURN_INSTRUCTION, SYNC_ALL_INSTRUCTION, SYNC_HOST_INSTRUCTION,
        HOST_TRANSFER_END_INSTRUCTION, setzi_m(8, 1), put_special_from_m8(0xA6),
        *encode_ld32_m_immediate(1, 2, 3, 4), *encode_st32_m_immediate(1, 2, 3, 4),
        *encode_add_m_immediate(1, 2, -3), *encode_and_m_immediate(1, 2, 3), *encode_call_m_immediate(1, 8),
        *encode_brz_m_immediate(1, 8), 0u}) {
    EXPECT_EQ(instruction_advance(word), 0u) << std::hex << word;
  }
  // Even a zero operand takes one cycle, so a timed word can't be mistaken for an untimed one by
  // its advance.
  EXPECT_EQ(instruction_advance(send_off(0, 0, 0)), 1u);
  EXPECT_EQ(instruction_advance(send_off(64, 0, 0)), 65u);
}

struct AdvanceCase {
  std::uint32_t word;
  // Wanted length in cycles, one more than the value that ends up in the delay field.
  std::uint32_t advance;
  Result<std::uint32_t> expected;  // the rewritten word, or the error
};

// The first two cases fix the order of the checks: an advance of zero is reported before the word
// is found not to be a delay. After that the field gets advance minus one, so delay_pic(50, 1, 5)
// set to 10 cycles becomes delay_pic(9, 1, 5) with its other operands kept. The three delay forms
// have their own limits of 0x80000, 128 and 4096 cycles, and one cycle more is refused.
TEST(SetInstructionAdvance, RewritesOnlyTheDelayField) {
  const auto schedule = [](std::string_view m) { return std::unexpected(ExchangeError::Schedule(m)); };
  const AdvanceCase cases[] = {
      {send(0, 0, 0), 0, schedule("zero event advance")},
      {ROW_ENTRY_INSTRUCTION, 0, schedule("zero event advance")},
      {send(0, 0, 0), 5, schedule("first scheduled event is not a delay")},
      {send_off(9, 0, 0), 5, schedule("first scheduled event is not a delay")},
      {ROW_RETURN_INSTRUCTION, 1, schedule("first scheduled event is not a delay")},
      {delay(3), 0x80000, delay(0x7FFFF)},
      {delay(3), 0x80001, schedule("delay advance overflow")},
      {delay(3), 1, delay(0)},
      {delay_pic(50, 1, 5), 10, delay_pic(9, 1, 5)},
      {delay_pic(0, 0, 0), 128, delay_pic(0x7F, 0, 0)},
      {delay_pic(0, 0, 0), 129, schedule("PIC delay advance overflow")},
      {delay_xpic(7, 1, 0x1FFF), 4096, delay_xpic(0xFFF, 1, 0x1FFF)},
      {delay_xpic(7, 1, 0x1FFF), 4097, schedule("XPIC delay advance overflow")},
  };
  for (const auto& c : cases) {
    // The rewrite happens in place, so a copy is passed and the table's word stays available for
    // the unchanged check.
    std::uint32_t word = c.word;
    const Status status = set_instruction_advance(word, c.advance);
    if (c.expected) {
      ASSERT_TRUE(status) << std::hex << c.word << " " << std::dec << c.advance;
      EXPECT_EQ(word, *c.expected);
      EXPECT_EQ(instruction_advance(word), c.advance);
    } else {
      ASSERT_FALSE(status) << std::hex << c.word << " " << std::dec << c.advance;
      EXPECT_EQ(status.error(), c.expected.error());
      EXPECT_EQ(word, c.word) << "a failed rewrite must leave the word unchanged";
    }
  }
}

TEST(PlanEventCycles, SumsOnlyTimedWordsAndDetectsOverflow) {
  // The delay gives 10 cycles and the send 1; entry, setzi and return add nothing.
  const Words row{ROW_ENTRY_INSTRUCTION, delay(9), send(0, 1, 0), setzi_m(8, 1), ROW_RETURN_INSTRUCTION};
  EXPECT_EQ(plan_event_cycles(row), 11u);

  // 8192 full delays span exactly 2^32 cycles, one past the range.
  const Words full(8191, delay(0x7FFFF));
  // 8191 full delays make 0xFFF80000 cycles. Adding delay(0x7FFFE), which is 0x7FFFF cycles, gives
  // exactly 0xFFFFFFFF, the last sum that fits.
  Words limit = full;
  limit.push_back(delay(0x7FFFE));
  EXPECT_EQ(plan_event_cycles(limit), 0xFFFFFFFFu);
  Words over = full;
  over.push_back(delay(0x7FFFF));
  EXPECT_EQ(plan_event_cycles(over), std::unexpected(ExchangeError::Schedule("plan event horizon overflow")));
}

// Leaves the words after the given ones zero. The copy has no bounds check, so the list must not
// be longer than a Row.
Row make_row(std::initializer_list<std::uint32_t> words) {
  Row row{};
  std::copy(words.begin(), words.end(), row.begin());
  return row;
}

// The first row ends at cycle 11. The second row's first event ends at cycle 20, so 9 cycles
// remain for it and delay_xpic(19) becomes delay_xpic(8). Its delay(3) is kept and brings the end
// to 24, and the horizon of 30 leaves 6 cycles, hence delay(5). The inner return and entry words
// are dropped.
TEST(PlanProgramBuilder, LaysTwoRowsOnOneTimeline) {
  PlanProgramBuilder builder;
  ASSERT_TRUE(builder.append_scheduled_row(
      make_row({ROW_ENTRY_INSTRUCTION, delay(9), send(0, 1, 0), ROW_RETURN_INSTRUCTION})));
  ASSERT_TRUE(builder.append_scheduled_row(
      make_row({ROW_ENTRY_INSTRUCTION, delay_xpic(19, 0, 0), delay(3), ROW_RETURN_INSTRUCTION})));
  const auto program = std::move(builder).finish(30);
  ASSERT_TRUE(program);
  EXPECT_EQ(*program, (Words{ROW_ENTRY_INSTRUCTION, delay(9), send(0, 1, 0), delay_xpic(8, 0, 0), delay(3),
                             delay(5), ROW_RETURN_INSTRUCTION}));
  EXPECT_EQ(plan_event_cycles(*program), 30u);
}

// With nothing laid, the whole horizon is padding. Zero cycles need no delay word, since even
// delay(0) would take one cycle.
TEST(PlanProgramBuilder, EmptyBuilderFinishesToTheHorizon) {
  EXPECT_EQ(PlanProgramBuilder{}.finish(0), (Words{ROW_ENTRY_INSTRUCTION, ROW_RETURN_INSTRUCTION}));
  EXPECT_EQ(PlanProgramBuilder{}.finish(5), (Words{ROW_ENTRY_INSTRUCTION, delay(4), ROW_RETURN_INSTRUCTION}));
}

// Padding uses full delays first and then one delay for the remainder, if there is one. For
// 0x100005 that is twice 0x80000, leaving 5 cycles and so delay(4); for 0x80000 nothing is left
// and no extra word follows.
TEST(PlanProgramBuilder, FinishPadsLongHorizonsWithSeveralFullDelays) {
  const struct {
    std::uint32_t horizon;
    Words padding;
  } cases[] = {
      {0x80000, {delay(0x7FFFF)}},
      {0x80001, {delay(0x7FFFF), delay(0)}},
      {0x100000, {delay(0x7FFFF), delay(0x7FFFF)}},
      {0x100005, {delay(0x7FFFF), delay(0x7FFFF), delay(4)}},
  };
  for (const auto& c : cases) {
    auto program = PlanProgramBuilder{}.finish(c.horizon);
    ASSERT_TRUE(program) << c.horizon;
    Words expected{ROW_ENTRY_INSTRUCTION};
    expected.insert(expected.end(), c.padding.begin(), c.padding.end());
    expected.push_back(ROW_RETURN_INSTRUCTION);
    EXPECT_EQ(*program, expected) << c.horizon;
    EXPECT_EQ(plan_event_cycles(*program), c.horizon);
  }
  const auto largest = PlanProgramBuilder{}.finish(0xFFFFFFFF);
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->size(), 8192u + 2);  // 8191 full delays, one partial, entry and return
  EXPECT_EQ(plan_event_cycles(*largest), 0xFFFFFFFFu);
}

// The laid row ends at cycle 11. A horizon of 10 lies before that, while 11 is met exactly and
// adds no padding.
TEST(PlanProgramBuilder, FinishRefusesAHorizonBeforeTheLaidEvents) {
  PlanProgramBuilder at_eleven;
  ASSERT_TRUE(at_eleven.append_scheduled_row(
      make_row({ROW_ENTRY_INSTRUCTION, delay(9), send(0, 1, 0), ROW_RETURN_INSTRUCTION})));
  // Finishing takes the builder as an rvalue, so a copy made beforehand serves the second attempt.
  PlanProgramBuilder copy = at_eleven;
  EXPECT_EQ(std::move(at_eleven).finish(10),
            std::unexpected(ExchangeError::Schedule("plan horizon precedes tile events")));
  EXPECT_EQ(std::move(copy).finish(11),
            (Words{ROW_ENTRY_INSTRUCTION, delay(9), send(0, 1, 0), ROW_RETURN_INSTRUCTION}));
}

// Each bad row follows a good one, since the overlap and delay checks apply once time has been
// laid. A first event ending at cycle 10 would have to shrink to zero and counts as an overlap.
// The send ends at 21, which is late enough, and fails because its length can't be rewritten.
TEST(PlanProgramBuilder, FailedAppendsLeaveTheBuilderUnchangedAndUsable) {
  const Row timed = make_row({ROW_ENTRY_INSTRUCTION, delay(9), ROW_RETURN_INSTRUCTION});  // 10 cycles
  const Row send_first =
      make_row({ROW_ENTRY_INSTRUCTION, setzi_m(8, 1), send(20, 1, 0), ROW_RETURN_INSTRUCTION});
  const auto schedule = [](std::string_view m) { return std::unexpected(ExchangeError::Schedule(m)); };
  const struct {
    const char* what;
    Row row;
    Status expected;
  } rejected[] = {
      {"no entry word", make_row({1, ROW_ENTRY_INSTRUCTION, delay(20), ROW_RETURN_INSTRUCTION}),
       schedule("exchange row entry")},
      {"no return word", make_row({ROW_ENTRY_INSTRUCTION, delay(20)}), schedule("exchange row return")},
      {"empty body", make_row({ROW_ENTRY_INSTRUCTION, ROW_RETURN_INSTRUCTION}),
       schedule("exchange row has no timed event")},
      {"untimed body", make_row({ROW_ENTRY_INSTRUCTION, setzi_m(8, 1), ROW_RETURN_INSTRUCTION}),
       schedule("exchange row has no timed event")},
      {"first event at the laid span", make_row({ROW_ENTRY_INSTRUCTION, delay(9), ROW_RETURN_INSTRUCTION}),
       schedule("overlapping tile exchange roles")},
      {"first event before the laid span",
       make_row({ROW_ENTRY_INSTRUCTION, delay(3), ROW_RETURN_INSTRUCTION}),
       schedule("overlapping tile exchange roles")},
      {"first event is a send", send_first, schedule("first scheduled event is not a delay")},
  };
  for (const auto& c : rejected) {
    PlanProgramBuilder builder;
    ASSERT_TRUE(builder.append_scheduled_row(timed));
    EXPECT_EQ(builder.append_scheduled_row(c.row), c.expected) << c.what;
    // Unchanged: one cycle more than the span is still accepted and advances exactly 1.
    ASSERT_TRUE(
        builder.append_scheduled_row(make_row({ROW_ENTRY_INSTRUCTION, delay(10), ROW_RETURN_INSTRUCTION})))
        << c.what;
    // delay(10) ends at cycle 11, one past the laid 10, so it shrinks to delay(0). A leftover of
    // the rejected row would show here as an extra word or another length.
    EXPECT_EQ(std::move(builder).finish(11),
              (Words{ROW_ENTRY_INSTRUCTION, delay(9), delay(0), ROW_RETURN_INSTRUCTION}))
        << c.what;
  }
}

TEST(PlanProgramBuilder, FirstRowIsTakenAsItStands) {
  // While nothing timed is laid, a row needs no timed word and may open with a send.
  PlanProgramBuilder builder;
  const Row send_first =
      make_row({ROW_ENTRY_INSTRUCTION, setzi_m(8, 1), send(20, 1, 0), ROW_RETURN_INSTRUCTION});
  // This row has no timed word and leaves the timeline at zero, so the next one still counts as
  // first and keeps its send.
  ASSERT_TRUE(builder.append_scheduled_row(make_row({ROW_ENTRY_INSTRUCTION, ROW_RETURN_INSTRUCTION})));
  ASSERT_TRUE(builder.append_scheduled_row(send_first));
  // Return word at index 8: a seven-word body; words after the first return word are ignored.
  EXPECT_EQ(std::move(builder).finish(21),
            (Words{ROW_ENTRY_INSTRUCTION, setzi_m(8, 1), send(20, 1, 0), ROW_RETURN_INSTRUCTION}));

  PlanProgramBuilder full;
  Row seven{};
  // Full delays everywhere make the cut-off visible: one read from beyond the return word would
  // push the total above 7 * 0x80000, and finish would refuse the horizon.
  seven.fill(delay(0x7FFFF));
  seven[0] = ROW_ENTRY_INSTRUCTION;
  seven[8] = ROW_RETURN_INSTRUCTION;
  ASSERT_TRUE(full.append_scheduled_row(seven));
  const auto program = std::move(full).finish(7 * 0x80000);
  ASSERT_TRUE(program);
  EXPECT_EQ(program->size(), 9u);
}

}  // namespace
}  // namespace norax_exchange
