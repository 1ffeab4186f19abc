// Host packet headers: the two header words of every packet a tile exchanges
// with the host, the size classes, and the tile ids, xreq tile and mux of host traffic.
#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>

#include "norax_exchange/encoding.hpp"
#include "norax_exchange/error.hpp"

namespace norax_exchange {

/// Bits 26 and 27 of a host-to-tile header's word0: set on the last header of
/// a stream, cleared on the headers before it.
inline constexpr std::uint32_t HOST_TO_TILE_STREAM_END_BITS = 0x0C000000;

/// The two header words of one host packet, in the order they are sent.
struct HostPacketHeader {
  std::uint32_t word0;
  std::uint32_t word1;

  friend constexpr bool operator==(const HostPacketHeader&, const HostPacketHeader&) = default;
};

/// Debug rendering: `HostPacketHeader { word0: 2684354560, word1: 17 }`.
std::ostream& operator<<(std::ostream& out, const HostPacketHeader& header);

/// Size class of a data packet: the unit in which word1 counts offset and length.
enum class HostPacketSize : std::uint8_t { Short = 0, Long = 1 };

/// Debug rendering: `Short` or `Long`.
std::ostream& operator<<(std::ostream& out, HostPacketSize size);

/// The two tiles of a host operation: the tile that sends the exchange request
/// for the target, and the target itself.
struct HostHierarchy {
  std::uint16_t xreq_physical_tile;
  std::uint16_t target_physical_tile;
};

namespace detail {

inline constexpr std::uint16_t HOST_TILE_MAX = 0xFFF;         // largest physical id in host traffic
inline constexpr std::uint32_t HOST_ROUTE_TILE_LIMIT = 2048;  // the route field holds ids below this
inline constexpr std::uint16_t XREQ_TILE_MASK = 0x3D;         // bits 0, 2-5 of the id name the xreq tile
inline constexpr std::uint32_t HOST_MUX_BASE = 0x600;

inline constexpr std::uint32_t EXCHANGE_WINDOW_END = 0x54000;  // first tile address past the window
inline constexpr std::uint32_t EXCHANGE_SLOT_BYTES = 32;       // the window is addressed in 32-byte slots

// Size classes: Short 4-60 bytes in units of 4, Long 64-1024 bytes in units of 64.
inline constexpr std::uint32_t SHORT_UNIT_BYTES = 4;
inline constexpr std::uint32_t SHORT_MAX_BYTES = 60;
inline constexpr std::uint32_t LONG_UNIT_BYTES = 64;
inline constexpr std::uint32_t LONG_MAX_BYTES = 1024;
inline constexpr unsigned SHORT_UNIT_SHIFT = 2;
inline constexpr unsigned LONG_UNIT_SHIFT = 6;

// word0: Inst{31} = 1, Inst{30} = host-to-tile / read, Inst{29} = Long, Inst{28} = 0,
//   Inst{27-26} = stream end (host-to-tile and read only), Inst{25-16} = tile{10-1},
//   Inst{15} = tile{0}, Inst{14-10} = 0, Inst{9} = host-to-tile / read, Inst{8-0} = exchange address.
// The opcodes below hold the fixed bits; the route and the address are the fields.
namespace header_word0 {
inline constexpr BitField ROUTE_TILE_HIGH{16, 10};  // id{10-1}
inline constexpr BitField ROUTE_TILE_LOW{15, 1};    // id{0}
inline constexpr BitField EXCHANGE_ADDRESS{0, 9};   // the 32-byte slot in the exchange window
}  // namespace header_word0
inline constexpr std::uint32_t HOST_TO_TILE_SHORT_OPCODE = 0xC0000200 | HOST_TO_TILE_STREAM_END_BITS;
inline constexpr std::uint32_t HOST_TO_TILE_LONG_OPCODE = 0xE0000200 | HOST_TO_TILE_STREAM_END_BITS;
inline constexpr std::uint32_t ZERO_BYTE_READ_OPCODE = HOST_TO_TILE_SHORT_OPCODE;
inline constexpr std::uint32_t TILE_TO_HOST_SHORT_OPCODE = 0x80000000;
inline constexpr std::uint32_t TILE_TO_HOST_LONG_OPCODE = 0xA0000000;
static_assert(disjoint_fields(HOST_TO_TILE_LONG_OPCODE,
                              {header_word0::ROUTE_TILE_HIGH, header_word0::ROUTE_TILE_LOW,
                               header_word0::EXCHANGE_ADDRESS}));
static_assert(((EXCHANGE_WINDOW_END - EXCHANGE_WINDOW_BASE) / EXCHANGE_SLOT_BYTES - 1) ==
              header_word0::EXCHANGE_ADDRESS.max());

// word1: Inst{31} = tile{0}, Inst{30-4} = host offset in units, Inst{3-0} = length in units
// (1024 bytes as 0). The offset and the length together form one 31-bit field.
namespace header_word1 {
inline constexpr BitField ROUTE_TILE{31, 1};
inline constexpr BitField HOST_OFFSET{4, 27};
inline constexpr BitField LENGTH{0, 4};
inline constexpr BitField OFFSET_AND_LENGTH{0, 31};
static_assert(disjoint_fields(0, {ROUTE_TILE, HOST_OFFSET, LENGTH}) &&
              OFFSET_AND_LENGTH.mask() == (HOST_OFFSET.mask() | LENGTH.mask()));
}  // namespace header_word1

constexpr bool fits_size_class(std::uint32_t host_offset, std::uint32_t bytes, HostPacketSize size) noexcept {
  if (size == HostPacketSize::Short) {
    return bytes >= SHORT_UNIT_BYTES && bytes <= SHORT_MAX_BYTES && bytes % SHORT_UNIT_BYTES == 0 &&
           host_offset % SHORT_UNIT_BYTES == 0;
  }
  return bytes >= LONG_UNIT_BYTES && bytes <= LONG_MAX_BYTES && bytes % LONG_UNIT_BYTES == 0 &&
         host_offset % LONG_UNIT_BYTES == 0;
}

// The exchange address of a tile address that must start a packet in the
// window: at or above the base, on a slot boundary, below the window's end.
[[nodiscard]] constexpr Result<std::uint32_t> exchange_address(std::uint32_t tile_address) noexcept {
  if (tile_address < EXCHANGE_WINDOW_BASE || tile_address % EXCHANGE_SLOT_BYTES != 0) {
    return std::unexpected(ExchangeError::HostPacket());
  }
  const std::uint32_t address = (tile_address - EXCHANGE_WINDOW_BASE) / EXCHANGE_SLOT_BYTES;
  if (tile_address >= EXCHANGE_WINDOW_END) return std::unexpected(ExchangeError::HostPacket());
  return address;
}

}  // namespace detail

/// Accepts the physical ids of host traffic, 0 to 4095.
[[nodiscard]] constexpr Status validate_host_tile(std::uint16_t physical_tile) noexcept {
  if (physical_tile > detail::HOST_TILE_MAX) return std::unexpected(ExchangeError::HostPacket());
  return {};
}

/// The xreq tile of a target (the target with bit 1 and bits 6 and up cleared), and the target.
[[nodiscard]] constexpr Result<HostHierarchy> host_hierarchy(std::uint16_t target_physical_tile) noexcept {
  if (auto valid = validate_host_tile(target_physical_tile); !valid) return std::unexpected(valid.error());
  return HostHierarchy{static_cast<std::uint16_t>(target_physical_tile & detail::XREQ_TILE_MASK),
                       target_physical_tile};
}

/// The host mux value of a tile: 0x600 plus the id of its xreq tile.
[[nodiscard]] constexpr Result<std::uint32_t> host_mux_for_tile(std::uint16_t physical_tile) noexcept {
  if (auto valid = validate_host_tile(physical_tile); !valid) return std::unexpected(valid.error());
  return detail::HOST_MUX_BASE + (physical_tile & detail::XREQ_TILE_MASK);
}

/// The size class of a data packet: `Short` is tried first, then `Long`; a
/// payload that fits neither has no class.
[[nodiscard]] constexpr Result<HostPacketSize> host_packet_size(std::uint32_t host_offset,
                                                                std::uint32_t bytes) noexcept {
  if (detail::fits_size_class(host_offset, bytes, HostPacketSize::Short)) return HostPacketSize::Short;
  if (detail::fits_size_class(host_offset, bytes, HostPacketSize::Long)) return HostPacketSize::Long;
  return std::unexpected(ExchangeError::HostPacket());
}

/// The 31-bit offset-and-length field of word1: host offset in units of the
/// class above a 4-bit length (a 1024-byte `Long` packet has length 0). Fails
/// when the payload does not fit `size`, or when a `Short` offset is 2^29 or more.
[[nodiscard]] constexpr Result<std::uint32_t> host_address_length(std::uint32_t host_offset,
                                                                  std::uint32_t bytes,
                                                                  HostPacketSize size) noexcept {
  // Bytes or an offset outside the class would spill the length into the
  // offset field or drop offset bits, so they are refused here as well.
  if (!detail::fits_size_class(host_offset, bytes, size)) return std::unexpected(ExchangeError::HostPacket());
  const unsigned shift = size == HostPacketSize::Short ? detail::SHORT_UNIT_SHIFT : detail::LONG_UNIT_SHIFT;
  const std::uint32_t units = bytes >> shift;
  const std::uint32_t length = (size == HostPacketSize::Long && bytes == detail::LONG_MAX_BYTES) ? 0 : units;
  const std::uint64_t value =
      (std::uint64_t{host_offset >> shift} << detail::header_word1::LENGTH.width) + length;
  if (value > detail::header_word1::OFFSET_AND_LENGTH.max())
    return std::unexpected(ExchangeError::HostPacket());
  return static_cast<std::uint32_t>(value);
}

/// The route bits of word0: id bits 1 and up from bit 16, id bit 0 at bit 15.
/// For an id below 2048 this is the id shifted left by 15.
[[nodiscard]] constexpr std::uint32_t host_route_word0(std::uint16_t physical_tile) noexcept {
  // Unmasked, so ids from 2048 on spill into the stream-end bits; the header
  // builders refuse them for that reason.
  const std::uint32_t tile = physical_tile;
  return detail::header_word0::ROUTE_TILE_HIGH.place(tile >> 1) |
         detail::header_word0::ROUTE_TILE_LOW.make(tile);
}

/// The route bit of word1: id bit 0 at bit 31.
[[nodiscard]] constexpr std::uint32_t host_route_word1(std::uint16_t physical_tile) noexcept {
  return detail::header_word1::ROUTE_TILE.make(physical_tile);
}

namespace detail {

// The header builders take ids whose route field fits word0: an id from 2048
// on would fall onto the stream-end bits.
[[nodiscard]] constexpr Status validate_host_route_tile(std::uint16_t physical_tile) noexcept {
  if (auto valid = validate_host_tile(physical_tile); !valid) return valid;
  if (physical_tile >= HOST_ROUTE_TILE_LIMIT) return std::unexpected(ExchangeError::HostPacket());
  return {};
}

}  // namespace detail

/// Header of a host-to-tile packet: host data landing at `tile_address` in the
/// exchange window. Only the packet's first byte is placed against the window.
[[nodiscard]] constexpr Result<HostPacketHeader> host_to_tile_packet(std::uint16_t physical_tile,
                                                                     std::uint32_t tile_address,
                                                                     std::uint32_t host_offset,
                                                                     std::uint32_t bytes) noexcept {
  if (auto valid = detail::validate_host_route_tile(physical_tile); !valid)
    return std::unexpected(valid.error());
  const auto address = detail::exchange_address(tile_address);
  if (!address) return std::unexpected(address.error());
  const auto size = host_packet_size(host_offset, bytes);
  if (!size) return std::unexpected(size.error());
  const auto field = host_address_length(host_offset, bytes, *size);
  if (!field) return std::unexpected(field.error());
  const std::uint32_t opcode =
      *size == HostPacketSize::Long ? detail::HOST_TO_TILE_LONG_OPCODE : detail::HOST_TO_TILE_SHORT_OPCODE;
  return HostPacketHeader{
      opcode | host_route_word0(physical_tile) | detail::header_word0::EXCHANGE_ADDRESS.place(*address),
      host_route_word1(physical_tile) | detail::header_word1::OFFSET_AND_LENGTH.place(*field)};
}

/// Header of a tile-to-host packet: tile data going to `host_offset` in host memory.
[[nodiscard]] constexpr Result<HostPacketHeader> tile_to_host_packet(std::uint16_t physical_tile,
                                                                     std::uint32_t host_offset,
                                                                     std::uint32_t bytes) noexcept {
  if (auto valid = detail::validate_host_route_tile(physical_tile); !valid)
    return std::unexpected(valid.error());
  const auto size = host_packet_size(host_offset, bytes);
  if (!size) return std::unexpected(size.error());
  const auto field = host_address_length(host_offset, bytes, *size);
  if (!field) return std::unexpected(field.error());
  const std::uint32_t opcode =
      *size == HostPacketSize::Long ? detail::TILE_TO_HOST_LONG_OPCODE : detail::TILE_TO_HOST_SHORT_OPCODE;
  return HostPacketHeader{
      opcode | host_route_word0(physical_tile),
      host_route_word1(physical_tile) | detail::header_word1::OFFSET_AND_LENGTH.place(*field)};
}

/// Header of the zero-byte read packet that closes a tile-to-host transfer; it
/// names a slot of the exchange window and carries no offset and no length.
[[nodiscard]] constexpr Result<HostPacketHeader> zero_byte_read_packet(
    std::uint16_t physical_tile, std::uint32_t dummy_tile_address) noexcept {
  if (auto valid = detail::validate_host_route_tile(physical_tile); !valid)
    return std::unexpected(valid.error());
  const auto address = detail::exchange_address(dummy_tile_address);
  if (!address) return std::unexpected(address.error());
  return HostPacketHeader{detail::ZERO_BYTE_READ_OPCODE | host_route_word0(physical_tile) |
                              detail::header_word0::EXCHANGE_ADDRESS.place(*address),
                          host_route_word1(physical_tile)};
}

}  // namespace norax_exchange
