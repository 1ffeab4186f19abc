// Host transfers: every plan keeps the chunk invariants or fails with
// HostPacket; the program writers and wrappers have their documented lengths.
#include <cstdint>
#include <vector>

#include "fuzz_support.hpp"
#include "norax_exchange/host_program.hpp"
#include "norax_exchange/host_transfer.hpp"

using namespace norax_exchange;

namespace {

// Decodes one transfer from the input, plans it in both directions, and then assembles and wraps
// target programs for it. The plans come first because their chunk counts are the yardstick for
// the program lengths. A plan must either fail with HostPacket or cover the transfer without gaps
// in chunks that each fit the short or the long size class. Failure of an assembler or wrapper is
// accepted, while success must have the exact length.
bool fits_a_size_class(const HostTransferChunk& chunk, std::uint32_t long_max) {
  // Short chunks need only 4-byte alignment. A 64-byte transfer at host offset 0x20 fits neither
  // class as one chunk, but does as two of 32 bytes.
  const bool short_class =
      chunk.bytes >= 4 && chunk.bytes <= 60 && chunk.bytes % 4 == 0 && chunk.host_offset % 4 == 0;
  const bool long_class =
      chunk.bytes >= 64 && chunk.bytes <= long_max && chunk.bytes % 64 == 0 && chunk.host_offset % 64 == 0;
  return short_class || long_class;
}

void check_plan(const Result<std::vector<HostTransferChunk>>& plan, std::uint32_t tile_address,
                std::uint32_t host_offset, std::uint32_t bytes, std::uint32_t long_max) {
  if (!plan) {
    NORAX_FUZZ_REQUIRE(plan.error() == ExchangeError::HostPacket());
    return;
  }
  // Each chunk holds at least 4 bytes, so a request for zero bytes can never pass as a plan; it
  // has to fail.
  NORAX_FUZZ_REQUIRE(!plan->empty());
  // The running positions are 64 bits wide, so a transfer past the end of the 32-bit range shows
  // up in the final test instead of wrapping to a low address.
  std::uint64_t tile = tile_address;
  std::uint64_t host = host_offset;
  std::uint64_t total = 0;
  for (const auto& chunk : *plan) {
    NORAX_FUZZ_REQUIRE(chunk.tile_address == tile && chunk.host_offset == host);
    NORAX_FUZZ_REQUIRE(fits_a_size_class(chunk, long_max));
    // The last byte is compared, not the end, so a chunk may finish exactly on a page boundary.
    NORAX_FUZZ_REQUIRE(chunk.host_offset / HOST_PAGE_BYTES == (host + chunk.bytes - 1) / HOST_PAGE_BYTES);
    tile += chunk.bytes;
    host += chunk.bytes;
    total += chunk.bytes;
  }
  NORAX_FUZZ_REQUIRE(total == bytes);
  NORAX_FUZZ_REQUIRE(tile <= 0xFFFFFFFFu && host <= 0xFFFFFFFFu);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  norax_fuzz::Bytes in(data, size);
  // Each of the six low bits loosens one operand, so an input can combine one wild value with
  // otherwise plausible ones.
  const auto shape = in.take<std::uint8_t>();
  const auto tile = static_cast<std::uint16_t>((shape & 1) != 0 ? in.take<std::uint16_t>()
                                                                : in.take<std::uint16_t>() % 2048);
  // Mostly addresses in the exchange window and aligned sizes, so plans succeed often.
  const std::uint32_t tile_address =
      (shape & 2) != 0 ? in.take<std::uint32_t>() : 0x50000 + (in.take<std::uint16_t>() & 0x3FFC);
  const std::uint32_t host_offset =
      (shape & 4) != 0 ? in.take<std::uint32_t>() : in.take<std::uint16_t>() & 0xFFFC;
  // The usual sizes are multiples of 4 up to 0x3FFC, zero included; the loose ones reach 0x1FFFF
  // and may be unaligned.
  const std::uint32_t bytes =
      (shape & 8) != 0 ? in.take<std::uint32_t>() % 0x20000 : in.take<std::uint16_t>() & 0x3FFC;
  const std::uint32_t packet_address =
      0x50000 + (in.take<std::uint16_t>() & ((shape & 16) != 0 ? 0xFFFF : 0xFFF8));
  const std::uint32_t command_address =
      0x50000 + (in.take<std::uint16_t>() & ((shape & 32) != 0 ? 0x7FFF : 0x3FE0));

  const auto to_tile = plan_host_to_tile(tile, tile_address, host_offset, bytes);
  // The directions differ in their largest packet: 1024 bytes towards the tile,
  // TILE_TO_HOST_MAX_BYTES towards the host.
  check_plan(to_tile, tile_address, host_offset, bytes, 1024);
  const auto to_host = plan_tile_to_host(tile, tile_address, host_offset, bytes);
  check_plan(to_host, tile_address, host_offset, bytes, TILE_TO_HOST_MAX_BYTES);

  const auto h2t =
      assemble_host_to_tile_target_program(tile, tile_address, host_offset, bytes, packet_address);
  if (h2t) {
    // The implication runs one way: the assembler also depends on the packet address, so it may
    // refuse a transfer that has a plan.
    NORAX_FUZZ_REQUIRE(to_tile.has_value());
    // One instruction per chunk plus four fixed ones: three chunks give 7 instructions and 6
    // packet words.
    NORAX_FUZZ_REQUIRE(h2t->instructions.size() == to_tile->size() + 4);
    NORAX_FUZZ_REQUIRE(h2t->packet_words.size() == 2 * to_tile->size());
    const auto wrapped = wrap_host_target_operation(tile, h2t->instructions);
    NORAX_FUZZ_REQUIRE(!wrapped || wrapped->size() == h2t->instructions.size() + 6);
    // Clearing the low three bits rounds the address down to a multiple of 8, even when the loose
    // shape produced an odd one.
    const auto combined = wrap_combined_host_operation(tile, h2t->instructions, packet_address & ~7u);
    NORAX_FUZZ_REQUIRE(!combined || combined->size() == h2t->instructions.size() + 7);
  }
  const auto t2h = assemble_tile_to_host_target_program(tile, tile_address, host_offset, bytes,
                                                        packet_address, command_address);
  if (t2h) {
    NORAX_FUZZ_REQUIRE(to_host.has_value());
    // Two instructions per chunk plus six fixed ones: eight chunks give 22 instructions, and 18
    // packet words with the closing pair.
    NORAX_FUZZ_REQUIRE(t2h->instructions.size() == 2 * to_host->size() + 6);
    NORAX_FUZZ_REQUIRE(t2h->packet_words.size() == 2 * to_host->size() + 2);
    const auto wrapped = wrap_host_xreq_operation(tile, t2h->instructions);
    NORAX_FUZZ_REQUIRE(!wrapped || wrapped->size() == t2h->instructions.size() + 6);
  }
  return 0;
}
