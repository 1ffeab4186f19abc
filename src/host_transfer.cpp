// The two host transfer planners and the chunk debug rendering.
#include "norax_exchange/host_transfer.hpp"

#include <ostream>

namespace norax_exchange {

std::ostream& operator<<(std::ostream& out, const HostTransferChunk& chunk) {
  return out << "HostTransferChunk { tile_address: " << chunk.tile_address
             << ", host_offset: " << chunk.host_offset << ", bytes: " << chunk.bytes
             << ", header: " << chunk.header << " }";
}

namespace {

// Entry checks shared by both directions: a non-zero whole-word size and a
// host offset on a word boundary; the tile address alignment differs.
bool accepts_transfer(std::uint32_t tile_address, std::uint32_t tile_alignment, std::uint32_t host_offset,
                      std::uint32_t bytes) {
  return bytes != 0 && bytes % 4 == 0 && tile_address % tile_alignment == 0 && host_offset % 4 == 0;
}

}  // namespace

Result<std::vector<HostTransferChunk>> plan_host_to_tile(std::uint16_t physical_tile,
                                                         std::uint32_t tile_address,
                                                         std::uint32_t host_offset, std::uint32_t bytes) {
  if (!accepts_transfer(tile_address, detail::EXCHANGE_SLOT_BYTES, host_offset, bytes)) {
    return std::unexpected(ExchangeError::HostPacket());
  }
  return plan_host_transfer(tile_address, host_offset, bytes, HOST_TO_TILE_MAX_BYTES,
                            [physical_tile](std::uint32_t tile, std::uint32_t host, std::uint32_t count) {
                              return host_to_tile_packet(physical_tile, tile, host, count);
                            });
}

Result<std::vector<HostTransferChunk>> plan_tile_to_host(std::uint16_t physical_tile,
                                                         std::uint32_t tile_address,
                                                         std::uint32_t host_offset, std::uint32_t bytes) {
  if (!accepts_transfer(tile_address, 4, host_offset, bytes))
    return std::unexpected(ExchangeError::HostPacket());
  return plan_host_transfer(tile_address, host_offset, bytes, TILE_TO_HOST_MAX_BYTES,
                            [physical_tile](std::uint32_t, std::uint32_t host, std::uint32_t count) {
                              return tile_to_host_packet(physical_tile, host, count);
                            });
}

}  // namespace norax_exchange
