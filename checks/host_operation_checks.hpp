// Check of the host operations of one target tile, physical tile 260 (logical
// tile 100 of q420), against reference words.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "check.hpp"
#include "host_check_support.hpp"
#include "norax_exchange/host_packet.hpp"
#include "norax_exchange/host_program.hpp"
#include "norax_exchange/host_wrap.hpp"

namespace tests {

// Compares assembled host programs and their wrapped forms with fixed words. The flow starts from
// the hierarchy lookup, which names the tile that issues the request, then builds the request, the
// tile-to-host and the host-to-tile programs, and passes their instructions to the matching
// wrapper. Instructions and packet words are compared separately because a program carries both.
// Wrapped programs are tested only at chosen positions, mainly their opening words.
NORAX_CHECK(target_operations_match_logical_tile_100_oracle) {
  using namespace norax_exchange;
  using norax_runner::assert_eq;
  using norax_runner::expect_ok;
  using Words = std::vector<std::uint32_t>;

  const HostHierarchy hierarchy = expect_ok(host_hierarchy(260));
  assert_eq(hierarchy.xreq_physical_tile, std::uint16_t{4});

  const TileToHostProgram xreq = expect_ok(assemble_host_xreq_program(260, 0x50120));
  // The send word carries the packet address as a word index from bit 3: 0x50120 / 4 is 0x14048,
  // and shifted left by 3 it gives 0xA0240.
  assert_eq(xreq.instructions, Words{0x782A0243, 0x43A00000});
  assert_eq(xreq.packet_words, Words{0x00000100, 0x00000000});

  const HostHierarchy first_group = expect_ok(host_hierarchy(31));
  assert_eq(first_group.xreq_physical_tile, std::uint16_t{29});

  // The request packet is a 64-bit map in two words with one bit set per tile. Tiles 31 and 81
  // fall in the low word, 768 and 1471 in the high one, so both halves are exercised.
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

  const Words wrapped_xreq =
      expect_ok(wrap_host_xreq_operation(hierarchy.xreq_physical_tile, xreq.instructions));
  assert_eq(slice(wrapped_xreq, 0, 3), Words{0x19800604, 0x438080A0, 0x4180000F});

  const TileToHostProgram d2h =
      expect_ok(assemble_tile_to_host_target_program(260, 0x50120, 0x40, 0x40, 0x50160, 0x50180));
  // The three sends read 0x50160, 0x50120 and 0x50168: first header, payload, second header. The
  // count field holds words minus one, so the 64-byte payload, 16 words, appears as 15 and a
  // two-word header as 1.
  assert_eq(d2h.instructions, Words{0x19800001, 0x438080A6, 0x782A02C3, 0x79EA0243, 0x40A00001, 0x782A02D3,
                                    0x41800000, 0x43A00000});
  assert_eq(d2h.packet_words, Words{0xA0820000, 0x00000011, 0xCC82020C, 0x00000000});

  const TileToHostProgram h2d =
      expect_ok(assemble_host_to_tile_target_program(260, 0x50120, 0x40, 0x40, 0x50170));
  // Here the only send is the two-word header at 0x50170.
  assert_eq(h2d.instructions, Words{0x19800010, 0x438080A6, 0x782A02E3, 0x41800000, 0x43A00000});
  assert_eq(h2d.packet_words, Words{0xEC820209, 0x00000011});

  const Words wrapped = expect_ok(wrap_host_target_operation(260, d2h.instructions));
  assert_eq(slice(wrapped, 0, 3), Words{0x19800604, 0x438080A0, 0x41800007});
  // The tail is located from the end, so this comparison does not depend on the length of the
  // wrapped body.
  assert_eq(slice(wrapped, norax_runner::checked_sub(wrapped.size(), std::size_t{4}), 4),
            Words{0x41800007, 0x19800640, 0x438080A0, 0x43A00000});

  const TileToHostProgram local =
      expect_ok(assemble_host_to_tile_target_program(0, 0x50120, 0x40, 0x40, 0x50168));
  const Words wrapped_local = expect_ok(wrap_combined_host_operation(0, local.instructions, 0x50160));
  assert_eq(slice(wrapped_local, 0, 3), Words{0x19800600, 0x438080A0, 0x4180000F});

  const Words wrapped_tile_nine = expect_ok(wrap_combined_host_operation(9, local.instructions, 0x50160));
  // With the same instructions, moving from tile 0 to tile 9 changes the first word from
  // 0x19800600 to 0x19800609.
  assert_eq(norax_runner::at(wrapped_tile_nine, 0), std::uint32_t{0x19800609});

  // Word 5 must send from 0x50160, the address given to the wrapper, and not from 0x50168, which
  // belongs to the local program.
  assert_eq(send_address(norax_runner::at(wrapped_local, 5)), std::uint32_t{0x50160});
}

}  // namespace tests
