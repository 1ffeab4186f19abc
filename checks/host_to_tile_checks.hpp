// Checks of the host-to-tile target program and the command-read program, and
// the support function that lays a header out as two packet words.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "check.hpp"
#include "host_check_support.hpp"
#include "norax_exchange/encoding.hpp"
#include "norax_exchange/host_packet.hpp"
#include "norax_exchange/host_program.hpp"
#include "norax_exchange/host_transfer.hpp"

namespace tests {

/// A header as the two packet words it occupies, `word0` then `word1`.
constexpr std::array<std::uint32_t, 2> host_packet_words(const norax_exchange::HostPacketHeader& header) {
  return {header.word0, header.word1};
}

// One packet covers 0x40 bytes, so one header and one send suffice. The data address 0x50120
// belongs in the header, while the send must read 0x50160, where the header is stored.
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
  // The last word is the return, so the end of the transfer is looked up one place before it.
  norax_runner::assert_eq(
      at(plan.instructions, norax_runner::checked_sub(plan.instructions.size(), std::size_t{2})),
      std::uint32_t{0x41800000});
  NORAX_ASSERT(!contains(plan.instructions, SYNC_HOST_INSTRUCTION));
  NORAX_ASSERT(!contains(plan.instructions, SYNC_ALL_INSTRUCTION));
}

// Planning the request separately as chunks gives the packet count that the assembled program must
// match, at two words per header.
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
  // An end mark in any header but the last would cut the copy short.
  NORAX_ASSERT(every_pair(earlier_headers, [](std::uint32_t word0, std::uint32_t) {
    return (word0 & HOST_TO_TILE_STREAM_END_BITS) == 0;
  }));
  // The last header's word0 is two from the end; its masked value must equal the full mask, so a
  // partial mark fails.
  norax_runner::assert_eq(at(plan.packet_words, checked_sub(plan.packet_words.size(), std::size_t{2})) &
                              HOST_TO_TILE_STREAM_END_BITS,
                          HOST_TO_TILE_STREAM_END_BITS);
  // The first header needs no send of this class, hence one fewer than there are chunks.
  norax_runner::assert_eq(words_of_class(plan.instructions, SEND_OFF_OPCODE).size(),
                          checked_sub(chunks.size(), std::size_t{1}));
}

// Traces two addresses: 0x50160, where the packet words are stored, and 0x50180, where the
// requested word arrives and is sent from.
NORAX_CHECK(host_command_read_encoder_preserves_packet_and_addresses) {
  using namespace norax_exchange;
  using norax_runner::at;
  const TileToHostProgram plan =
      norax_runner::expect_ok(assemble_host_command_read_program(0x50160, 0x50180, 0x1000));
  // The first pair is an xreq bitmap with bit 0 set; the second asks for one word from host offset
  // 0x1000.
  norax_runner::assert_eq(plan.packet_words, as_list(std::array<std::uint32_t, 4>{0x00000001, 0x00000000,
                                                                                  0xCC00020C, 0x00004001}));
  // The bitmap's two words take 8 bytes, so the request that follows is read from 0x50160 + 8 =
  // 0x50168.
  norax_runner::assert_eq(send_address(at(plan.instructions, 5)), std::uint32_t{0x50160});
  norax_runner::assert_eq(send_address(at(plan.instructions, 6)), std::uint32_t{0x50168});
  const std::uint32_t command_send =
      at(plan.instructions, norax_runner::checked_sub(plan.instructions.size(), std::size_t{2}));
  norax_runner::assert_eq(send_address(command_send), std::uint32_t{0x50180});
}

}  // namespace tests
