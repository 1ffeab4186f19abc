// Checks of the host transfer programs: the host-to-tile and command-read
// programs, the tile-to-host target program (its packet words, its sends and
// their addresses, and the words it never holds), and every host operation of
// one target tile, physical tile 260 (logical tile 100 of q420), against
// reference words.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "check.hpp"
#include "norax_exchange/encoding.hpp"
#include "norax_exchange/host_packet.hpp"
#include "norax_exchange/host_program.hpp"
#include "norax_exchange/host_transfer.hpp"
#include "norax_exchange/host_wrap.hpp"
#include "norax_exchange/timing.hpp"
#include "reference_vectors.hpp"
#include "support.hpp"

namespace tests {

// Assembles host transfer programs from fixed arguments and compares the resulting words with
// separately built headers, literals or the reference arrays. Each check unwraps an assembler's
// result with expect_ok, treats packet_words as a flat list of two-word entries and picks send
// words out of the instructions. Send addresses tie the two lists together: the first entry lies
// at the packet address passed in, a second one 8 bytes later. The last check also hands assembled
// instructions to the wrappers and tests the words put around them. No check leaves state for
// another, so their order does not matter.
NORAX_CHECK(host_to_tile_target_preserves_packet_and_request_addresses) {
  using namespace norax_exchange;
  using norax_runner::at;
  const TileToHostProgram plan =
      norax_runner::expect_ok(assemble_host_to_tile_target_program(2, 0x50120, 0x40, 0x40, 0x50160));
  const HostPacketHeader header = norax_runner::expect_ok(host_to_tile_packet(2, 0x50120, 0x40, 0x40));
  norax_runner::assert_eq(plan.packet_words, as_list(host_packet_words(header)));
  const std::vector<std::uint32_t> sends = send_words(plan.instructions);
  norax_runner::assert_eq(sends.size(), std::size_t{1});
  norax_runner::assert_eq(send_address(at(sends, 0)), std::uint32_t{0x50160});
  // Counting from the back finds the end-of-transfer word, which stands just before the final
  // return, however many words the program has.
  norax_runner::assert_eq(
      at(plan.instructions, norax_runner::checked_sub(plan.instructions.size(), std::size_t{2})),
      std::uint32_t{0x41800000});
  // A wrapper receives these instructions bare, so neither sync word may occur among them.
  NORAX_ASSERT(!contains(plan.instructions, SYNC_HOST_INSTRUCTION));
  NORAX_ASSERT(!contains(plan.instructions, SYNC_ALL_INSTRUCTION));
}

// The chunk list planned here from the same arguments supplies the expected counts, so the check
// holds no packet size of its own.
NORAX_CHECK(groups_multi_packet_host_to_tile_as_one_stream_copy) {
  using namespace norax_exchange;
  using norax_runner::at;
  using norax_runner::checked_sub;
  const std::vector<HostTransferChunk> chunks =
      norax_runner::expect_ok(plan_host_to_tile(63, 0x50000, 0x40, 0x1000));
  const TileToHostProgram plan =
      norax_runner::expect_ok(assemble_host_to_tile_target_program(63, 0x50000, 0x40, 0x1000, 0x54000));
  norax_runner::assert_eq(plan.packet_words.size(), norax_runner::checked_mul(chunks.size(), std::size_t{2}));
  const std::span<const std::uint32_t> earlier_headers =
      std::span(plan.packet_words).first(checked_sub(plan.packet_words.size(), std::size_t{2}));
  // The stream-end mark is in word0, so word1 is ignored. A mark before the last header would end
  // the stream in the middle of the copy.
  NORAX_ASSERT(every_pair(earlier_headers, [](std::uint32_t word0, std::uint32_t) {
    return (word0 & HOST_TO_TILE_STREAM_END_BITS) == 0;
  }));
  // Comparing with the whole mask requires all of its bits to be set; a test for nonzero would
  // accept a partly set mark.
  norax_runner::assert_eq(at(plan.packet_words, checked_sub(plan.packet_words.size(), std::size_t{2})) &
                              HOST_TO_TILE_STREAM_END_BITS,
                          HOST_TO_TILE_STREAM_END_BITS);
  // N chunks need N - 1 sends of this class; the remaining header goes out with a plain send, like
  // the only header in the check above.
  norax_runner::assert_eq(words_of_class(plan.instructions, SEND_OFF_OPCODE).size(),
                          checked_sub(chunks.size(), std::size_t{1}));
}

// The program requests one word from host offset 0x1000 into tile address 0x50180 and later sends
// from that same address. The check follows both addresses through the words.
NORAX_CHECK(host_command_read_encoder_preserves_packet_and_addresses) {
  using namespace norax_exchange;
  using norax_runner::at;
  const TileToHostProgram plan =
      norax_runner::expect_ok(assemble_host_command_read_program(0x50160, 0x50180, 0x1000));
  norax_runner::assert_eq(plan.packet_words, as_list(reference::COMMAND_READ_PACKET_WORDS));
  // Positions 5 and 6 depend on the words ahead of them, so an instruction added there moves both.
  // The bitmap fills the two words at 0x50160, which puts the request header at 0x50160 + 8 =
  // 0x50168.
  norax_runner::assert_eq(send_address(at(plan.instructions, 5)), std::uint32_t{0x50160});
  norax_runner::assert_eq(send_address(at(plan.instructions, 6)), std::uint32_t{0x50168});
  const std::uint32_t command_send =
      at(plan.instructions, norax_runner::checked_sub(plan.instructions.size(), std::size_t{2}));
  norax_runner::assert_eq(send_address(command_send), std::uint32_t{0x50180});
}

// 64 bytes fit one payload packet, so the packet words are its header and the closing zero-byte
// read, and the sends must run header, payload, close.
NORAX_CHECK(tile_to_host_target_preserves_packet_and_payload_addresses) {
  using namespace norax_exchange;
  using norax_runner::at;
  using norax_runner::checked_add;
  const TileToHostProgram plan =
      norax_runner::expect_ok(assemble_tile_to_host_target_program(2, 0x50120, 0x40, 64, 0x50160, 0x501A0));
  const std::array<std::uint32_t, 2> first_header = {at(plan.packet_words, 0), at(plan.packet_words, 1)};
  norax_runner::assert_eq(first_header,
                          host_packet_words(norax_runner::expect_ok(tile_to_host_packet(2, 0x40, 64))));
  norax_runner::assert_eq(plan.packet_words.size(), std::size_t{4});
  const std::vector<std::uint32_t> sends = send_words(plan.instructions);
  norax_runner::assert_eq(sends.size(), std::size_t{3});
  // The payload is sent straight from 0x50120, not from the packet area. The two headers lie there
  // back to back, at 0x50160 and 0x50160 + 8 = 0x50168.
  norax_runner::assert_eq(send_address(at(sends, 0)), std::uint32_t{0x50160});
  norax_runner::assert_eq(send_address(at(sends, 1)), std::uint32_t{0x50120});
  norax_runner::assert_eq(send_address(at(sends, 2)), std::uint32_t{0x50168});
  // The advance counts words, not bytes: 64 / 4 = 16.
  norax_runner::assert_eq(instruction_advance(at(sends, 1)), std::uint32_t{16});
  norax_runner::assert_eq(at(plan.instructions, 0), setzi_m(8, 1));
  // position_of returns the first equal word, which is enough because these sends differ in
  // address. Payload send, one delay(1) and close send must be adjacent, as at positions 3, 4 and
  // 5 of the reference program for tile 260.
  const std::size_t payload = norax_runner::expect_some(position_of(plan.instructions, at(sends, 1)));
  const std::size_t close = norax_runner::expect_some(position_of(plan.instructions, at(sends, 2)));
  norax_runner::assert_eq(close, checked_add(payload, std::size_t{2}));
  norax_runner::assert_eq(at(plan.instructions, checked_add(payload, std::size_t{1})), delay(1));
}

// Looks at what the bare program leaves out: its four packet words are two headers, with no pair
// for an xreq bitmap, and the sync words are left to a wrapper.
NORAX_CHECK(tile_to_host_target_has_no_controller_xreq_or_sync_wrapper) {
  using namespace norax_exchange;
  using norax_runner::at;
  const TileToHostProgram target =
      norax_runner::expect_ok(assemble_tile_to_host_target_program(2, 0x50120, 0x40, 64, 0x50160, 0x501A0));
  norax_runner::assert_eq(target.packet_words.size(), std::size_t{4});
  const std::array<std::uint32_t, 2> first_header = {at(target.packet_words, 0), at(target.packet_words, 1)};
  norax_runner::assert_eq(first_header,
                          host_packet_words(norax_runner::expect_ok(tile_to_host_packet(2, 0x40, 64))));
  NORAX_ASSERT(!contains(target.instructions, SYNC_HOST_INSTRUCTION));
  NORAX_ASSERT(!contains(target.instructions, SYNC_ALL_INSTRUCTION));
  norax_runner::assert_eq(
      at(target.instructions, norax_runner::checked_sub(target.instructions.size(), std::size_t{2})),
      HOST_TRANSFER_END_INSTRUCTION);
}

NORAX_CHECK(groups_multi_packet_tile_to_host_payloads) {
  using namespace norax_exchange;
  using norax_runner::at;
  using norax_runner::checked_add;
  using norax_runner::checked_mul;
  const std::vector<HostTransferChunk> chunks =
      norax_runner::expect_ok(plan_tile_to_host(2, 0x52000, 0x40, 2048));
  // Eight full chunks for 2048 bytes means 2048 / 8 = 256 bytes in each.
  norax_runner::assert_eq(chunks.size(), std::size_t{8});
  NORAX_ASSERT(std::ranges::all_of(
      chunks, [](const HostTransferChunk& chunk) { return chunk.bytes == TILE_TO_HOST_MAX_BYTES; }));
  const TileToHostProgram target =
      norax_runner::expect_ok(assemble_tile_to_host_target_program(2, 0x52000, 0x40, 2048, 0x50160, 0x501A0));
  // 8 * 2 + 2 = 18 words: one closing read serves the whole transfer, not one per chunk.
  norax_runner::assert_eq(target.packet_words.size(),
                          checked_add(checked_mul(chunks.size(), std::size_t{2}), std::size_t{2}));
  // The value stays 1 for eight packets, unlike in the host-to-tile reference program, which loads
  // its word count here (16 for 0x40 bytes).
  norax_runner::assert_eq(at(target.instructions, 0), setzi_m(8, 1));
  const std::vector<std::uint32_t> sends = send_words(target.instructions);
  // Headers and payloads alternate, so the payloads stand at odd positions 1 to 15 and advance by
  // 256 / 4 = 64 words. The closing send at position 16 is skipped by the stride and makes 8 * 2 +
  // 1 = 17 sends.
  NORAX_ASSERT(every_second_after_first(sends, [](std::uint32_t payload_send) {
    return instruction_advance(payload_send) == TILE_TO_HOST_MAX_BYTES / 4;
  }));
  norax_runner::assert_eq(sends.size(),
                          checked_add(checked_mul(chunks.size(), std::size_t{2}), std::size_t{1}));
}

// Follows one tile through its operations: the hierarchy gives its xreq tile, the assemblers give
// bare programs, and the wrappers take those instructions. Programs are compared as whole lists,
// so a missing or extra word fails too.
NORAX_CHECK(target_operations_match_logical_tile_100_oracle) {
  using namespace norax_exchange;
  using norax_runner::assert_eq;
  using norax_runner::expect_ok;
  using Words = std::vector<std::uint32_t>;

  const HostHierarchy hierarchy = expect_ok(host_hierarchy(260));
  assert_eq(hierarchy.xreq_physical_tile, std::uint16_t{4});

  const TileToHostProgram xreq = expect_ok(assemble_host_xreq_program(260, 0x50120));
  assert_eq(xreq.instructions, as_list(reference::TILE_260_XREQ.instructions));
  assert_eq(xreq.packet_words, as_list(reference::TILE_260_XREQ.packet_words));

  const HostHierarchy first_group = expect_ok(host_hierarchy(31));
  assert_eq(first_group.xreq_physical_tile, std::uint16_t{29});

  // Each pair of bitmap words has one bit set: index 1 for tile 31, 2 for 81, 32 for 768 (bit 0 of
  // the second word) and 32 + 21 = 53 for 1471. The index is not simply tile / 32, which would
  // give 0 for tile 31 and 24 for 768.
  const std::array<std::pair<std::uint16_t, std::array<std::uint32_t, 2>>, 4> bitmaps = {{
      {31, {0x00000002, 0x00000000}},
      {81, {0x00000004, 0x00000000}},
      {768, {0x00000000, 0x00000001}},
      {1471, {0x00000000, 0x00200000}},
  }};
  for (const auto& [tile, packet_words] : bitmaps) {
    const TileToHostProgram program = expect_ok(assemble_host_xreq_program(tile, 0x50120));
    assert_eq(program.packet_words, as_list(packet_words));
  }

  // The wrapper takes the xreq tile 4, not the target 260. As setzi_m(8, 1) is 0x19800001, the
  // first word loads 0x604, which is 0x600 + 4.
  const Words wrapped_xreq =
      expect_ok(wrap_host_xreq_operation(hierarchy.xreq_physical_tile, xreq.instructions));
  assert_eq(slice(wrapped_xreq, 0, 3), Words{0x19800604, 0x438080A0, 0x4180000F});

  const TileToHostProgram d2h =
      expect_ok(assemble_tile_to_host_target_program(260, 0x50120, 0x40, 0x40, 0x50160, 0x50180));
  assert_eq(d2h.instructions, as_list(reference::TILE_260_TILE_TO_HOST.instructions));
  assert_eq(d2h.packet_words, as_list(reference::TILE_260_TILE_TO_HOST.packet_words));

  const TileToHostProgram h2d =
      expect_ok(assemble_host_to_tile_target_program(260, 0x50120, 0x40, 0x40, 0x50170));
  assert_eq(h2d.instructions, as_list(reference::TILE_260_HOST_TO_TILE.instructions));
  assert_eq(h2d.packet_words, as_list(reference::TILE_260_HOST_TO_TILE.packet_words));

  // Here the target tile itself is passed, yet the opening loads the same 0x604. The third word
  // tells the wrappers apart: 0x41800007 here, 0x4180000F for the xreq.
  const Words wrapped = expect_ok(wrap_host_target_operation(260, d2h.instructions));
  assert_eq(slice(wrapped, 0, 3), Words{0x19800604, 0x438080A0, 0x41800007});
  assert_eq(slice(wrapped, norax_runner::checked_sub(wrapped.size(), std::size_t{4}), 4),
            Words{0x41800007, 0x19800640, 0x438080A0, 0x43A00000});

  // Placing the header at 0x50168 leaves the 8 bytes from 0x50160 free for the bitmap, whose
  // address goes to the combined wrapper separately.
  const TileToHostProgram local =
      expect_ok(assemble_host_to_tile_target_program(0, 0x50120, 0x40, 0x40, 0x50168));
  const Words wrapped_local = expect_ok(wrap_combined_host_operation(0, local.instructions, 0x50160));
  assert_eq(slice(wrapped_local, 0, 3), Words{0x19800600, 0x438080A0, 0x4180000F});

  // Wrapping the same instructions for tile 9 isolates the tile's effect on the first word: 0x600
  // becomes 0x600 + 9.
  const Words wrapped_tile_nine = expect_ok(wrap_combined_host_operation(9, local.instructions, 0x50160));
  assert_eq(norax_runner::at(wrapped_tile_nine, 0), std::uint32_t{0x19800609});

  // Word 5 must send from the address given to the wrapper, not from the header's 0x50168.
  assert_eq(send_address(norax_runner::at(wrapped_local, 5)), std::uint32_t{0x50160});
}

/// This file's registry entries, one per check, in the order the checks stand above.
inline constexpr std::array HOST_PROGRAM_CHECKS{
    host_to_tile_target_preserves_packet_and_request_addresses_entry,
    groups_multi_packet_host_to_tile_as_one_stream_copy_entry,
    host_command_read_encoder_preserves_packet_and_addresses_entry,
    tile_to_host_target_preserves_packet_and_payload_addresses_entry,
    tile_to_host_target_has_no_controller_xreq_or_sync_wrapper_entry,
    groups_multi_packet_tile_to_host_payloads_entry,
    target_operations_match_logical_tile_100_oracle_entry,
};

}  // namespace tests
