// Row post-processing: on error the row is exactly as it was; on success only
// the documented field changed (or the one delay word was inserted).
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "fuzz_support.hpp"
#include "norax_exchange/rows.hpp"
#include "norax_exchange/timing.hpp"
#include "norax_exchange/topology.hpp"

using namespace norax_exchange;

namespace {

// Turns fuzzer bytes into one row, either planned by a topology built on first use and then shared
// by later inputs, or assembled word by word. The same row then goes through the offset, sender,
// receiver, normalize and finalize checks. The checks leave their input alone, so one cannot
// disturb the next. They recompute the expected outcome from the original words with literal masks
// and limits, so a change to a word layout must be made here too.
const Topology& topology() {
  static const Topology instance = Topology::q420();
  return instance;
}

// A row to work on: a planner's row, or words from the input.
Row take_row(norax_fuzz::Bytes& in) {
  const auto kind = in.take<std::uint8_t>() % 4;
  const auto sender = static_cast<std::uint16_t>(in.take<std::uint16_t>() % Q420_TILE_COUNT);
  const auto receiver = static_cast<std::uint16_t>(in.take<std::uint16_t>() % Q420_TILE_COUNT);
  const std::uint32_t count = 1 + in.take<std::uint16_t>() % EXCHANGE_MAX_COUNT;
  // A tile paired with itself gets no plan and falls through to the raw words below, as kind 3
  // does.
  if (kind < 2 && sender != receiver) {
    const auto plan = topology().point_to_point(sender, receiver, count);
    NORAX_FUZZ_REQUIRE(plan.has_value());
    return kind == 0 ? plan->sender : plan->receiver;
  }
  if (kind == 2 && sender != receiver) {
    const std::uint16_t receivers[] = {receiver};
    const auto plan = topology().multicast(sender, receivers, count, 0);
    NORAX_FUZZ_REQUIRE(plan.has_value());
    return in.take<std::uint8_t>() % 2 == 0 ? plan->sender : plan->receivers[0];
  }
  Row row{};
  // Half the picks force the entry word, the return word or zero, which raw 32-bit input would
  // rarely hit, so the checks get past their first conditions.
  for (auto& word : row) {
    const auto pick = in.take<std::uint8_t>() % 6;
    word = pick == 0   ? ROW_ENTRY_INSTRUCTION
           : pick == 1 ? ROW_RETURN_INSTRUCTION
           : pick == 2 ? 0u
                       : in.take<std::uint32_t>();
  }
  return row;
}

std::optional<std::size_t> first_in_class(const Row& row, std::uint32_t mask, std::uint32_t value) {
  for (std::size_t i = 0; i < row.size(); ++i) {
    if ((row[i] & mask) == value) return i;
  }
  return std::nullopt;
}

// The order of the branches is part of the contract: a zero offset succeeds even on a malformed
// row, then a bad entry word is reported before a missing return word, and that before the range.
void check_offset(const Row& original, std::uint32_t cycles) {
  Row row = original;
  const Status status = offset_plan(row, cycles);
  const auto end = std::find(original.begin(), original.end(), ROW_RETURN_INSTRUCTION);
  const auto end_index = static_cast<std::size_t>(end - original.begin());
  if (cycles == 0) {
    NORAX_FUZZ_REQUIRE(status && row == original);
    return;
  }
  if (original[0] != ROW_ENTRY_INSTRUCTION) {
    NORAX_FUZZ_REQUIRE(!status && status.error() == ExchangeError::Schedule("plan offset entry"));
  } else if (end == original.end()) {
    // A return word in the last slot leaves no room for the insertion, and one delay word advances
    // at most 0x80000 cycles.
    NORAX_FUZZ_REQUIRE(!status && status.error() == ExchangeError::Schedule("plan offset return"));
  } else if (end_index == 8 || cycles > 0x80000) {
    NORAX_FUZZ_REQUIRE(!status && status.error() == ExchangeError::Schedule("plan offset range"));
  } else {
    NORAX_FUZZ_REQUIRE(status.has_value());
    NORAX_FUZZ_REQUIRE(row[0] == original[0] && row[1] == delay(cycles - 1));
    // With the return word at index 5, words 1 to 5 move to 2 to 6, old word 6 is lost, and words
    // 7 and 8 stay put.
    NORAX_FUZZ_REQUIRE(std::equal(original.begin() + 1, end + 1, row.begin() + 2));
    NORAX_FUZZ_REQUIRE(
        std::equal(end + 2, original.end(), row.begin() + static_cast<std::ptrdiff_t>(end_index) + 2));
    // Up to its return word the row now spans exactly `cycles` more; the word
    // after the return word, outside the row's program, is overwritten.
    const auto before = plan_event_cycles(std::span(original).first(end_index + 1));
    const auto after = plan_event_cycles(std::span(row).first(end_index + 2));
    // The guard skips sums that would wrap 32 bits; a row whose cycles cannot be counted is not
    // compared.
    if (before && *before <= 0xFFFFFFFFu - cycles) NORAX_FUZZ_REQUIRE(after && *after == *before + cycles);
    return;
  }
  NORAX_FUZZ_REQUIRE(row == original);
}

void check_sender_patch(const Row& original, std::uint32_t byte_address) {
  Row row = original;
  const Status status = patch_sender_address(row, byte_address);
  const auto send = first_in_class(original, LONG_OPCODE_MASK, SEND_OPCODE);
  // A row without a send word yields the same address error as a bad address.
  if (byte_address % 4 != 0 || byte_address / 4 > 0x3FFFF || !send) {
    NORAX_FUZZ_REQUIRE(!status && status.error() == ExchangeError::Address(byte_address));
    NORAX_FUZZ_REQUIRE(row == original);
    return;
  }
  NORAX_FUZZ_REQUIRE(status.has_value());
  Row expected = original;
  // The mask clears only bits 3 to 20. Address 0x50000 is word 0x14000, which lands in the row as
  // 0xA0000.
  expected[*send] = (original[*send] & 0xFFE00007) | (byte_address / 4) << 3;
  NORAX_FUZZ_REQUIRE(row == expected);
}

void check_receiver_patch(const Row& original, std::uint32_t byte_address) {
  Row row = original;
  const Status status = patch_receiver_address(row, byte_address);
  const auto stage = first_in_class(original, PIC_OPCODE_MASK, DELAY_PIC_OPCODE);
  // The window offset has 13 bits, so the last accepted address is 0x57FFC.
  if (byte_address < 0x50000 || byte_address % 4 != 0 || (byte_address - 0x50000) / 4 > 0x1FFF || !stage) {
    NORAX_FUZZ_REQUIRE(!status && status.error() == ExchangeError::Address(byte_address));
    NORAX_FUZZ_REQUIRE(row == original);
    return;
  }
  NORAX_FUZZ_REQUIRE(status.has_value());
  Row expected = original;
  // Clears bits 0 to 12, 14 and 16, then sets the last two again; 0x50010 gives 0x14004. Bits 13
  // and 15 keep their values.
  expected[*stage] = (original[*stage] & 0xFFFEA000) | 0x14000 | (byte_address - 0x50000) / 4;
  NORAX_FUZZ_REQUIRE(row == expected);
  // The advance sits in bits 19 to 25, which the patch must not touch.
  NORAX_FUZZ_REQUIRE(plan_event_cycles(row) == plan_event_cycles(original));
}

void check_normalize(const Row& original, std::size_t length) {
  Row row = original;
  const auto result = normalize_sender_instruction(std::span(row).first(length));
  const auto send = first_in_class(original, LONG_OPCODE_MASK, SEND_OPCODE);
  // The search covers the whole row, so a first send at or past the length means the prefix holds
  // none.
  if (!send || *send >= length) {
    NORAX_FUZZ_REQUIRE(!result && row == original);
    return;
  }
  NORAX_FUZZ_REQUIRE(result && result->first == *send && result->second == original[*send]);
  Row expected = original;
  expected[*send] &= 0xFFE00007;
  NORAX_FUZZ_REQUIRE(row == expected);
}

void check_finalize(const Row& original, std::uint16_t source) {
  const auto result = finalize_point_receiver(original, source);
  // Word 0 is an index into the eight words that follow it, hence the limit of 8.
  if (original[0] >= 8 || source > 0x1FFF) {
    NORAX_FUZZ_REQUIRE(!result && result.error() == ExchangeError::Schedule("point receiver patch index"));
    return;
  }
  NORAX_FUZZ_REQUIRE(result.has_value());
  Row expected{};
  std::copy(original.begin() + 1, original.end(), expected.begin());
  // The shift drops word 0 and leaves the last word zero. With index 3, original word 4 lands in
  // slot 3 and has its low 13 bits replaced by the source.
  expected[original[0]] = (expected[original[0]] & 0xFFFFE000) | source;
  NORAX_FUZZ_REQUIRE(*result == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  norax_fuzz::Bytes in(data, size);
  const Row row = take_row(in);
  // The shift spreads the offsets over all magnitudes, small ones included. Reordering the reads
  // in this function changes what a saved input means.
  const auto cycles = in.take<std::uint32_t>() >> (in.take<std::uint8_t>() % 32);
  check_offset(row, cycles);
  const auto pick = in.take<std::uint8_t>();
  // Half the picks stay within 0x50000 to 0x5FFFF, so that both receiver outcomes are reached
  // often.
  const std::uint32_t address =
      (pick & 1) != 0 ? in.take<std::uint32_t>() : 0x50000 + in.take<std::uint16_t>();
  check_sender_patch(row, address);
  check_receiver_patch(row, address);
  check_normalize(row, in.take<std::uint8_t>() % 10);
  Row receiver = row;
  // Indexes 0 to 9 straddle the limit; an entry word left in place would always be rejected.
  if ((pick & 2) != 0) receiver[0] = in.take<std::uint8_t>() % 10;
  check_finalize(receiver, static_cast<std::uint16_t>(in.take<std::uint16_t>() >> (pick >> 5)));
  return 0;
}
