/*
 * Checks how a host transfer is cut into chunks, both through the two direction planners and
 * through the general loop that takes a header builder from its caller. Fixed and random transfers
 * go through `plan`, which picks the planner from the direction. Successful plans then go to
 * `expect_plan_invariants`, which replays the addresses and rebuilds each header. The random
 * sweeps work out from addresses and length alone whether a transfer can be planned, and compare
 * that with the result. The loop tests pass in counting, recording or failing builders to pin the
 * calls made and the outcome on overflow, zero bytes and unusable chunk limits.
 */
#include "norax_exchange/host_transfer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host_test_support.hpp"

namespace norax_exchange {
namespace {

enum class Direction { HostToTile, TileToHost };

struct Transfer {
  Direction direction;
  std::uint16_t tile;
  // The destination for host-to-tile, which must lie on a 32-byte boundary, and the source for
  // tile-to-host, where a word boundary is enough.
  std::uint32_t tile_address;
  std::uint32_t host_offset;
  // Must be a nonzero multiple of 4; both planners refuse 0 and 6.
  std::uint32_t bytes;
};

std::string describe(const Transfer& t) {
  std::ostringstream out;
  // The tile goes out before std::hex and so prints in decimal; the manipulator then stays in
  // force for the three values after it.
  out << (t.direction == Direction::HostToTile ? "plan_host_to_tile(" : "plan_tile_to_host(") << t.tile
      << ", 0x" << std::hex << t.tile_address << ", 0x" << t.host_offset << ", 0x" << t.bytes << ")";
  return out.str();
}

Result<std::vector<HostTransferChunk>> plan(const Transfer& t) {
  return t.direction == Direction::HostToTile
             ? plan_host_to_tile(t.tile, t.tile_address, t.host_offset, t.bytes)
             : plan_tile_to_host(t.tile, t.tile_address, t.host_offset, t.bytes);
}

// Rebuilds a chunk's header with the public builder for the direction. The tile-to-host builder
// takes no tile address, so that header depends on the tile, host offset and size alone.
Result<HostPacketHeader> expected_header(const Transfer& t, const HostTransferChunk& chunk) {
  return t.direction == Direction::HostToTile
             ? host_to_tile_packet(t.tile, chunk.tile_address, chunk.host_offset, chunk.bytes)
             : tile_to_host_packet(t.tile, chunk.host_offset, chunk.bytes);
}

// The properties every returned plan has, whatever the transfer.
void expect_plan_invariants(const Transfer& t, const std::vector<HostTransferChunk>& chunks) {
  SCOPED_TRACE(describe(t));
  ASSERT_FALSE(chunks.empty());
  const std::uint32_t max_bytes = t.direction == Direction::HostToTile ? 1024 : TILE_TO_HOST_MAX_BYTES;
  // The running addresses are 64 bits wide, so a plan that ran past 2^32 would show up as a
  // mismatch instead of wrapping round to a matching value.
  std::uint64_t tile = t.tile_address;
  std::uint64_t host = t.host_offset;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const HostTransferChunk& c = chunks[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(c.tile_address, tile);
    EXPECT_EQ(c.host_offset, host);
    // A short chunk may start at any word, while a long one also needs its host offset on a
    // 64-byte boundary. No multiple of 4 lies between 60 and 64, so the two kinds leave no gap.
    const bool is_short = c.bytes >= 4 && c.bytes <= 60 && c.bytes % 4 == 0;
    const bool is_long =
        c.bytes >= 64 && c.bytes <= max_bytes && c.bytes % 64 == 0 && c.host_offset % 64 == 0;
    EXPECT_TRUE(is_short || is_long) << c.bytes;
    // The first and last byte must share a host page. Subtracting 1 lets a chunk end exactly at
    // the page end: offset 0xFF0 with 16 bytes has its last byte at 0xFFF, still in page 0.
    EXPECT_EQ(c.host_offset / HOST_PAGE_BYTES,
              (std::uint64_t{c.host_offset} + c.bytes - 1) / HOST_PAGE_BYTES);
    // Wrapping the stored header in a Result lets it be compared with the builder's answer
    // directly, so a builder that refuses the chunk counts as a mismatch and is never
    // dereferenced.
    EXPECT_EQ(Result<HostPacketHeader>{c.header}, expected_header(t, c));
    tile += c.bytes;
    host += c.bytes;
  }
  // With the address checks in the loop, these totals show that the chunks cover the transfer
  // without gap, overlap or remainder.
  EXPECT_EQ(tile - t.tile_address, t.bytes);
  EXPECT_EQ(host - t.host_offset, t.bytes);
  // The list is allocated once, at its final size.
  EXPECT_EQ(chunks.capacity(), chunks.size());
}

// Chunks given as their sizes; addresses follow from the transfer's start.
std::vector<std::uint32_t> sizes_of(const std::vector<HostTransferChunk>& chunks) {
  std::vector<std::uint32_t> sizes;
  for (const auto& c : chunks)
    sizes.push_back(c.bytes);
  return sizes;
}

// Builds `times` equal sizes followed by `tail`: repeat(32, 5, {40}) is five 32s and a 40, 200
// bytes in all.
std::vector<std::uint32_t> repeat(std::uint32_t bytes, std::size_t times,
                                  std::vector<std::uint32_t> tail = {}) {
  std::vector<std::uint32_t> sizes(times, bytes);
  sizes.insert(sizes.end(), tail.begin(), tail.end());
  return sizes;
}

constexpr auto H2T = Direction::HostToTile;
constexpr auto T2H = Direction::TileToHost;

// Sizes follow from the space left in the host page and the 64-byte boundaries. For offset 0x40
// and 0x1000 bytes at a limit of 256, the first page has 4032 bytes left: 15 chunks of 256, then
// 192, and the last 64 go to the next page. From offset 4, steps of 32 never reach a 64-byte
// boundary, so 2200 bytes become 67 chunks of 32 and one of 56.
TEST(HostTransferPlanner, ReferenceTransfers) {
  const struct {
    Transfer transfer;
    std::vector<std::uint32_t> sizes;  // empty: the plan fails with HostPacket
  } cases[] = {
      {{T2H, 2, 0x60004, 4, 2200}, repeat(32, 67, {56})},
      {{T2H, 0, 0x60000, 0x40, 0x1000}, repeat(256, 15, {192, 64})},
      {{H2T, 1409, 0x50000, 4, 100}, {32, 32, 36}},
      {{H2T, 0, 0x50004, 0, 4}, {}},
      {{H2T, 0, 0x50000, 0, 0}, {}},
      {{T2H, 0, 0x60000, 0, 0}, {}},
      {{H2T, 0, 0x50000, 0, 6}, {}},
      {{T2H, 0, 0x60000, 0, 6}, {}},
      {{H2T, 63, 0x50000, 0x40, 0x1000}, {1024, 1024, 1024, 960, 64}},
      {{T2H, 2, 0x52000, 0x40, 0x800}, repeat(256, 8)},
      {{H2T, 0, 0x50000, 0x20, 200}, {32, 128, 40}},
      {{T2H, 0, 0x50000, 0x20, 200}, {32, 128, 40}},
      {{H2T, 0, 0x50000, 0x10, 200}, repeat(32, 5, {40})},
      {{T2H, 0, 0x50000, 0x10, 200}, repeat(32, 5, {40})},
      {{H2T, 0, 0x50000, 0xFE0, 0x100}, {32, 192, 32}},
      {{H2T, 0, 0x50000, 0xFF0, 0x40}, {}},
      {{T2H, 0, 0x50000, 0xFF0, 0x40}, {16, 48}},
      {{H2T, 0, 0x50000, 0xFF0, 0x10}, {16}},  // ends exactly at the page end
      {{T2H, 0, 0x60000, 4, 2 * HOST_PAGE_BYTES - 192},
       repeat(32, 126,
              {60, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 64, 4})},
      {{H2T, 0, 0x54000 - 0x400, 0, 0x400}, {1024}},
      {{H2T, 0, 0x54000 - 0x400, 0, 0x800}, {}},
      {{T2H, 0, 0xFFFFFF00, 0, 0x100}, {}},
      {{T2H, 0, 0xFFFFFF00 - 0x100, 0, 0x100}, {256}},
      {{T2H, 0, 0, 0xFFFFFF00, 0x100}, {}},
      {{T2H, 0, 0, 0xFFFFFF00 - 0x100, 0x100}, {256}},
      {{H2T, 4096, 0x50000, 0x40, 0x40}, {}},
      {{T2H, 4096, 0x60000, 0x40, 0x40}, {}},
      {{H2T, 2048, 0x50000, 0x40, 0x40}, {}},
      {{T2H, 2048, 0x60000, 0x40, 0x40}, {}},
      // Entry alignment: tile-to-host needs word-aligned tile addresses only.
      {{T2H, 0, 0x60002, 0, 4}, {}},
      {{T2H, 0, 0x60004, 2, 4}, {}},
      {{H2T, 0, 0x50000, 2, 4}, {}},
      {{T2H, 0, 0x60004, 0, 4}, {4}},
      {{T2H, 0, 0, 32, 60}, {60}},  // an odd multiple of 32 with a short rest: one chunk
  };
  for (const auto& c : cases) {
    const auto result = plan(c.transfer);
    // An empty list can stand for failure because these planners refuse a transfer of zero bytes,
    // so no successful plan is empty.
    if (c.sizes.empty()) {
      EXPECT_EQ(result, Result<std::vector<HostTransferChunk>>{host_packet_error()}) << describe(c.transfer);
      continue;
    }
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a result that holds a value.
    ASSERT_TRUE(result) << describe(c.transfer) << ": " << result.error();
    EXPECT_EQ(sizes_of(*result), c.sizes) << describe(c.transfer);
    expect_plan_invariants(c.transfer, *result);
  }
}

TEST(HostTransferPlanner, ReferenceChunkAddresses) {
  const auto h2t = plan_host_to_tile(1409, 0x50000, 4, 100);
  ASSERT_TRUE(h2t);
  const std::vector<HostTransferChunk> expected = {
      {0x50000, 4, 32, *host_to_tile_packet(1409, 0x50000, 4, 32)},
      {0x50020, 0x24, 32, *host_to_tile_packet(1409, 0x50020, 0x24, 32)},
      {0x50040, 0x44, 36, *host_to_tile_packet(1409, 0x50040, 0x44, 36)},
  };
  EXPECT_EQ(*h2t, expected);

  // The first 32 bytes finish the page at 0x1000, and 192 more lead to 0x10C0. Tile addresses
  // advance by the same amounts, to 0x50020 and then 0x500E0.
  const auto page_end = plan_host_to_tile(0, 0x50000, 0xFE0, 0x100);
  ASSERT_TRUE(page_end);
  ASSERT_EQ(page_end->size(), 3u);
  EXPECT_EQ((*page_end)[1].tile_address, 0x50020u);
  EXPECT_EQ((*page_end)[1].host_offset, 0x1000u);
  EXPECT_EQ((*page_end)[2].tile_address, 0x500E0u);
  EXPECT_EQ((*page_end)[2].host_offset, 0x10C0u);
}

TEST(HostTransferPlanner, ChunkDebugRendering) {
  std::ostringstream out;
  out << HostTransferChunk{0x50000, 4, 32, {0xA0000000, 0x11}};
  // The rendering is decimal throughout, so 0x50000 reads 327680 and 0x11 reads 17.
  EXPECT_EQ(out.str(),
            "HostTransferChunk { tile_address: 327680, host_offset: 4, bytes: 32, header: HostPacketHeader { "
            "word0: 2684354560, word1: 17 } }");
}

// A random host side of a transfer. `Short` chunks only take host offsets
// below 2^29, so half the transfers stay below it at any word alignment, and
// the other half lie anywhere in host memory in whole 64-byte units, which the
// planner cuts into `Long` chunks alone.
struct HostSide {
  std::uint32_t host_offset;
  std::uint32_t bytes;
};

// Even rounds give word-sized lengths below 2^29, odd rounds whole 64-byte units anywhere in the
// 32-bit range. `near_top` affects odd rounds only. An odd round may return an offset whose end
// passes 2^32, so callers must work out that case in 64 bits.
HostSide random_host_side(std::mt19937& random, std::size_t round, std::uint32_t max_bytes, bool near_top) {
  const auto pick = [&](std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
  };
  if (round % 2 == 0) {
    const std::uint32_t bytes = 4 * pick(1, max_bytes / 4);
    // Halving the round before taking the remainder steps through all four alignments: rounds 0,
    // 2, 4 and 6 use 4, 32, 64 and 4096.
    const std::uint32_t alignment = std::array<std::uint32_t, 4>{4, 32, 64, 4096}[round / 2 % 4];
    // The highest start still ends at or below 2^29, which keeps the start of every chunk under
    // the limit for short ones. With 100 bytes and 4096 alignment the last choice is 0x1FFFF000.
    const std::uint32_t high = (1u << 29) - bytes;
    return {alignment * pick(0, high / alignment), bytes};
  }
  const std::uint32_t bytes = 64 * pick(1, max_bytes / 64);
  const std::uint32_t alignment = round / 2 % 2 == 0 ? 64 : 4096;
  const std::uint32_t low = near_top ? 0xFFFF0000 : 0;
  // The start is drawn in units of the alignment, so the product stays within 32 bits; with 64 it
  // is at most 0xFFFFFFC0. Both alignments divide 0xFFFF0000, so the lower bound is exact.
  return {alignment * pick(low / alignment, 0xFFFFFFFF / alignment), bytes};
}

// A host-to-tile transfer that stays inside the window fails only when its
// host offset is off a 32-byte boundary and it runs on past its first page.
TEST(HostTransferPlanner, RandomHostToTileTransfers) {
  // The fixed seed makes a failing round repeatable with the same standard library.
  std::mt19937 random(0x5eed0001);
  int planned = 0;
  for (std::size_t round = 0; round < 4000; ++round) {
    const auto [host_offset, bytes] = random_host_side(random, round, 0x3000, false);
    // Counts the 32-byte steps that keep the whole transfer below 0x54000. At the maximum of
    // 0x3000 bytes there are 128, so the highest start is 0x51000 and the transfer ends exactly at
    // 0x54000.
    const std::uint32_t slots = (0x4000 - bytes) / 32;
    const std::uint32_t tile_address =
        0x50000 + 32 * std::uniform_int_distribution<std::uint32_t>(0, slots)(random);
    // Stops at 2047 because tile 2048 is refused, which would upset the outcome predicted below.
    const auto tile =
        static_cast<std::uint16_t>(std::uniform_int_distribution<std::uint32_t>(0, 2047)(random));
    const Transfer t{H2T, tile, tile_address, host_offset, bytes};
    const bool crosses_first_page = host_offset % HOST_PAGE_BYTES + std::uint64_t{bytes} > HOST_PAGE_BYTES;
    // From an offset off a 32-byte boundary, the chunk that fills the first page leaves the next
    // tile address off 32 bytes: at 0xFF0 it moves 16 bytes, to 0x50010. An end of exactly 2^32
    // fails too, as the advance after the last chunk no longer fits.
    const bool plannable =
        (host_offset % 32 == 0 || !crosses_first_page) && std::uint64_t{host_offset} + bytes <= 0xFFFFFFFF;
    const auto result = plan(t);
    ASSERT_EQ(result.has_value(), plannable) << describe(t);
    if (!result) {
      EXPECT_EQ(result.error(), ExchangeError::HostPacket());
      continue;
    }
    ++planned;
    expect_plan_invariants(t, *result);
    // A fatal assertion inside the helper returns from the helper only, so the sweep has to stop
    // here itself after the first bad plan.
    if (::testing::Test::HasFailure()) return;
  }
  // Both outcomes occur in the sweep.
  EXPECT_GT(planned, 2000);
  // Together the bounds demand more than 2000 planned transfers and more than 100 refused ones out
  // of 4000.
  EXPECT_LT(planned, 3900);
}

// A tile-to-host transfer fails only when an address advance passes 32 bits.
TEST(HostTransferPlanner, RandomTileToHostTransfers) {
  std::mt19937 random(0x5eed0002);
  int planned = 0;
  for (std::size_t round = 0; round < 4000; ++round) {
    // Every eighth transfer ends near the top of the tile or host addresses.
    const bool near_top = round % 8 < 2;
    // In each group of eight, round 0 puts only the tile address near the top, since even rounds
    // ignore the flag, and round 1 puts both there.
    const auto [host_offset, bytes] = random_host_side(random, round, 0x5000, near_top);
    // Near the top, tile addresses run from 0xFFFF7FFC to 0xFFFFFFFC. With at most 0x5000 bytes to
    // move, some of these transfers still fit and others overflow.
    const std::uint32_t tile_low = near_top ? (0xFFFFFFFC - 0x8000) / 4 : 0;
    const std::uint32_t tile_address =
        4 * std::uniform_int_distribution<std::uint32_t>(tile_low, 0x3FFFFFFF)(random);
    const auto tile =
        static_cast<std::uint16_t>(std::uniform_int_distribution<std::uint32_t>(0, 2047)(random));
    const Transfer t{T2H, tile, tile_address, host_offset, bytes};
    const bool overflows =
        std::uint64_t{tile_address} + bytes > 0xFFFFFFFF || std::uint64_t{host_offset} + bytes > 0xFFFFFFFF;
    const auto result = plan(t);
    ASSERT_EQ(result.has_value(), !overflows) << describe(t);
    if (!result) {
      EXPECT_EQ(result.error(), ExchangeError::HostPacket());
      continue;
    }
    ++planned;
    expect_plan_invariants(t, *result);
    if (::testing::Test::HasFailure()) return;
  }
  // Both outcomes occur in the sweep.
  EXPECT_GT(planned, 3000);
  EXPECT_LT(planned, 3900);
}

// The arguments of one builder call, comparable so that the whole recorded sequence can be checked
// at once.
struct Call {
  std::uint32_t tile;
  std::uint32_t host;
  std::uint32_t count;
  friend bool operator==(const Call&, const Call&) = default;
};

TEST(HostTransferLoop, CallsTheBuilderOncePerChunkInOrder) {
  std::vector<Call> calls;
  const auto result = plan_host_transfer(
      0x60000, 0x20, 200, 256,
      [&](std::uint32_t tile, std::uint32_t host, std::uint32_t count) -> Result<HostPacketHeader> {
        calls.push_back({tile, host, count});
        // The returned words are made from the arguments, so a header stored with the wrong chunk
        // would be noticed below.
        return HostPacketHeader{tile, host + count};
      });
  ASSERT_TRUE(result);
  // 32 bytes reach the 64-byte boundary at 0x40, 128 is the largest multiple of 64 in the
  // remaining 168, and 40 are left.
  const std::vector<Call> expected = {{0x60000, 0x20, 32}, {0x60020, 0x40, 128}, {0x600A0, 0xC0, 40}};
  EXPECT_EQ(calls, expected);
  ASSERT_EQ(result->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*result)[i].header,
              (HostPacketHeader{expected[i].tile, expected[i].host + expected[i].count}));
  }
}

TEST(HostTransferLoop, StopsAtTheFirstFailedHeaderAndPassesItsErrorUp) {
  int calls = 0;
  const auto result = plan_host_transfer(
      0x60000, 0, 0x1000, 256, [&](std::uint32_t, std::uint32_t, std::uint32_t) -> Result<HostPacketHeader> {
        // This error differs from the loop's own HostPacket error, so the comparison proves that
        // the builder's error comes through unchanged. The transfer has 16 chunks, and a count of
        // 3 shows that none is tried after the refusal.
        if (++calls == 3) return schedule_error("builder refused");
        return HostPacketHeader{0, 0};
      });
  EXPECT_EQ(result, Result<std::vector<HostTransferChunk>>{schedule_error("builder refused")});
  EXPECT_EQ(calls, 3);
}

TEST(HostTransferLoop, AdvanceOverflowFailsAfterTheChunksHeader) {
  // The transfer ends exactly at 2^32: its last chunk's header is built, then
  // the advance after it fails.
  for (const auto& [tile_address, host_offset] : {std::pair<std::uint32_t, std::uint32_t>{0xFFFFFE00, 0},
                                                  std::pair<std::uint32_t, std::uint32_t>{0, 0xFFFFFE00}}) {
    int calls = 0;
    const auto result =
        plan_host_transfer(tile_address, host_offset, 0x200, 256,
                           [&](std::uint32_t, std::uint32_t, std::uint32_t) -> Result<HostPacketHeader> {
                             ++calls;
                             return HostPacketHeader{0, 0};
                           });
    EXPECT_EQ(result, Result<std::vector<HostTransferChunk>>{host_packet_error()});
    // Two chunks of 256 bytes: the first advance reaches 0xFFFFFF00, which still fits, and the
    // second reaches 2^32.
    EXPECT_EQ(calls, 2);
  }
}

TEST(HostTransferLoop, EdgesOfTheLoopItself) {
  int calls = 0;
  const auto count_calls = [&](std::uint32_t, std::uint32_t, std::uint32_t) -> Result<HostPacketHeader> {
    ++calls;
    return HostPacketHeader{0, 0};
  };
  // Nothing to move: an empty plan, no header built.
  const auto empty = plan_host_transfer(0, 0, 0, 1024, count_calls);
  ASSERT_TRUE(empty);
  // Unlike the two direction planners, the loop itself treats zero bytes as a success.
  EXPECT_TRUE(empty->empty());
  // A longest chunk below 64 bytes would cut 64-byte-aligned runs into 0-byte
  // chunks forever; it is refused before any header.
  for (const std::uint32_t long_max : {0u, 32u, 63u}) {
    EXPECT_EQ(plan_host_transfer(0, 0, 0x100, long_max, count_calls),
              Result<std::vector<HostTransferChunk>>{host_packet_error()});
  }
  // The counter is shared by the empty and the refused transfers, so one check covers them all. It
  // has to come before the successful plans below, which do call the builder.
  EXPECT_EQ(calls, 0);
  // 64 is the smallest usable longest chunk; a value off a 64-byte multiple is truncated.
  const auto smallest = plan_host_transfer(0, 0, 0x100, 64, count_calls);
  ASSERT_TRUE(smallest);
  EXPECT_EQ(sizes_of(*smallest), repeat(64, 4));
  const auto truncated = plan_host_transfer(0, 0, 0x100, 100, count_calls);
  ASSERT_TRUE(truncated);
  // 100 / 64 * 64 is 64, so this limit cuts the same four chunks as 64 does.
  EXPECT_EQ(sizes_of(*truncated), repeat(64, 4));
}

}  // namespace
}  // namespace norax_exchange
