// The host transfer planners and target program writers against a
// straightforward reference written from the chunk rule: the loop that walks
// the transfer chunk by chunk and asks the header builders for each header.
// The library plans in closed form; both must give the same chunks, headers
// and words, and fail for the same transfers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host_test_support.hpp"
#include "norax_exchange/encoding.hpp"
#include "norax_exchange/host_program.hpp"
#include "norax_exchange/host_transfer.hpp"

namespace norax_exchange {
namespace {

using Plan = Result<std::vector<HostTransferChunk>>;

// ---------------------------------------------------------------------------
// The reference, written from the rule.

// Cuts the transfer chunk by chunk: the bytes left in the host page, capped by
// the rest; off a 64-byte boundary or below 64 bytes a `Short` chunk (the whole
// rest up to 60 bytes, else 32); otherwise whole 64-byte units up to `longest`.
// Each chunk's header comes from `packet`; the first failure ends the plan, as
// does an advance past 32 bits.
template <class Packet>
Plan reference_walk(std::uint32_t tile_address, std::uint32_t host_offset, std::uint32_t bytes,
                    std::uint32_t longest, Packet packet) {
  std::vector<HostTransferChunk> chunks;
  std::uint64_t tile = tile_address;
  std::uint64_t host = host_offset;
  std::uint32_t remaining = bytes;
  while (remaining != 0) {
    const auto page_bytes = static_cast<std::uint32_t>(4096 - host % 4096);
    const std::uint32_t available = std::min(remaining, page_bytes);
    std::uint32_t count = 0;
    if (host % 64 != 0 || available < 64) {
      count = available <= 60 ? available : 32;
    } else {
      count = std::min(available, longest) / 64 * 64;
    }
    const Result<HostPacketHeader> header =
        packet(static_cast<std::uint32_t>(tile), static_cast<std::uint32_t>(host), count);
    if (!header) return std::unexpected(header.error());
    chunks.push_back(HostTransferChunk{static_cast<std::uint32_t>(tile), static_cast<std::uint32_t>(host),
                                       count, *header});
    tile += count;
    host += count;
    if (tile > 0xFFFFFFFF || host > 0xFFFFFFFF) return host_packet_error();
    remaining -= count;
  }
  return chunks;
}

Plan reference_host_to_tile(std::uint16_t physical_tile, std::uint32_t tile_address,
                            std::uint32_t host_offset, std::uint32_t bytes) {
  if (bytes == 0 || bytes % 4 != 0 || tile_address % 32 != 0 || host_offset % 4 != 0)
    return host_packet_error();
  return reference_walk(tile_address, host_offset, bytes, 1024,
                        [&](std::uint32_t tile, std::uint32_t host, std::uint32_t count) {
                          return host_to_tile_packet(physical_tile, tile, host, count);
                        });
}

Plan reference_tile_to_host(std::uint16_t physical_tile, std::uint32_t tile_address,
                            std::uint32_t host_offset, std::uint32_t bytes) {
  if (bytes == 0 || bytes % 4 != 0 || tile_address % 4 != 0 || host_offset % 4 != 0)
    return host_packet_error();
  return reference_walk(tile_address, host_offset, bytes, 256,
                        [&](std::uint32_t, std::uint32_t host, std::uint32_t count) {
                          return tile_to_host_packet(physical_tile, host, count);
                        });
}

constexpr std::uint32_t DIRECTION = 3;
constexpr std::uint8_t STREAM_SPECIAL = 0xA6;

Result<TileToHostProgram> reference_host_to_tile_program(std::uint16_t physical_tile,
                                                         std::uint32_t tile_address,
                                                         std::uint32_t host_offset, std::uint32_t bytes,
                                                         std::uint32_t packet_address) {
  const Plan chunks = reference_host_to_tile(physical_tile, tile_address, host_offset, bytes);
  if (!chunks) return std::unexpected(chunks.error());
  if (packet_address % 8 != 0) return host_packet_error();
  const auto first_send = encode_send(1, DIRECTION, packet_address >> 2);
  if (!first_send) return std::unexpected(first_send.error());
  TileToHostProgram program;
  program.instructions = {setzi_m(8, bytes >> 2), put_special_from_m8(STREAM_SPECIAL), *first_send};
  for (std::size_t i = 1; i < chunks->size(); ++i)
    program.instructions.push_back(send_off(1, DIRECTION, 0));
  program.instructions.push_back(HOST_TRANSFER_END_INSTRUCTION);
  program.instructions.push_back(ROW_RETURN_INSTRUCTION);
  for (std::size_t i = 0; i < chunks->size(); ++i) {
    const HostPacketHeader& header = (*chunks)[i].header;
    program.packet_words.push_back(i + 1 == chunks->size() ? header.word0
                                                           : header.word0 & ~HOST_TO_TILE_STREAM_END_BITS);
    program.packet_words.push_back(header.word1);
  }
  return program;
}

Result<TileToHostProgram> reference_tile_to_host_program(std::uint16_t physical_tile,
                                                         std::uint32_t tile_address,
                                                         std::uint32_t host_offset, std::uint32_t bytes,
                                                         std::uint32_t packet_address,
                                                         std::uint32_t command_address) {
  const Plan chunks = reference_tile_to_host(physical_tile, tile_address, host_offset, bytes);
  if (!chunks) return std::unexpected(chunks.error());
  if (packet_address % 8 != 0) return host_packet_error();
  TileToHostProgram program;
  for (const HostTransferChunk& chunk : *chunks) {
    program.packet_words.push_back(chunk.header.word0);
    program.packet_words.push_back(chunk.header.word1);
  }
  const std::uint64_t close_address = std::uint64_t{packet_address} + 8 * std::uint64_t{chunks->size()};
  if (close_address > 0xFFFFFFFF) return host_packet_error();
  const auto close = zero_byte_read_packet(physical_tile, command_address);
  if (!close) return std::unexpected(close.error());
  program.packet_words.push_back(close->word0);
  program.packet_words.push_back(close->word1);
  program.instructions = {setzi_m(8, 1), put_special_from_m8(STREAM_SPECIAL)};
  for (std::size_t i = 0; i < chunks->size(); ++i) {
    const auto header_send =
        encode_send(1, DIRECTION, static_cast<std::uint32_t>((packet_address + 8 * std::uint64_t{i}) >> 2));
    if (!header_send) return std::unexpected(header_send.error());
    const auto payload_send =
        encode_send((*chunks)[i].bytes / 4 - 1, DIRECTION, (*chunks)[i].tile_address >> 2);
    if (!payload_send) return std::unexpected(payload_send.error());
    program.instructions.push_back(*header_send);
    program.instructions.push_back(*payload_send);
  }
  program.instructions.push_back(delay(1));
  const auto close_send = encode_send(1, DIRECTION, static_cast<std::uint32_t>(close_address >> 2));
  if (!close_send) return std::unexpected(close_send.error());
  program.instructions.push_back(*close_send);
  program.instructions.push_back(HOST_TRANSFER_END_INSTRUCTION);
  program.instructions.push_back(ROW_RETURN_INSTRUCTION);
  return program;
}

// ---------------------------------------------------------------------------
// Random transfers around every boundary the rule and the headers know.

class Inputs {
 public:
  explicit Inputs(std::uint32_t seed) : random_(seed) {}

  std::uint32_t below(std::uint32_t bound) {
    return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(random_);
  }
  std::uint32_t any() { return std::uniform_int_distribution<std::uint32_t>()(random_); }

  // Mostly word-aligned, sometimes on 32 or 64 bytes or a page, sometimes not aligned at all.
  std::uint32_t aligned(std::uint32_t value) {
    constexpr std::array<std::uint32_t, 8> masks = {~3u, ~3u, ~3u, ~31u, ~63u, ~4095u, ~1u, ~0u};
    return value & masks[below(static_cast<std::uint32_t>(masks.size()))];
  }

  // A value within `spread` of `centre`, wrapping nowhere: clamped to 32 bits.
  std::uint32_t near(std::uint64_t centre, std::uint32_t spread) {
    const std::uint64_t low = centre > spread ? centre - spread : 0;
    const std::uint64_t high = std::min<std::uint64_t>(centre + spread, 0xFFFFFFFF);
    return static_cast<std::uint32_t>(std::uniform_int_distribution<std::uint64_t>(low, high)(random_));
  }

  std::uint16_t tile() {
    switch (below(8)) {
      case 0:
        return static_cast<std::uint16_t>(2048 + below(2048));  // past the route field
      case 1:
        return static_cast<std::uint16_t>(4096 + below(0xF000));
      case 2:
        return static_cast<std::uint16_t>(std::array<std::uint32_t, 4>{0, 2047, 2048, 4095}[below(4)]);
      default:
        return static_cast<std::uint16_t>(below(2048));
    }
  }

  std::uint32_t host_offset() {
    switch (below(8)) {
      case 0:
        return aligned(below(0x3000));
      case 1:
        return aligned(near(std::uint64_t{4096} * below(1u << 20), 128));  // a page boundary
      case 2:
        return aligned(near(std::uint64_t{1} << 29, 5 * 4096));  // the Short limit
      case 3:
        return aligned(near(0xFFFFFFFF, 6 * 4096));  // the top
      case 4:
        return aligned(near(std::uint64_t{4096} * below(1u << 20) - 64 + 32 * below(4), 8));
      default:
        return aligned(any());
    }
  }

  std::uint32_t bytes() {
    switch (below(8)) {
      case 0:
        return 0;
      case 1:
        return aligned(near(std::uint64_t{4096} * (1 + below(4)), 72));  // a whole number of pages, nearly
      case 2:
        return aligned(1 + below(128));
      case 3:
        return 4 * (1 + below(16));
      default:
        return aligned(1 + below(5 * 4096));
    }
  }

  std::uint32_t window_address() {
    switch (below(6)) {
      case 0:
        return aligned(near(0x50000, 0x200));
      case 1:
        return aligned(near(0x54000, 0x3000));
      case 2:
        return aligned(any());
      case 3:
        return aligned(near(0xFFFFFFFF, 0x8000));
      default:
        return aligned(0x50000 + below(0x4000));
    }
  }

  std::uint32_t tile_address() {
    switch (below(4)) {
      case 0:
        return window_address();
      case 1:
        return aligned(near(0xFFFFFFFF, 0x8000));
      case 2:
        return aligned(near(0x100000, 0x2000));  // the largest send address
      default:
        return aligned(any());
    }
  }

  std::uint32_t packet_address() {
    switch (below(6)) {
      case 0:
        return aligned(any());
      case 1:
        return near(0x100000, 0x40) & ~7u;
      case 2:
        return near(0xFFFFFFFF, 0x800) & (below(4) == 0 ? ~3u : ~7u);
      case 3:
        return 0x50000 + 4 * below(0x1000);
      default:
        return 0x50000 + 8 * below(0x800);
    }
  }

 private:
  std::mt19937 random_;
};

std::string describe(const char* call, std::uint16_t tile, std::initializer_list<std::uint32_t> words) {
  std::ostringstream out;
  out << call << "(" << tile;
  for (const std::uint32_t word : words)
    out << ", 0x" << std::hex << word;
  out << ")";
  return out.str();
}

void expect_same_program(const Result<TileToHostProgram>& made, const Result<TileToHostProgram>& expected,
                         const std::string& call) {
  ASSERT_EQ(made.has_value(), expected.has_value()) << call;
  if (!expected) {
    EXPECT_EQ(made.error(), expected.error()) << call;
    return;
  }
  EXPECT_EQ(made->instructions, expected->instructions) << call;
  EXPECT_EQ(made->packet_words, expected->packet_words) << call;
}

struct Outcomes {
  int planned = 0;
  int failed = 0;
};

// Three transfers in four are plausible (a tile the route field holds, the
// alignments the entry checks ask for, a size of whole words, host-to-tile
// mostly one that could fit the window); the fourth is anything at all. Both
// kinds meet every boundary above.
struct Transfer {
  std::uint16_t tile;
  std::uint32_t tile_address, host_offset, bytes;
};

Transfer random_transfer(Inputs& in, bool host_to_tile) {
  Transfer t{in.tile(), host_to_tile ? in.window_address() : in.tile_address(), in.host_offset(), in.bytes()};
  if (in.below(4) != 0) {
    t.tile = static_cast<std::uint16_t>(t.tile % 2048);
    t.tile_address &= host_to_tile ? ~31u : ~3u;
    t.host_offset &= ~3u;
    t.bytes = t.bytes / 4 * 4 + (t.bytes < 4 ? 4 : 0);
    // Host-to-tile, mostly a transfer that could fit: from a 32-byte host
    // boundary, ending near the window's end at most.
    if (host_to_tile && in.below(3) != 0) {
      t.host_offset &= ~31u;
      if (t.tile_address >= 0x50000 && t.tile_address < 0x54000) {
        t.bytes = std::min(t.bytes, 0x54000 - t.tile_address + 4 * in.below(8));
      }
    }
  }
  return t;
}

TEST(HostTransferReference, HostToTilePlansMatchTheWalkedRule) {
  Inputs in(0x5eed1001);
  Outcomes outcomes;
  for (int i = 0; i < 300000; ++i) {
    const auto [tile, tile_address, host_offset, bytes] = random_transfer(in, true);
    const Plan expected = reference_host_to_tile(tile, tile_address, host_offset, bytes);
    ASSERT_EQ(plan_host_to_tile(tile, tile_address, host_offset, bytes), expected)
        << describe("plan_host_to_tile", tile, {tile_address, host_offset, bytes});
    ++(expected ? outcomes.planned : outcomes.failed);
  }
  // Both outcomes are well represented.
  EXPECT_GT(outcomes.planned, 20000);
  EXPECT_GT(outcomes.failed, 20000);
}

TEST(HostTransferReference, TileToHostPlansMatchTheWalkedRule) {
  Inputs in(0x5eed1002);
  Outcomes outcomes;
  for (int i = 0; i < 100000; ++i) {
    const auto [tile, tile_address, host_offset, bytes] = random_transfer(in, false);
    const Plan expected = reference_tile_to_host(tile, tile_address, host_offset, bytes);
    ASSERT_EQ(plan_tile_to_host(tile, tile_address, host_offset, bytes), expected)
        << describe("plan_tile_to_host", tile, {tile_address, host_offset, bytes});
    ++(expected ? outcomes.planned : outcomes.failed);
  }
  EXPECT_GT(outcomes.planned, 10000);
  EXPECT_GT(outcomes.failed, 10000);
}

TEST(HostTransferReference, TargetProgramsMatchTheReference) {
  Inputs in(0x5eed1003);
  Outcomes outcomes;
  for (int i = 0; i < 100000; ++i) {
    const std::uint32_t packet_address = in.packet_address();
    {
      const auto [tile, tile_address, host_offset, bytes] = random_transfer(in, true);
      const auto expected =
          reference_host_to_tile_program(tile, tile_address, host_offset, bytes, packet_address);
      expect_same_program(
          assemble_host_to_tile_target_program(tile, tile_address, host_offset, bytes, packet_address),
          expected,
          describe("assemble_host_to_tile_target_program", tile,
                   {tile_address, host_offset, bytes, packet_address}));
      ++(expected ? outcomes.planned : outcomes.failed);
    }
    {
      const auto [tile, tile_address, host_offset, bytes] = random_transfer(in, false);
      const std::uint32_t command_address =
          in.below(4) != 0 ? in.window_address() & ~31u : in.window_address();
      const auto expected = reference_tile_to_host_program(tile, tile_address, host_offset, bytes,
                                                           packet_address, command_address);
      expect_same_program(assemble_tile_to_host_target_program(tile, tile_address, host_offset, bytes,
                                                               packet_address, command_address),
                          expected,
                          describe("assemble_tile_to_host_target_program", tile,
                                   {tile_address, host_offset, bytes, packet_address, command_address}));
      ++(expected ? outcomes.planned : outcomes.failed);
    }
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(outcomes.planned, 5000);
  EXPECT_GT(outcomes.failed, 5000);
}

// Transfers whose failure the rule meets only after many chunks: the closed
// form fails them without walking, with the same answer as the walk.
TEST(HostTransferReference, LateFailuresMatchTheWalkedRule) {
  const struct {
    bool host_to_tile;
    std::uint16_t tile;
    std::uint32_t tile_address, host_offset, bytes;
  } cases[] = {
      // The last chunk ends at 2^32 in host offsets, in tile addresses, in both.
      {false, 0, 0x1000, 0xFFFFFFFF - 0x4FFF, 0x5000},
      {false, 0, 0xFFFFFFFF - 0x4FFF, 0x1000, 0x5000},
      {false, 0, 0xFFFFFFFF - 0x4FFF, 0xFFFFFFFF - 0x4FFF, 0x5000},
      {false, 0, 0x1000, 0xFFFFFFFF - 0x4FFF, 0x4FFC},
      // The last chunk is `Short` and starts at 2^29; one earlier it plans.
      {false, 5, 0x1000, (1u << 29) - 0x4000, 0x4004},
      {false, 5, 0x1000, (1u << 29) - 0x4004, 0x4004},
      {true, 5, 0x50000, (1u << 29) - 0x1000, 0x1004},
      {true, 5, 0x50000, (1u << 29) - 0x1004, 0x1004},
      // A host-to-tile transfer reaching the window's end, on its last chunk or one before.
      {true, 7, 0x50000, 0, 0x4000},
      {true, 7, 0x50000, 0, 0x4004},
      {true, 7, 0x50020, 0x20, 0x3FE0},
      {true, 7, 0x50020, 0x20, 0x3FE4},
      // Off a 32-byte boundary, into a second page, after a long first page.
      {true, 9, 0x50000, 4, 0xFFC},
      {true, 9, 0x50000, 4, 0x1000},
      {true, 9, 0x50000, 0x24, 0x2000},
  };
  for (const auto& c : cases) {
    const std::string call = describe(c.host_to_tile ? "plan_host_to_tile" : "plan_tile_to_host", c.tile,
                                      {c.tile_address, c.host_offset, c.bytes});
    if (c.host_to_tile) {
      EXPECT_EQ(plan_host_to_tile(c.tile, c.tile_address, c.host_offset, c.bytes),
                reference_host_to_tile(c.tile, c.tile_address, c.host_offset, c.bytes))
          << call;
    } else {
      EXPECT_EQ(plan_tile_to_host(c.tile, c.tile_address, c.host_offset, c.bytes),
                reference_tile_to_host(c.tile, c.tile_address, c.host_offset, c.bytes))
          << call;
    }
  }
}

// A transfer of almost 4 GiB passes 32 bits on its last chunk: it fails, and
// so does its target program.
TEST(HostTransferReference, AlmostFourGibibytesFail) {
  EXPECT_EQ(plan_tile_to_host(0, 0, 0, 0xFFFFFFFC), Plan{host_packet_error()});
  EXPECT_EQ(plan_host_to_tile(0, 0x50000, 0, 0xFFFFFFFC), Plan{host_packet_error()});
  const auto program = assemble_tile_to_host_target_program(0, 0, 0, 0xFFFFFFFC, 0x50160, 0x501A0);
  ASSERT_FALSE(program.has_value());
  EXPECT_EQ(program.error(), ExchangeError::HostPacket());
}

}  // namespace
}  // namespace norax_exchange
