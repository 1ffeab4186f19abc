/*
 * Checks the two-word headers used for transfers between host and tiles, and the helpers they are
 * built from. A payload is first classed as Short or Long, which sets the unit for its offset and
 * length; the route words then add the tile id, and host-to-tile headers and zero-byte reads also
 * carry a tile address. Refused input gives the same host packet error throughout. Tables compare
 * whole results, so a wrong error fails just as a wrong word does.
 */
#include "norax_exchange/host_packet.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "../checks/reference_vectors.hpp"
#include "host_test_support.hpp"

namespace norax_exchange {
namespace {

using Header = Result<HostPacketHeader>;

// Gives a plain header, which the tables below convert to a successful result.
constexpr HostPacketHeader header(std::uint32_t word0, std::uint32_t word1) {
  return {word0, word1};
}

constexpr const tests::reference::HostPacketHeaders& REFERENCE_HEADERS =
    tests::reference::HOST_PACKET_HEADERS;

// The builders are usable in constant expressions.
static_assert(tile_to_host_packet(0, 64, 64) == Header{REFERENCE_HEADERS.tile_to_host});
static_assert(host_to_tile_packet(0, 0x50120, 64, 64) == Header{REFERENCE_HEADERS.host_to_tile});
static_assert(zero_byte_read_packet(2, 0x50180) == Header{REFERENCE_HEADERS.zero_byte_read});
// 4096 is the first id this check refuses. The header builders stop earlier, at 2048.
static_assert(!validate_host_tile(4096));

// In word 0 the tile id starts at bit 15, bit 29 marks a Long packet, and the low nine bits of a
// host-to-tile header or zero-byte read count 32-byte steps from 0x50000. Tile address 0x54000 -
// 32 gives 0x3FE0 / 32 = 511, the last step. Only the start address is held to that window, so a
// payload may run past its end.
TEST(HostPacketHeaders, ReferenceTable) {
  // Word 1 holds the host offset above a four-bit length, both in units of 4 bytes for Short and
  // 64 for Long. Offset 4 with 4 bytes gives 1 << 4 | 1 = 0x11. Offset 0x400 with 1024 bytes gives
  // 16 << 4 = 0x100, because a length of 16 units does not fit in four bits and is stored as 0.
  const struct {
    const char* call;
    Header computed;
    Header expected;
  } cases[] = {
      {"tile_to_host 0, 64, 64", tile_to_host_packet(0, 64, 64), REFERENCE_HEADERS.tile_to_host},
      {"host_to_tile 0, 0x50120, 64, 64", host_to_tile_packet(0, 0x50120, 64, 64),
       REFERENCE_HEADERS.host_to_tile},
      {"zero_byte_read 2, 0x50180", zero_byte_read_packet(2, 0x50180), REFERENCE_HEADERS.zero_byte_read},
      {"tile_to_host 1409, 64, 64", tile_to_host_packet(1409, 64, 64),
       REFERENCE_HEADERS.tile_to_host_odd_tile},
      {"tile_to_host 0, 4, 4", tile_to_host_packet(0, 4, 4), header(0x80000000, 0x11)},
      {"tile_to_host 0, 0x400, 1024 (length 0)", tile_to_host_packet(0, 0x400, 1024),
       header(0xA0000000, 0x100)},
      {"tile_to_host 0, 2, 4", tile_to_host_packet(0, 2, 4), host_packet_error()},
      {"tile_to_host 0, 0, 0", tile_to_host_packet(0, 0, 0), host_packet_error()},
      {"tile_to_host 0, 0, 1028", tile_to_host_packet(0, 0, 1028), host_packet_error()},
      {"tile_to_host 0, 4, 64", tile_to_host_packet(0, 4, 64), host_packet_error()},
      {"tile_to_host 0, 0, 96", tile_to_host_packet(0, 0, 96), host_packet_error()},
      {"tile_to_host 4096, 0, 4", tile_to_host_packet(0x1000, 0, 4), host_packet_error()},
      {"host_to_tile 0, 0x50124, 0x40, 64", host_to_tile_packet(0, 0x50124, 0x40, 64), host_packet_error()},
      {"host_to_tile 0, 0x54000, 0x40, 64", host_to_tile_packet(0, 0x54000, 0x40, 64), host_packet_error()},
      {"host_to_tile 0, 0x54000 - 32, 0, 4", host_to_tile_packet(0, 0x54000 - 32, 0, 4),
       header(0xCC000200 | 511, 0x1)},
      {"host_to_tile 0, 0x54000 - 32, 0, 64 (runs past the window)",
       host_to_tile_packet(0, 0x54000 - 32, 0, 64), header(0xEC000200 | 511, 0x1)},
      {"zero_byte_read 1, 0x50000", zero_byte_read_packet(1, 0x50000),
       header(0xCC000200 | 0x8000, 0x80000000)},
      {"tile_to_host 0, 2^29 - 4, 4", tile_to_host_packet(0, (1u << 29) - 4, 4),
       header(0x80000000, 0x7FFFFFF1)},
      {"tile_to_host 0, 2^29, 4", tile_to_host_packet(0, 1u << 29, 4), host_packet_error()},
      {"tile_to_host 0, 0xFFFFFFC0, 64", tile_to_host_packet(0, 0xFFFFFFC0, 64),
       header(0xA0000000, 0x3FFFFFF1)},
      // Length fields at the ends of both classes.
      {"tile_to_host 0, 0, 60", tile_to_host_packet(0, 0, 60), header(0x80000000, 15)},
      {"tile_to_host 0, 0, 64", tile_to_host_packet(0, 0, 64), header(0xA0000000, 1)},
      {"tile_to_host 0, 0, 960", tile_to_host_packet(0, 0, 960), header(0xA0000000, 15)},
      {"host_to_tile 0, 0x50000, 0, 1024", host_to_tile_packet(0, 0x50000, 0, 1024), header(0xEC000200, 0)},
      // Tile address below the window, and the reads' own window checks.
      {"host_to_tile 0, 0x4FFE0, 0, 4", host_to_tile_packet(0, 0x4FFE0, 0, 4), host_packet_error()},
      {"zero_byte_read 0, 0x50010", zero_byte_read_packet(0, 0x50010), host_packet_error()},
      {"zero_byte_read 0, 0x54000", zero_byte_read_packet(0, 0x54000), host_packet_error()},
      {"zero_byte_read 0, 0", zero_byte_read_packet(0, 0), host_packet_error()},
      // Tile 4096 fails in every builder.
      {"host_to_tile 4096, 0x50000, 0, 4", host_to_tile_packet(4096, 0x50000, 0, 4), host_packet_error()},
      {"zero_byte_read 4096, 0x50000", zero_byte_read_packet(4096, 0x50000), host_packet_error()},
      // The route field holds ids below 2048: the largest fits, larger ids are refused.
      {"tile_to_host 2047, 0, 4", tile_to_host_packet(2047, 0, 4),
       header(0x80000000 | 2047u << 15, 0x80000001)},
      {"host_to_tile 2047, 0x50000, 0, 4", host_to_tile_packet(2047, 0x50000, 0, 4),
       header(0xCC000200 | 2047u << 15, 0x80000001)},
      {"tile_to_host 2048, 0, 4", tile_to_host_packet(2048, 0, 4), host_packet_error()},
      {"host_to_tile 2048, 0x50000, 0, 4", host_to_tile_packet(2048, 0x50000, 0, 4), host_packet_error()},
      {"zero_byte_read 2048, 0x50000", zero_byte_read_packet(2048, 0x50000), host_packet_error()},
      {"tile_to_host 4095, 0, 4", tile_to_host_packet(4095, 0, 4), host_packet_error()},
      {"host_to_tile 4095, 0x50000, 0, 4", host_to_tile_packet(4095, 0x50000, 0, 4), host_packet_error()},
      {"zero_byte_read 4095, 0x50000", zero_byte_read_packet(4095, 0x50000), host_packet_error()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.computed, c.expected) << c.call;
}

TEST(HostPacketHeaders, DataHeadersOfEveryRouteTileKeepTheIdApart) {
  // Every id below 2048 lands in its own route bits, never on the stream-end
  // bits, and the id's bit 0 stands in both words.
  for (std::uint32_t tile = 0; tile < 2048; ++tile) {
    const auto id = static_cast<std::uint16_t>(tile);
    const auto h2t = host_to_tile_packet(id, 0x50000, 0, 4);
    ASSERT_TRUE(h2t) << tile;
    EXPECT_EQ(h2t->word0, 0xCC000200 | tile << 15) << tile;
    // Offset 0 adds nothing and 4 bytes count as one unit, so besides the id's low bit only a 1
    // remains.
    EXPECT_EQ(h2t->word1, (tile & 1) << 31 | 1) << tile;
    const auto t2h = tile_to_host_packet(id, 0, 4);
    ASSERT_TRUE(t2h) << tile;
    // Tile-to-host headers must leave these bits clear for all route ids, as they have a meaning
    // of their own in host-to-tile streams.
    EXPECT_EQ(t2h->word0 & HOST_TO_TILE_STREAM_END_BITS, 0u) << tile;
    EXPECT_EQ(t2h->word0, 0x80000000 | tile << 15) << tile;
  }
}

TEST(HostPacketHeaders, RouteWords) {
  for (std::uint32_t tile = 0; tile < 2048; ++tile) {
    EXPECT_EQ(host_route_word0(static_cast<std::uint16_t>(tile)), tile << 15);
    EXPECT_EQ(host_route_word1(static_cast<std::uint16_t>(tile)), (tile & 1) << 31);
  }
  // Beyond 2047 the bits are placed as they are; nothing is masked.
  EXPECT_EQ(host_route_word0(4095), 0x07FF8000u);
  EXPECT_EQ(host_route_word0(0xFFFF), 0x7FFF8000u);
  // Only bit 0 of the id reaches word 1, so even the largest 16-bit id sets nothing but bit 31.
  EXPECT_EQ(host_route_word1(0xFFFF), 0x80000000u);
}

TEST(HostPacketTiles, ValidateHierarchyAndMux) {
  // The mux value is 0x600 plus the id masked with 0x3D, which drops bit 1 and the bits from 6 up.
  // Tile 116 is 0x74; masked it is 0x34, or 52, and 1536 + 52 = 1588. Ids 2048 and 4095 are
  // accepted here although no header can be built for them.
  const struct {
    std::uint16_t tile;
    std::uint16_t xreq;
    std::uint32_t mux;
  } cases[] = {
      {116, 116 & 0x3D, 1588}, {582, 582 & 0x3D, 1540}, {1173, 1173 & 0x3D, 1557}, {260, 4, 0x604},
      {31, 29, 0x61D},         {0, 0, 0x600},           {2048, 0, 0x600},          {4095, 61, 0x63D},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(validate_host_tile(c.tile)) << c.tile;
    // The hierarchy pairs the masked id, as the tile that makes the request, with the unchanged id
    // as the target.
    const auto hierarchy = host_hierarchy(c.tile);
    ASSERT_TRUE(hierarchy) << c.tile;
    EXPECT_EQ(hierarchy->xreq_physical_tile, c.xreq) << c.tile;
    EXPECT_EQ(hierarchy->target_physical_tile, c.tile) << c.tile;
    EXPECT_EQ(host_mux_for_tile(c.tile), Result<std::uint32_t>{c.mux}) << c.tile;
  }
  // The first id out of range and the largest 16-bit value must be refused by all three functions.
  for (const std::uint16_t tile : {std::uint16_t{4096}, std::uint16_t{0xFFFF}}) {
    EXPECT_EQ(validate_host_tile(tile), Status{host_packet_error()}) << tile;
    EXPECT_FALSE(host_hierarchy(tile)) << tile;
    EXPECT_EQ(host_mux_for_tile(tile), Result<std::uint32_t>{host_packet_error()}) << tile;
  }
}

TEST(HostPacketSizes, ClassOfEveryPayload) {
  using Size = Result<HostPacketSize>;
  // Short covers 4 to 60 bytes in steps of 4 at an offset divisible by 4; Long covers 64 to 1024
  // bytes in steps of 64 at an offset divisible by 64. The byte count alone picks the class: 64
  // bytes at offset 4 is refused, not sent as Short. A payload that ends exactly at 2^32, as at
  // offset 0xFFFFFFC0, is accepted.
  const struct {
    std::uint32_t host_offset;
    std::uint32_t bytes;
    Size expected;
  } cases[] = {
      {0, 4, HostPacketSize::Short},
      {4, 60, HostPacketSize::Short},
      {0, 64, HostPacketSize::Long},
      {64, 1024, HostPacketSize::Long},
      {0xFFFFFFC0, 64, HostPacketSize::Long},
      {0, 0, host_packet_error()},
      {0, 2, host_packet_error()},
      {2, 4, host_packet_error()},
      {0, 62, host_packet_error()},
      {4, 64, host_packet_error()},
      {32, 64, host_packet_error()},
      {0, 96, host_packet_error()},
      {0, 1028, host_packet_error()},
      {0, 1088, host_packet_error()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host_packet_size(c.host_offset, c.bytes), c.expected) << c.host_offset << ", " << c.bytes;
}

TEST(HostPacketSizes, AddressLengthField) {
  using Field = Result<std::uint32_t>;
  // For Short, offset 0x1000 is 0x400 words, so with 4 bytes the field is 0x400 << 4 | 1 = 0x4001.
  // A Short offset of 2^29 would reach bit 31, where the headers keep the tile's low bit, so it is
  // refused. Long offsets count in 64 bytes and stay below that bit even at 0xFFFFFFC0.
  const struct {
    std::uint32_t host_offset;
    std::uint32_t bytes;
    HostPacketSize size;
    Field expected;
  } cases[] = {
      {0x40, 0x40, HostPacketSize::Long, 0x11},
      {0, 1024, HostPacketSize::Long, 0},
      {0x1000, 4, HostPacketSize::Short, 0x4001},
      {(1u << 29) - 4, 60, HostPacketSize::Short, 0x7FFFFFFF},
      {1u << 29, 4, HostPacketSize::Short, host_packet_error()},
      {0xFFFFFFFC, 4, HostPacketSize::Short, host_packet_error()},
      {0xFFFFFFC0, 1024, HostPacketSize::Long, 0x3FFFFFF0},
      // A payload outside the class it is given would spill into the offset
      // field or lose offset bits: refused.
      {0, 64, HostPacketSize::Short, host_packet_error()},
      {0, 32, HostPacketSize::Long, host_packet_error()},
      {0, 2048, HostPacketSize::Long, host_packet_error()},
      {32, 64, HostPacketSize::Long, host_packet_error()},
      {2, 4, HostPacketSize::Short, host_packet_error()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_address_length(c.host_offset, c.bytes, c.size), c.expected)
        << c.host_offset << ", " << c.bytes << ", " << c.size;
  }
}

TEST(HostPacketHeaders, EqualityAndDebugRendering) {
  EXPECT_EQ(header(0xA0000000, 0x11), header(0xA0000000, 0x11));
  // Changing one word at a time shows that both take part in the comparison.
  EXPECT_NE(header(0xA0000000, 0x11), header(0xA0000000, 0x12));
  EXPECT_NE(header(0xA0000000, 0x11), header(0xA0000001, 0x11));
  std::ostringstream out;
  out << header(0xA0000000, 0x11);
  // The words print in decimal: 0xA0000000 is 2684354560.
  EXPECT_EQ(out.str(), "HostPacketHeader { word0: 2684354560, word1: 17 }");
  std::ostringstream sizes;
  sizes << HostPacketSize::Short << ' ' << HostPacketSize::Long;
  EXPECT_EQ(sizes.str(), "Short Long");
}

}  // namespace
}  // namespace norax_exchange
