// Checks of the host packet headers, the host mux and the transfer chunk planner.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "check.hpp"
#include "norax_exchange/host_packet.hpp"
#include "norax_exchange/host_transfer.hpp"
#include "reference_vectors.hpp"
#include "support.hpp"

namespace tests {

// Tests the host path from single packet headers up to whole transfers. Headers are compared with
// stored reference values and then probed at their size, alignment and tile limits. The planner's
// chunk lists are judged mostly by properties, namely total bytes, adjacency, size limit and page
// containment, so a different split that keeps those rules would still pass for tile-to-host
// transfers. The host-to-tile split is fixed exactly.
NORAX_CHECK(host_packets_match_reference_vectors) {
  using namespace norax_exchange;
  const HostPacketHeader tile_to_host = norax_runner::expect_ok(tile_to_host_packet(0, 64, 64));
  norax_runner::assert_eq(tile_to_host, reference::HOST_PACKET_HEADERS.tile_to_host);
  const HostPacketHeader host_to_tile = norax_runner::expect_ok(host_to_tile_packet(0, 0x50120, 64, 64));
  norax_runner::assert_eq(host_to_tile, reference::HOST_PACKET_HEADERS.host_to_tile);
  const HostPacketHeader read = norax_runner::expect_ok(zero_byte_read_packet(2, 0x50180));
  norax_runner::assert_eq(read, reference::HOST_PACKET_HEADERS.zero_byte_read);
  const HostPacketHeader odd_tile = norax_runner::expect_ok(tile_to_host_packet(1409, 64, 64));
  norax_runner::assert_eq(odd_tile, reference::HOST_PACKET_HEADERS.tile_to_host_odd_tile);
}

NORAX_CHECK(host_packets_validate_both_size_classes) {
  using namespace norax_exchange;
  // The accepted sizes here are the two ends of the range, 4 and 1024 bytes.
  NORAX_ASSERT(tile_to_host_packet(0, 4, 4).has_value());
  NORAX_ASSERT(tile_to_host_packet(0, 0x400, 1024).has_value());
  // Refused in turn: an offset that is not a multiple of 4, a length of zero, and 1028 bytes, one
  // word over the maximum.
  NORAX_ASSERT(!tile_to_host_packet(0, 2, 4).has_value());
  NORAX_ASSERT(!tile_to_host_packet(0, 0, 0).has_value());
  NORAX_ASSERT(!tile_to_host_packet(0, 0, 1028).has_value());
  // 0x50124 is word-aligned, but that is not enough for a tile destination; 0x50120 is accepted
  // with the same offset and length in the reference check.
  NORAX_ASSERT(!host_to_tile_packet(0, 0x50124, 0x40, 64).has_value());
  NORAX_ASSERT(!host_to_tile_packet(0, 0x54000, 0x40, 64).has_value());
  // Tile 0x1000 is the first number that needs a thirteenth bit.
  NORAX_ASSERT(!tile_to_host_packet(0x1000, 0, 4).has_value());
}

NORAX_CHECK(host_mux_uses_the_physical_tile_row_endpoint) {
  using namespace norax_exchange;
  // The mux does not rise with the tile number: 116 gives 1588 while 582 gives 1540.
  constexpr std::array<std::pair<std::uint16_t, std::uint32_t>, 3> cases = {
      {{116, 1588}, {582, 1540}, {1173, 1557}}};
  for (const auto& [physical_tile, mux] : cases) {
    const std::uint32_t computed = norax_runner::expect_ok(host_mux_for_tile(physical_tile));
    norax_runner::assert_eq(computed, mux);
  }
}

NORAX_CHECK(host_transfer_planner_covers_unaligned_and_large_ranges) {
  using namespace norax_exchange;
  using norax_runner::checked_add;
  using norax_runner::checked_sub;

  const std::vector<HostTransferChunk> d2h = norax_runner::expect_ok(plan_tile_to_host(2, 0x60004, 4, 2200));
  const HostTransferChunk first = norax_runner::expect_some(first_of(d2h));
  norax_runner::assert_eq(first.host_offset, std::uint32_t{4});
  std::uint32_t d2h_bytes = 0;
  for (const HostTransferChunk& chunk : d2h)
    d2h_bytes = checked_add(d2h_bytes, chunk.bytes);
  // The sum alone would miss a gap balanced by an overlap; the neighbour test below closes that by
  // requiring each chunk to start where the previous one ended on the tile.
  norax_runner::assert_eq(d2h_bytes, std::uint32_t{2200});
  NORAX_ASSERT(std::ranges::all_of(d2h, [](const HostTransferChunk& chunk) { return chunk.bytes <= 1024; }));
  NORAX_ASSERT(all_neighbours(d2h, [](const HostTransferChunk& a, const HostTransferChunk& b) {
    return checked_add(a.tile_address, a.bytes) == b.tile_address;
  }));
  // A chunk must stay within one host page, so the pages of its first and last byte are compared.
  // The minus one matters at a boundary: with 4096-byte pages, 256 bytes at offset 3840 end at
  // 4096, which would already count as page 1, while the last byte, 4095, is in page 0.
  NORAX_ASSERT(std::ranges::all_of(d2h, [](const HostTransferChunk& chunk) {
    return chunk.host_offset / HOST_PAGE_BYTES ==
           checked_sub(checked_add(chunk.host_offset, chunk.bytes), std::uint32_t{1}) / HOST_PAGE_BYTES;
  }));

  // One page of data from offset 0x40 must cross a boundary: 4032 bytes fit in the first page and
  // 64 go to the next. The 2200-byte transfer above stays inside page 0.
  const std::vector<HostTransferChunk> paged =
      norax_runner::expect_ok(plan_tile_to_host(0, 0x60000, 0x40, 0x1000));
  std::uint32_t paged_bytes = 0;
  for (const HostTransferChunk& chunk : paged)
    paged_bytes = checked_add(paged_bytes, chunk.bytes);
  norax_runner::assert_eq(paged_bytes, std::uint32_t{0x1000});
  NORAX_ASSERT(std::ranges::all_of(paged, [](const HostTransferChunk& chunk) {
    return chunk.host_offset / HOST_PAGE_BYTES ==
           checked_sub(checked_add(chunk.host_offset, chunk.bytes), std::uint32_t{1}) / HOST_PAGE_BYTES;
  }));

  const std::vector<HostTransferChunk> h2d =
      norax_runner::expect_ok(plan_host_to_tile(1409, 0x50000, 4, 0x64));
  std::vector<std::uint32_t> h2d_bytes;
  for (const HostTransferChunk& chunk : h2d)
    h2d_bytes.push_back(chunk.bytes);
  // 100 bytes split as 32 + 32 + 36: the 4 left over after three 32-byte pieces join the last
  // chunk instead of forming their own.
  norax_runner::assert_eq(h2d_bytes, as_list(std::array<std::uint32_t, 3>{0x20, 0x20, 0x24}));
  const HostTransferChunk last = norax_runner::expect_some(last_of(h2d));
  // The last chunk starts at 0x50040, and adding its 0x24 bytes reaches 0x50064, exactly 0x64 past
  // the start.
  norax_runner::assert_eq(checked_add(last.tile_address, std::uint32_t{0x24}), std::uint32_t{0x50064});
  // The planner keeps the destination alignment rule too, and returns no plan even for a single
  // word at 0x50004.
  NORAX_ASSERT(!plan_host_to_tile(0, 0x50004, 0, 4).has_value());
}

/// This file's registry entries, one per check, in the order the checks stand above.
inline constexpr std::array HOST_PACKET_CHECKS{
    host_packets_match_reference_vectors_entry,
    host_packets_validate_both_size_classes_entry,
    host_mux_uses_the_physical_tile_row_endpoint_entry,
    host_transfer_planner_covers_unaligned_and_large_ranges_entry,
};

}  // namespace tests
