// Host transfer programs: the tile programs that drive transfers between host
// and tiles (xreq, command read, both target programs) and the packet words they send.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "norax_exchange/error.hpp"
#include "norax_exchange/host_packet.hpp"
#include "norax_exchange/host_transfer.hpp"
#include "norax_exchange/host_wrap.hpp"  // IWYU pragma: export

namespace norax_exchange {

/// A bare host program: the tile's instruction words (ending with
/// `ROW_RETURN_INSTRUCTION`) and the words it sends from its packet address,
/// which the caller places in tile memory there.
struct TileToHostProgram {
  std::vector<std::uint32_t> instructions;
  std::vector<std::uint32_t> packet_words;
};

/// The program of the xreq tile of `target_physical_tile`: one send of the
/// two-word tile bitmap at `packet_address` (a multiple of 8). The bitmap covers
/// physical ids below 1792; a larger id fails with `HostPacket`.
[[nodiscard]] Result<TileToHostProgram> assemble_host_xreq_program(std::uint16_t target_physical_tile,
                                                                   std::uint32_t packet_address);

/// The command-read program around physical tile 0: sends tile 0's xreq bitmap
/// and a host-to-tile request for one word from `host_offset` to
/// `destination_address`, completes, then sends one word from the destination.
[[nodiscard]] Result<TileToHostProgram> assemble_host_command_read_program(std::uint32_t packet_address,
                                                                           std::uint32_t destination_address,
                                                                           std::uint32_t host_offset);

/// The target program of a host-to-tile transfer: one stream of packets whose
/// headers lie at `packet_address` + 8i; only the last keeps its stream-end bits.
[[nodiscard]] Result<TileToHostProgram> assemble_host_to_tile_target_program(std::uint16_t physical_tile,
                                                                             std::uint32_t tile_address,
                                                                             std::uint32_t host_offset,
                                                                             std::uint32_t bytes,
                                                                             std::uint32_t packet_address);

/// The target program of a tile-to-host transfer: header and payload send per
/// packet, then the zero-byte read packet naming `command_address`, whose header
/// follows the chunk headers.
[[nodiscard]] Result<TileToHostProgram> assemble_tile_to_host_target_program(
    std::uint16_t physical_tile, std::uint32_t tile_address, std::uint32_t host_offset, std::uint32_t bytes,
    std::uint32_t packet_address, std::uint32_t command_address);

/// The instruction words of a tile-to-host target program for `chunks`, whose
/// headers lie at `packet_address` + 8i and the close header at `close_address`.
/// Every chunk must be whole words (4 bytes or more) at a word-aligned tile
/// address, and both addresses multiples of 8.
[[nodiscard]] Result<std::vector<std::uint32_t>> tile_to_host_target_instructions(
    std::span<const HostTransferChunk> chunks, std::uint32_t packet_address, std::uint32_t close_address);

}  // namespace norax_exchange
