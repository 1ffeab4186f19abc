// Host transfer chunk planner: cuts a transfer between tile and host memory
// into packets that fit a size class and never cross a host page.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <limits>
#include <type_traits>
#include <vector>

#include "norax_exchange/error.hpp"
#include "norax_exchange/host_packet.hpp"

namespace norax_exchange {

/// Host page size: no chunk crosses a multiple of it in host offsets.
inline constexpr std::uint32_t HOST_PAGE_BYTES = 4096;
/// Longest tile-to-host chunk: 64 words, what one send word carries.
inline constexpr std::uint32_t TILE_TO_HOST_MAX_BYTES = 256;
/// Longest host-to-tile chunk: the largest `Long` packet.
inline constexpr std::uint32_t HOST_TO_TILE_MAX_BYTES = 1024;

/// One packet of a planned transfer, with its header already built.
struct HostTransferChunk {
  std::uint32_t tile_address;  // tile byte address of the chunk's first byte
  std::uint32_t host_offset;   // host byte offset of the chunk's first byte
  std::uint32_t bytes;
  HostPacketHeader header;

  friend constexpr bool operator==(const HostTransferChunk&, const HostTransferChunk&) = default;
};

/// Debug rendering: `HostTransferChunk { tile_address: 327680, host_offset: 4, bytes: 32, header: ... }`.
std::ostream& operator<<(std::ostream& out, const HostTransferChunk& chunk);

/// A per-chunk header builder: `packet(tile, host, count)` gives the header of
/// the chunk of `count` bytes at tile address `tile` and host offset `host`.
template <class PacketBuilder>
concept HostPacketBuilder = std::invocable<PacketBuilder&, std::uint32_t, std::uint32_t, std::uint32_t> &&
    std::convertible_to<std::invoke_result_t<PacketBuilder&, std::uint32_t, std::uint32_t, std::uint32_t>,
                        Result<HostPacketHeader>>;

namespace detail {

/// The size of the next chunk at `host_offset` with `remaining` bytes to go:
/// what is left of the host page, capped by the remainder; below 64 bytes or off
/// a 64-byte boundary a `Short` chunk (the whole rest when it is at most 60
/// bytes, else 32); otherwise whole 64-byte units up to `long_max_bytes`.
constexpr std::uint32_t host_chunk_bytes(std::uint32_t host_offset, std::uint32_t remaining,
                                         std::uint32_t long_max_bytes) noexcept {
  const std::uint32_t page_bytes = HOST_PAGE_BYTES - host_offset % HOST_PAGE_BYTES;
  const std::uint32_t available = remaining < page_bytes ? remaining : page_bytes;
  if (host_offset % LONG_UNIT_BYTES != 0 || available < LONG_UNIT_BYTES) {
    return available <= SHORT_MAX_BYTES ? available : 32;
  }
  const std::uint32_t longest = available < long_max_bytes ? available : long_max_bytes;
  return longest - longest % LONG_UNIT_BYTES;
}

/// Advances an address by a chunk; false when the result passes 32 bits.
constexpr bool advance_address(std::uint32_t& address, std::uint32_t count) noexcept {
  if (count > std::numeric_limits<std::uint32_t>::max() - address) return false;
  address += count;
  return true;
}

/// The number of chunks the size rule cuts a transfer into, for a longest
/// chunk of 64 bytes or more. Only chunks that start below 2^32 are counted:
/// the chunk loop fails at the first chunk whose end passes 32 bits. Sizes the
/// chunk loop's list; worked out in closed form inside the library.
[[nodiscard]] std::size_t count_host_chunks(std::uint32_t host_offset, std::uint32_t bytes,
                                            std::uint32_t long_max_bytes) noexcept;

}  // namespace detail

/// The chunk loop: the size rule walked chunk by chunk. Cuts `bytes` starting
/// at `tile_address` and `host_offset` into chunks of at most `long_max_bytes`
/// (64 or more) and asks `packet` for each chunk's header, once per chunk in
/// transfer order. The first failing header, or an address advance past 32
/// bits, ends the plan with that error; `packet` is not called again and no
/// partial plan is returned.
template <class PacketBuilder>
requires HostPacketBuilder<PacketBuilder>
[[nodiscard]] Result<std::vector<HostTransferChunk>> plan_host_transfer(std::uint32_t tile_address,
                                                                        std::uint32_t host_offset,
                                                                        std::uint32_t bytes,
                                                                        std::uint32_t long_max_bytes,
                                                                        PacketBuilder&& packet) {
  // A longest chunk below one 64-byte unit would truncate to 0 bytes and never end.
  if (long_max_bytes < detail::LONG_UNIT_BYTES) return std::unexpected(ExchangeError::HostPacket());

  std::vector<HostTransferChunk> chunks;
  chunks.reserve(detail::count_host_chunks(host_offset, bytes, long_max_bytes));
  std::uint32_t remaining = bytes;
  while (remaining != 0) {
    const std::uint32_t count = detail::host_chunk_bytes(host_offset, remaining, long_max_bytes);
    Result<HostPacketHeader> header = std::invoke(packet, tile_address, host_offset, count);
    if (!header) return std::unexpected(header.error());
    chunks.push_back(HostTransferChunk{tile_address, host_offset, count, *header});
    if (!detail::advance_address(tile_address, count) || !detail::advance_address(host_offset, count)) {
      return std::unexpected(ExchangeError::HostPacket());
    }
    remaining -= count;
  }
  return chunks;
}

/// Plans a host-to-tile transfer into the exchange window of `physical_tile`:
/// chunks of up to 1024 bytes with `host_to_tile_packet` headers. The size must
/// be a non-zero multiple of 4, the tile address a multiple of 32 and the host
/// offset a multiple of 4. Gives the result of `plan_host_transfer` with that
/// builder; a transfer that fails is refused before anything is allocated, and
/// one that plans allocates its list once.
[[nodiscard]] Result<std::vector<HostTransferChunk>> plan_host_to_tile(std::uint16_t physical_tile,
                                                                       std::uint32_t tile_address,
                                                                       std::uint32_t host_offset,
                                                                       std::uint32_t bytes);

/// Plans a tile-to-host transfer from the memory of `physical_tile`: chunks of
/// up to `TILE_TO_HOST_MAX_BYTES` with `tile_to_host_packet` headers. The size
/// must be a non-zero multiple of 4, tile address and host offset multiples of 4.
/// Gives the result of `plan_host_transfer` with that builder; a transfer that
/// fails is refused before anything is allocated, and one that plans allocates
/// its list once.
[[nodiscard]] Result<std::vector<HostTransferChunk>> plan_tile_to_host(std::uint16_t physical_tile,
                                                                       std::uint32_t tile_address,
                                                                       std::uint32_t host_offset,
                                                                       std::uint32_t bytes);

}  // namespace norax_exchange
