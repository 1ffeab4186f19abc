// Checks of the tile-to-host target program: its packet words, its sends and
// their addresses, and the words it never holds.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "check.hpp"
#include "host_check_support.hpp"
#include "host_to_tile_checks.hpp"
#include "norax_exchange/encoding.hpp"
#include "norax_exchange/host_packet.hpp"
#include "norax_exchange/host_program.hpp"
#include "norax_exchange/host_transfer.hpp"
#include "norax_exchange/timing.hpp"

namespace tests {

// Assembles target programs for tile 2 and takes them apart again to check their layout. Each
// packet contributes two header words and a pair of sends, header first and payload second, and a
// closing send with two more packet words ends the sequence. The one-packet program gives exact
// addresses and spacing; the 2048-byte one shows that the same counts scale with the chunks from
// plan_tile_to_host. The packet words and the instructions are separate lists, tied together by
// the addresses inside the sends.
NORAX_CHECK(tile_to_host_target_preserves_packet_and_payload_addresses) {
  using namespace norax_exchange;
  using norax_runner::at;
  using norax_runner::checked_add;
  const TileToHostProgram plan =
      norax_runner::expect_ok(assemble_tile_to_host_target_program(2, 0x50120, 0x40, 64, 0x50160, 0x501A0));
  const std::array<std::uint32_t, 2> first_header = {at(plan.packet_words, 0), at(plan.packet_words, 1)};
  norax_runner::assert_eq(first_header,
                          host_packet_words(norax_runner::expect_ok(tile_to_host_packet(2, 0x40, 64))));
  // One packet gives two header words, and the closing packet adds two more.
  norax_runner::assert_eq(plan.packet_words.size(), std::size_t{4});
  const std::vector<std::uint32_t> sends = send_words(plan.instructions);
  norax_runner::assert_eq(sends.size(), std::size_t{3});
  // The sends read from three places: the header from the packet address 0x50160, the payload from
  // the tile address 0x50120, and the closing words from 0x50168, which is 8 bytes, or two header
  // words, past the first header.
  norax_runner::assert_eq(send_address(at(sends, 0)), std::uint32_t{0x50160});
  norax_runner::assert_eq(send_address(at(sends, 1)), std::uint32_t{0x50120});
  norax_runner::assert_eq(send_address(at(sends, 2)), std::uint32_t{0x50168});
  // Advances count 32-bit words, so 64 payload bytes give 64 / 4 = 16.
  norax_runner::assert_eq(instruction_advance(at(sends, 1)), std::uint32_t{16});
  norax_runner::assert_eq(at(plan.instructions, 0), setzi_m(8, 1));
  const std::size_t payload = norax_runner::expect_some(position_of(plan.instructions, at(sends, 1)));
  const std::size_t close = norax_runner::expect_some(position_of(plan.instructions, at(sends, 2)));
  // Exactly one word, the delay checked below, separates the payload send from the closing one; an
  // instruction added between them would break this spacing.
  norax_runner::assert_eq(close, checked_add(payload, std::size_t{2}));
  norax_runner::assert_eq(at(plan.instructions, checked_add(payload, std::size_t{1})), delay(1));
}

NORAX_CHECK(tile_to_host_target_has_no_controller_xreq_or_sync_wrapper) {
  using namespace norax_exchange;
  using norax_runner::at;
  const TileToHostProgram target =
      norax_runner::expect_ok(assemble_tile_to_host_target_program(2, 0x50120, 0x40, 64, 0x50160, 0x501A0));
  norax_runner::assert_eq(target.packet_words.size(), std::size_t{4});
  const std::array<std::uint32_t, 2> first_header = {at(target.packet_words, 0), at(target.packet_words, 1)};
  norax_runner::assert_eq(first_header,
                          host_packet_words(norax_runner::expect_ok(tile_to_host_packet(2, 0x40, 64))));
  // The bare target program must stay free of sync words, because synchronisation belongs to the
  // operation wrapped around it.
  NORAX_ASSERT(!contains(target.instructions, SYNC_HOST_INSTRUCTION));
  NORAX_ASSERT(!contains(target.instructions, SYNC_ALL_INSTRUCTION));
  // The transfer end word is second from last, so one more instruction follows it.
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
  // Eight equal chunks covering 2048 bytes put the per-packet maximum at 256 bytes.
  norax_runner::assert_eq(chunks.size(), std::size_t{8});
  NORAX_ASSERT(std::ranges::all_of(
      chunks, [](const HostTransferChunk& chunk) { return chunk.bytes == TILE_TO_HOST_MAX_BYTES; }));
  const TileToHostProgram target =
      norax_runner::expect_ok(assemble_tile_to_host_target_program(2, 0x52000, 0x40, 2048, 0x50160, 0x501A0));
  // With eight chunks this is 8 * 2 + 2 = 18 packet words: the closing pair appears once for the
  // whole transfer, not once per packet.
  norax_runner::assert_eq(target.packet_words.size(),
                          checked_add(checked_mul(chunks.size(), std::size_t{2}), std::size_t{2}));
  norax_runner::assert_eq(at(target.instructions, 0), setzi_m(8, 1));
  const std::vector<std::uint32_t> sends = send_words(target.instructions);
  // Payload sends take places 1, 3, 5 and so on, since each follows its header send. A full chunk
  // advances 256 / 4 = 64 words.
  NORAX_ASSERT(every_second_after_first(sends, [](std::uint32_t payload_send) {
    return instruction_advance(payload_send) == TILE_TO_HOST_MAX_BYTES / 4;
  }));
  // Two sends per chunk and one closing send make 8 * 2 + 1 = 17.
  norax_runner::assert_eq(sends.size(),
                          checked_add(checked_mul(chunks.size(), std::size_t{2}), std::size_t{1}));
}

}  // namespace tests
