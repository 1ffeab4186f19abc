/*
 * Tests the functions that edit finished rows in place or derive a runnable row from a planned
 * one. The usual path is to finalise a receiver row, which drops its patch index, and then to
 * offset it and patch its address; a sender row can be offset and patched as planned. The tests
 * copy the shared constant rows S and R before editing them, so no test sees another's changes.
 * Rejected edits are checked twice, for the exact error and for a row left as it was.
 */
#include "norax_exchange/rows.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "norax_exchange/timing.hpp"
#include "norax_exchange/topology.hpp"

namespace norax_exchange {
namespace {

// Point-to-point rows: the sender row of 1286 -> 1471 x 65 and the receiver
// row of 0 -> 1286 x 3.
constexpr Row S = {0x41800003, 0x40A0007D, 0x7FE00002, 0x70000002, 0x43A00000, 0, 0, 0, 0};
// Still carries the patch index 1 ahead of the entry word, so the words run one place later than
// in a runnable row. The delays take 113 + 3 + 49 + 8 = 173 cycles.
constexpr Row R = {1, 0x41800003, 0x641C0000, 0x64008640, 0x61800000, 0x40A00007, 0x43A00000, 0, 0};

// A row without a computable span gives a value that none of the expected sums can equal.
std::uint32_t cycles(const Row& row) {
  return plan_event_cycles(row).value_or(0xFFFFFFFF);
}

// The checks run in the order entry, return, range: a row with several faults reports the first of
// them.
const ExchangeError ENTRY = ExchangeError::Schedule("plan offset entry");
const ExchangeError RETURN = ExchangeError::Schedule("plan offset return");
const ExchangeError RANGE = ExchangeError::Schedule("plan offset range");
const ExchangeError PATCH_INDEX = ExchangeError::Schedule("point receiver patch index");

// S spans 126 + 64 + 1 = 191 cycles. An offset of 5000 becomes delay(4999), since the operand is
// one less than the cycles, and the words behind it move up one place.
TEST(OffsetPlan, InsertsOneDelayAfterTheEntryWord) {
  Row row = S;
  ASSERT_EQ(cycles(row), 191u);
  ASSERT_TRUE(offset_plan(row, 5000).has_value());
  EXPECT_EQ(row, (Row{0x41800003, delay(4999), 0x40A0007D, 0x7FE00002, 0x70000002, 0x43A00000, 0, 0, 0}));
  EXPECT_EQ(cycles(row), 191u + 5000u);

  // The smallest and largest offsets one delay word can hold: operand 0 for one cycle and 0x7FFFF
  // for 524288.
  const std::pair<std::uint32_t, std::uint32_t> inserted[] = {{1, 0x40A00000}, {524288, 0x40A7FFFF}};
  for (const auto& [offset, word] : inserted) {
    row = S;
    ASSERT_TRUE(offset_plan(row, offset).has_value());
    EXPECT_EQ(row[1], word);
    EXPECT_EQ(cycles(row), 191u + offset);
  }
}

// Zero cycles succeeds before any check of the row, so even a row without an entry or return word
// passes; a delay word could not express it, as its shortest length is one cycle.
TEST(OffsetPlan, ZeroCyclesChangesNothingWhateverTheRow) {
  for (Row row : {R, S, Row{}, Row{0x41800003, 0, 0, 0, 0, 0, 0, 0, 0}}) {
    const Row before = row;
    EXPECT_TRUE(offset_plan(row, 0).has_value());
    EXPECT_EQ(row, before);
  }
}

TEST(OffsetPlan, FailuresLeaveTheRowUnchanged) {
  const Row no_return = {ROW_ENTRY_INSTRUCTION, delay(3), 0, 0, 0, 0, 0, 0, 0};
  // The return word already fills index 8, so a shift would push it off the end of the row.
  const Row return_last = {ROW_ENTRY_INSTRUCTION, 1, 2, 3, 4, 5, 6, 7, ROW_RETURN_INSTRUCTION};
  const struct {
    Row row;
    std::uint32_t cycles;
    ExchangeError error;
  } cases[] = {
      {R, 1, ENTRY},  // the patch index stands ahead of the entry word
      {R, 0xFFFFFFFF, ENTRY},  {no_return, 1, RETURN}, {no_return, 524289, RETURN},
      {return_last, 1, RANGE}, {S, 524289, RANGE},     {S, 0xFFFFFFFF, RANGE},
  };
  for (const auto& c : cases) {
    Row row = c.row;
    EXPECT_EQ(offset_plan(row, c.cycles), std::unexpected(c.error)) << c.cycles;
    EXPECT_EQ(row, c.row);
  }
}

TEST(OffsetPlan, EachOffsetTakesOneFreeWord) {
  // The return word at index 4 leaves room for four offsets.
  Row row = S;
  // Each delay goes in right after the entry word and pushes the return word one place on, from
  // index 4 to 8.
  for (std::uint32_t offset = 1; offset <= 4; ++offset) {
    ASSERT_TRUE(offset_plan(row, offset).has_value()) << offset;
    EXPECT_EQ(row[4 + offset], ROW_RETURN_INSTRUCTION);
  }
  EXPECT_EQ(cycles(row), 191u + 1 + 2 + 3 + 4);
  const Row full = row;
  // With the return word at index 8 no free word is left, so even a one-cycle offset fails.
  EXPECT_EQ(offset_plan(row, 1), std::unexpected(RANGE));
  EXPECT_EQ(row, full);
}

TEST(OffsetPlan, WordsBeyondTheOneAfterTheReturnStay) {
  Row row = {ROW_ENTRY_INSTRUCTION, delay(1), ROW_RETURN_INSTRUCTION, 0, 0, 0, 9, 0, 8};
  ASSERT_TRUE(offset_plan(row, 2).has_value());
  // Only the words up to the return move: it goes from index 2 to 3 and takes the place of the
  // zero there, while 9 and 8 keep their places at 6 and 8.
  EXPECT_EQ(row, (Row{ROW_ENTRY_INSTRUCTION, delay(1), delay(1), ROW_RETURN_INSTRUCTION, 0, 0, 9, 0, 8}));
}

TEST(PatchSenderAddress, WritesOnlyTheFirstSendWordsBase) {
  Row row = S;
  ASSERT_TRUE(patch_sender_address(row, 0x52040).has_value());
  Row expected = S;
  // The base field counts 32-bit words, so the byte address is divided by 4: 0x52040 becomes
  // 0x14810. Count and route stay.
  expected[2] = *encode_send(63, 2, 0x52040 / 4);
  EXPECT_EQ(row, expected);  // the send off word keeps its own base field

  // Patching again replaces the address.
  ASSERT_TRUE(patch_sender_address(row, 0x100).has_value());
  EXPECT_EQ(row[2], *encode_send(63, 2, 0x40));

  // Only the first of two send words.
  Row two_sends = {ROW_ENTRY_INSTRUCTION,
                   *encode_send(1, 1, 0),
                   *encode_send(2, 2, 5),
                   ROW_RETURN_INSTRUCTION,
                   0,
                   0,
                   0,
                   0,
                   0};
  ASSERT_TRUE(patch_sender_address(two_sends, 8).has_value());
  EXPECT_EQ(two_sends[1], *encode_send(1, 1, 2));
  EXPECT_EQ(two_sends[2], *encode_send(2, 2, 5));
}

// The base has 18 bits, so the last accepted byte address is 4 * 0x3FFFF = 0xFFFFC and 0x100000 is
// the first beyond it. Addresses that are not multiples of 4 fail too. A row without a send word
// gives the same Address error, so the error alone does not tell the cause.
TEST(PatchSenderAddress, AddressLimits) {
  // S's send word with the largest base: the patch replaces all of it, bit 20 of the word included.
  Row top_base = S;
  top_base[2] = *encode_send(63, 2, 0x3FFFF);
  const struct {
    Row row;
    std::uint32_t byte_address;
  } accepted[] = {
      {S, 0},
      {S, 4 * 0x3FFFF},
      {top_base, 0},
  };
  for (const auto& c : accepted) {
    Row row = c.row;
    ASSERT_TRUE(patch_sender_address(row, c.byte_address).has_value()) << c.byte_address;
    EXPECT_EQ(row[2], *encode_send(63, 2, c.byte_address / 4)) << c.byte_address;
  }
  const struct {
    Row row;
    std::uint32_t byte_address;
  } rejected[] = {
      {S, 0x100000},
      {S, 0x52040 + 2},
      {S, 1},
      {S, 0xFFFFFFFC},
      {R, 0x52040},
      {R, 0},  // a receiver row has no send word
      {Row{0x41800003, send_off(0, 3, 0), 0x43A00000, 0, 0, 0, 0, 0, 0}, 0},
  };
  // The send off row shows that a send off word does not count as a send word, even though it has
  // a base field of its own.
  for (const auto& c : rejected) {
    Row row = c.row;
    EXPECT_EQ(patch_sender_address(row, c.byte_address),
              std::unexpected(ExchangeError::Address(c.byte_address)));
    EXPECT_EQ(row, c.row);
  }
}

TEST(PatchReceiverAddress, WritesTheWindowWordOfTheFirstPicDelay) {
  Row row = R;
  ASSERT_TRUE(patch_receiver_address(row, 0x53080).has_value());
  Row expected = R;
  // The window field holds the word offset from 0x50000: (0x53080 - 0x50000) / 4 = 0xC20. 0x14000
  // is bits 14 and 16, which the patch sets.
  expected[4] = 0x61814000 | 0xC20;
  EXPECT_EQ(row, expected);
  // The patch leaves the delay's cycle field alone, so the timing of the row does not change.
  EXPECT_EQ(cycles(row), 173u);
  // The result does not depend on the window it replaces.
  ASSERT_TRUE(patch_receiver_address(row, 0x50000).has_value());
  EXPECT_EQ(row[4], 0x61814000u);
  ASSERT_TRUE(patch_receiver_address(row, 0x50000).has_value());
  EXPECT_EQ(row[4], 0x61814000u);

  // Bits 13, 15 and 17 upwards stay; bits 14 and 16 are set; xpic delays never match.
  const std::uint32_t pic = delay_pic(93, 1, 0x2A000 | 0x1FFF);
  Row marked = {ROW_ENTRY_INSTRUCTION, delay_xpic(5, 1, 0x1FFF), pic, ROW_RETURN_INSTRUCTION, 0, 0, 0, 0, 0};
  ASSERT_TRUE(patch_receiver_address(marked, 0x50000 + 4 * 7).has_value());
  EXPECT_EQ(marked[1], delay_xpic(5, 1, 0x1FFF));
  // The mask clears bits 0 to 12, 14 and 16; the last two are then set again and the window
  // becomes 7.
  EXPECT_EQ(marked[2], (pic & 0xFFFEA000) | 0x14000 | 7);
  EXPECT_EQ(instruction_advance(marked[2]), 94u);
}

// The 13-bit window reaches from 0x50000 to 0x57FFC in steps of four bytes. One step below, one
// step above and a misaligned address all fail.
TEST(PatchReceiverAddress, AddressLimits) {
  const std::pair<std::uint32_t, std::uint32_t> accepted[] = {{0x50000, 0}, {0x50000 + 4 * 0x1FFF, 0x1FFF}};
  for (const auto& [byte_address, window] : accepted) {
    Row row = R;
    ASSERT_TRUE(patch_receiver_address(row, byte_address).has_value());
    EXPECT_EQ(row[4] & 0x1FFF, window);
  }
  const struct {
    Row row;
    std::uint32_t byte_address;
  } rejected[] = {
      {R, 0x50000 - 4}, {R, 0x50000 + 2}, {R, 0x50000 + 4 * 0x2000},
      {R, 0},           {R, 0xFFFFFFFC},  {S, 0x50000},  // a sender row has no pic delay word
  };
  for (const auto& c : rejected) {
    Row row = c.row;
    EXPECT_EQ(patch_receiver_address(row, c.byte_address),
              std::unexpected(ExchangeError::Address(c.byte_address)));
    EXPECT_EQ(row, c.row);
  }
}

// Returns the index of the first send word and its value from before the change, and clears the
// base in place. Count and route stay, and so does the base of a later send word. The input may
// have any length, not just that of a row.
TEST(NormalizeSenderInstruction, ClearsOnlyTheFirstSendAddress) {
  const struct {
    std::vector<std::uint32_t> words;
    std::size_t index;
    std::vector<std::uint32_t> normalized;
  } cases[] = {
      {{0x41800003, 0x782A0243, 0x43A00000}, 1, {0x41800003, *encode_send(1, 3, 0), 0x43A00000}},
      {{*encode_send(0, 1, 7), *encode_send(0, 1, 9)}, 0, {*encode_send(0, 1, 0), *encode_send(0, 1, 9)}},
      // The largest base: all of it goes, bit 20 of the word included.
      {{0x41800003, *encode_send(63, 7, 0x3FFFF), 0x43A00000}, 1, {0x41800003, 0x7FE00007, 0x43A00000}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint32_t> words = c.words;
    const auto found = normalize_sender_instruction(words);
    ASSERT_TRUE(found.has_value()) << c.index;
    EXPECT_EQ(found->first, c.index);
    EXPECT_EQ(found->second, c.words[c.index]);
    EXPECT_EQ(words, c.normalized);
  }
}

TEST(NormalizeSenderInstruction, NoSendWordChangesNothing) {
  std::vector<std::uint32_t> empty;
  EXPECT_FALSE(normalize_sender_instruction(empty).has_value());
  // The send off word has a base that is not zero, so clearing it by mistake would show.
  std::vector<std::uint32_t> send_off_only = {0x41800003, send_off(3, 3, 0x7FF), 0x43A00000};
  const auto before = send_off_only;
  EXPECT_FALSE(normalize_sender_instruction(send_off_only).has_value());
  EXPECT_EQ(send_off_only, before);
}

// Every word moves one place down and a zero fills the end. The patch index counts in the shifted
// row: 1 names the first xpic delay, whose low 13 bits receive the sender's physical number. The
// second xpic delay keeps its 1600.
TEST(FinalizePointReceiver, DropsThePatchIndexAndWritesTheSender) {
  const auto finalised = finalize_point_receiver(R, 0x1FFF);
  ASSERT_TRUE(finalised.has_value());
  EXPECT_EQ(*finalised, (Row{0x41800003, delay_xpic(112, 0, 0x1FFF), 0x64008640, 0x61800000, 0x40A00007,
                             0x43A00000, 0, 0, 0}));

  const Topology topology = Topology::q420();
  const auto plan = topology.point_to_point(274, 1286, 64);
  ASSERT_TRUE(plan.has_value());
  ASSERT_EQ(plan->receiver, (Row{1, 0x41800003, 0x641C0000, 0x61980000, delay_xpic(11, 0, 1600), 0x40A00038,
                                 0x43A00000, 0, 0}));
  const auto runnable = finalize_point_receiver(plan->receiver, 9);
  ASSERT_TRUE(runnable.has_value());
  EXPECT_EQ(*runnable, (Row{0x41800003, delay_xpic(112, 0, 9), 0x61980000, delay_xpic(11, 0, 1600),
                            0x40A00038, 0x43A00000, 0, 0, 0}));
  // The finalised row opens with the entry word, so it can be offset and patched.
  Row row = *runnable;
  // Before finalising, the same offset would fail with the entry error, because the patch index
  // stands first.
  ASSERT_TRUE(offset_plan(row, 10).has_value());
  ASSERT_TRUE(patch_receiver_address(row, 0x50010).has_value());
  EXPECT_EQ(cycles(row), cycles(*runnable) + 10);
}

// Indices 0 to 7 name words carried over from the input; 8 is the zero filled in at the end and is
// refused. The physical number must fit in 13 bits, so 0x1FFF passes and 0x2000 does not. Both
// limits report the same error.
TEST(FinalizePointReceiver, PatchIndexAndSourceLimits) {
  Row last = R;
  last[0] = 7;  // the last word of the finalised row: the zero appended after the input's last word
  const auto at_last = finalize_point_receiver(last, 0x1234);
  ASSERT_TRUE(at_last.has_value());
  EXPECT_EQ((*at_last)[7], 0x1234u);
  EXPECT_EQ((*at_last)[8], 0u);

  const struct {
    std::uint32_t patch_index;
    std::uint16_t source_physical;
  } rejected[] = {{8, 0}, {9, 0}, {0xFFFFFFFF, 0}, {1, 0x2000}, {1, 0xFFFF}};
  for (const auto& c : rejected) {
    Row row = R;
    row[0] = c.patch_index;
    EXPECT_EQ(finalize_point_receiver(row, c.source_physical), std::unexpected(PATCH_INDEX))
        << c.patch_index << ", " << c.source_physical;
  }
}

}  // namespace
}  // namespace norax_exchange
