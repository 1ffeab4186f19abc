/*
 * Checks the instruction and packet words of the programs that move data between host and tiles. A
 * request program sends a tile bitmap, a target program sends the transfer headers and, towards
 * the host, the payload, and the command read program combines a bitmap with one small read.
 * Expected words come from reference vectors, from literals, or from the header and encoding
 * functions tested on their own. The error tables also fix the order of the checks, since callers
 * see only the first failure.
 */
#include "norax_exchange/host_program.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <set>
#include <vector>

#include "../checks/reference_vectors.hpp"
#include "host_test_support.hpp"
#include "norax_exchange/encoding.hpp"

namespace norax_exchange {
namespace {

// Expected send word in direction 3, taking a byte address where the encoder wants a word address.
// The result is read without a check, so the count must be at most 63 and the address below
// 0x100000.
std::uint32_t send(std::uint32_t count_minus_one, std::uint32_t byte_address) {
  return *encode_send(count_minus_one, 3, byte_address >> 2);
}

Words words_of(const HostPacketHeader& header) {
  return {header.word0, header.word1};
}

// The error of a program writer, or a marker that it gave a program.
template <class T>
Result<int> outcome(const Result<T>& result) {
  // Success becomes 0, so rows with accepted input can stand in the same table as the failures,
  // whatever type the writer returns.
  if (result) return 0;
  return std::unexpected(result.error());
}

TEST(HostXreqProgram, ReferenceProgram) {
  const auto program = assemble_host_xreq_program(260, 0x50120);
  ASSERT_TRUE(program);
  EXPECT_EQ(program->instructions, as_words(tests::reference::TILE_260_XREQ.instructions));
  EXPECT_EQ(program->packet_words, as_words(tests::reference::TILE_260_XREQ.packet_words));
}

TEST(HostXreqProgram, BitmapWords) {
  // The bitmap uses 24 bits of word 0 and then all 32 bits of word 1. Tile 767 takes bit 23, the
  // last of word 0, and tile 768 starts again at bit 0 of word 1; tile 1791 takes the final bit.
  const struct {
    std::uint16_t tile;
    Words packet_words;
  } cases[] = {
      {0, {0x00000001, 0}},   {31, {0x00000002, 0}},   {81, {0x00000004, 0}},   {767, {0x00800000, 0}},
      {768, {0, 0x00000001}}, {1471, {0, 0x00200000}}, {1791, {0, 0x80000000}},
  };
  for (const auto& c : cases) {
    const auto program = assemble_host_xreq_program(c.tile, 0x50120);
    ASSERT_TRUE(program) << c.tile;
    EXPECT_EQ(program->packet_words, c.packet_words) << c.tile;
  }
}

// Each tile sets exactly one bit, and the words offer 24 + 32 = 56 usable bits. Finding 56
// different pairs therefore means that no usable bit is left without a tile.
TEST(HostXreqProgram, EveryBitmapTileSetsOneBitOfItsRowAndLane) {
  std::set<std::pair<std::uint32_t, std::uint32_t>> bitmaps;
  for (std::uint32_t tile = 0; tile < 1792; ++tile) {
    const auto program = assemble_host_xreq_program(static_cast<std::uint16_t>(tile), 0);
    ASSERT_TRUE(program) << tile;
    const std::uint32_t word0 = program->packet_words.at(0);
    const std::uint32_t word1 = program->packet_words.at(1);
    EXPECT_EQ(std::popcount(word0) + std::popcount(word1), 1) << tile;
    EXPECT_EQ(word0 & 0xFF000000, 0u) << tile;  // word 0 holds 24 bits only
    bitmaps.insert({word0, word1});
  }
  EXPECT_EQ(bitmaps.size(), 56u);  // two per physical row
}

TEST(HostXreqProgram, Errors) {
  // Where a row breaks two rules, the error tells which check came first. The send fails at
  // 0x100000 because 0x100000 >> 2 is 0x40000, one more than its 18-bit base can hold; 8 bytes
  // lower is the last aligned address that works.
  const struct {
    std::uint16_t tile;
    std::uint32_t packet_address;
    Result<int> expected;
  } cases[] = {
      {260, 0x50124, host_packet_error()},
      {4096, 0x50120, host_packet_error()},
      {260, 0x100000, schedule_error("send instruction operand")},
      {4096, 0x100000, host_packet_error()},  // the tile before the send
      {260, 0x100000 - 8, 0},
      // No bit in the bitmap: refused after the tile check.
      {1792, 0x50120, host_packet_error()},
      {4095, 0x50120, host_packet_error()},
      {1792, 0x100000, host_packet_error()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(assemble_host_xreq_program(c.tile, c.packet_address)), c.expected)
        << c.tile << ", " << c.packet_address;
  }
}

TEST(HostCommandReadProgram, ReferenceProgram) {
  const auto program = assemble_host_command_read_program(0x50160, 0x50180, 0x1000);
  ASSERT_TRUE(program);
  // Register 8 first carries 0x600, the mux value of tile 0, to special register 0xA0, and later
  // 0x640 to the same place. The two literal sends take two words each: the bitmap at 0x50160 and
  // the request header 8 bytes after it. The last send covers one word at the destination address.
  EXPECT_EQ(program->instructions, (Words{0x19800600, 0x438080A0, 0x4180000F, 0x19800001, 0x438080A6,
                                          0x782A02C3, 0x782A02D3, 0x41800000, 0x41800007, 0x19800640,
                                          0x438080A0, 0x41800003, delay(72), send(0, 0x50180), 0x43A00000}));
  EXPECT_EQ(program->packet_words, as_words(tests::reference::COMMAND_READ_PACKET_WORDS));
}

TEST(HostCommandReadProgram, Errors) {
  // Two sends depend on the packet address, the second 8 bytes after the first. At 0x100000 - 8
  // the first still fits but the second starts at 0x100000 and fails, so 0x100000 - 16 is the
  // highest address accepted.
  const struct {
    std::uint32_t packet_address;
    std::uint32_t destination;
    std::uint32_t host_offset;
    Result<int> expected;
  } cases[] = {
      {0x50160 + 4, 0x50180, 0x1000, host_packet_error()},
      {0x100000 - 8, 0x50180, 0x1000, schedule_error("send instruction operand")},  // second send
      {0x100000 - 16, 0x50180, 0x1000, 0},
      {0x100000, 0x50180, 0x1000, schedule_error("send instruction operand")},
      {0xFFFFFFF8, 0x50180, 0x1000, schedule_error("send instruction operand")},
      {0x50160, 0x50180 + 4, 0x1000, host_packet_error()},
      {0x50160, 0x54000, 0x1000, host_packet_error()},
      {0x50160, 0x50180, 2, host_packet_error()},
      {0x50160, 0x50180, 1u << 29, host_packet_error()},
      {0x50160, 0x50180, (1u << 29) - 4, 0},
      // The request header is checked before the sends.
      {0x100000, 0x50180 + 4, 0x1000, host_packet_error()},
      {0x100000, 0x54000, 0x1000, host_packet_error()},
      {0x100000, 0x50180, 2, host_packet_error()},
      {0x100000, 0x50180, 1u << 29, host_packet_error()},
      // The packet address before anything else.
      {0x100004, 0x50180, 0x1000, host_packet_error()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(assemble_host_command_read_program(c.packet_address, c.destination, c.host_offset)),
              c.expected)
        << std::hex << c.packet_address << ", " << c.destination << ", " << c.host_offset;
  }
}

// The command read must start like a 4-byte host-to-tile transfer to tile 0 wrapped as a combined
// operation. Changing the opening of one writer without the other fails here. The second and third
// cases use limits: the last destination in the window, the highest packet address and the highest
// Short offset.
TEST(HostCommandReadProgram, OpensLikeTheCombinedProgramOfTileZero) {
  const struct {
    std::uint32_t packet_address;
    std::uint32_t destination;
    std::uint32_t host_offset;
  } cases[] = {{0x50160, 0x50180, 0x1000}, {0x50000, 0x53FE0, 0}, {0xFFFF0, 0x50020, (1u << 29) - 4}};
  for (const auto& c : cases) {
    const auto program = assemble_host_command_read_program(c.packet_address, c.destination, c.host_offset);
    // The target's header is placed 8 bytes in, because the bitmap takes the first two words at
    // the packet address.
    const auto target =
        assemble_host_to_tile_target_program(0, c.destination, c.host_offset, 4, c.packet_address + 8);
    ASSERT_TRUE(program && target);
    const auto combined = wrap_combined_host_operation(0, target->instructions, c.packet_address);
    ASSERT_TRUE(combined);
    ASSERT_GE(combined->size(), 11u);
    // Eleven words reach up to the second write to special register 0xA0; what follows is not
    // compared.
    EXPECT_EQ(Words(program->instructions.begin(), program->instructions.begin() + 11),
              Words(combined->begin(), combined->begin() + 11));
    // Skips the two bitmap words, which the target program does not carry.
    EXPECT_EQ(Words(program->packet_words.begin() + 2, program->packet_words.end()), target->packet_words);
  }
}

TEST(HostToTileTargetProgram, SinglePacket) {
  const auto program = assemble_host_to_tile_target_program(260, 0x50120, 0x40, 0x40, 0x50170);
  ASSERT_TRUE(program);
  EXPECT_EQ(program->instructions, as_words(tests::reference::TILE_260_HOST_TO_TILE.instructions));
  EXPECT_EQ(program->packet_words, as_words(tests::reference::TILE_260_HOST_TO_TILE.packet_words));
}

TEST(HostToTileTargetProgram, FivePacketStream) {
  // The packet address 0x54000 lies outside the window for tile addresses and is still accepted,
  // as that limit applies only to where the data lands.
  const auto program = assemble_host_to_tile_target_program(63, 0x50000, 0x40, 0x1000, 0x54000);
  ASSERT_TRUE(program);
  // Only the first send names an address. The other four headers follow it in memory and go out as
  // offset sends of two words each, so the headers must lie next to each other without gaps.
  const std::uint32_t more = send_off(1, 3, 0);
  EXPECT_EQ(program->instructions, (Words{setzi_m(8, 0x1000 >> 2), 0x438080A6, send(1, 0x54000), more, more,
                                          more, more, 0x41800000, 0x43A00000}));
  // The 4096 bytes do not split into four packets of 1024. The fourth stops after 960 bytes, at
  // host offset 0xC40 + 960 = 0x1000, and the last 64 bytes start there as a packet of their own.
  const struct {
    std::uint32_t tile_address;
    std::uint32_t host_offset;
    std::uint32_t bytes;
  } chunks[] = {{0x50000, 0x40, 1024},
                {0x50400, 0x440, 1024},
                {0x50800, 0x840, 1024},
                {0x50C00, 0xC40, 960},
                {0x50FC0, 0x1000, 64}};
  Words expected;
  for (std::size_t i = 0; i < 5; ++i) {
    const auto header =
        host_to_tile_packet(63, chunks[i].tile_address, chunks[i].host_offset, chunks[i].bytes);
    ASSERT_TRUE(header);
    // Only the last header keeps its stream-end bits. The builder sets them in each header, so the
    // program writer has to clear them in the earlier ones.
    expected.push_back(i + 1 < 5 ? header->word0 & ~HOST_TO_TILE_STREAM_END_BITS : header->word0);
    expected.push_back(header->word1);
  }
  EXPECT_EQ(program->packet_words, expected);
  // Index 8 is word 0 of the fifth header. Checking that its bits are really set keeps the masking
  // above from passing with nothing to clear.
  EXPECT_EQ(expected[8] & HOST_TO_TILE_STREAM_END_BITS, HOST_TO_TILE_STREAM_END_BITS);
}

TEST(HostToTileTargetProgram, Errors) {
  const struct {
    std::uint32_t tile_address;
    std::uint32_t bytes;
    std::uint32_t packet_address;
    Result<int> expected;
  } cases[] = {
      {0x50124, 0x40, 0x50170, host_packet_error()},  // from the planner
      {0x50120, 0x40, 0x50160 + 4, host_packet_error()},
      {0x50120, 0x40, 0x100000, schedule_error("send instruction operand")},
      // The transfer is planned before the packet address and the send are looked at.
      {0x50124, 0x40, 0x100000, host_packet_error()},
      {0x50120, 0, 0x100000, host_packet_error()},
      {0x54000, 0x40, 0x100000, host_packet_error()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        outcome(assemble_host_to_tile_target_program(260, c.tile_address, 0x40, c.bytes, c.packet_address)),
        c.expected)
        << std::hex << c.tile_address << ", " << c.bytes << ", " << c.packet_address;
  }
  // An id beyond the tile range is refused even when the addresses and size are good.
  EXPECT_EQ(outcome(assemble_host_to_tile_target_program(4096, 0x50120, 0x40, 0x40, 0x50170)),
            Result<int>{host_packet_error()});
}

TEST(TileToHostTargetProgram, SinglePacket) {
  const auto program = assemble_tile_to_host_target_program(260, 0x50120, 0x40, 0x40, 0x50160, 0x50180);
  ASSERT_TRUE(program);
  EXPECT_EQ(program->instructions, as_words(tests::reference::TILE_260_TILE_TO_HOST.instructions));
  EXPECT_EQ(program->packet_words, as_words(tests::reference::TILE_260_TILE_TO_HOST.packet_words));
}

TEST(TileToHostTargetProgram, EightPackets) {
  const auto program = assemble_tile_to_host_target_program(2, 0x52000, 0x40, 0x800, 0x50160, 0x501A0);
  ASSERT_TRUE(program);
  // The 0x800 bytes split into eight chunks of 256. Each takes a two-word header send followed by
  // a payload send of 64 words, the most that the six-bit count allows.
  Words instructions = {0x19800001, 0x438080A6};
  Words packet_words;
  for (std::uint32_t i = 0; i < 8; ++i) {
    instructions.push_back(send(1, 0x50160 + 8 * i));
    instructions.push_back(send(63, 0x52000 + 256 * i));
    const auto header = tile_to_host_packet(2, 0x40 + 256 * i, 256);
    ASSERT_TRUE(header);
    packet_words.insert(packet_words.end(), {header->word0, header->word1});
  }
  // The close header lies right after the eight headers of 8 bytes each, at +64, and its send
  // comes after all payloads and a short delay.
  instructions.insert(instructions.end(), {0x40A00001, send(1, 0x50160 + 64), 0x41800000, 0x43A00000});
  // The transfer is closed by a zero-byte read aimed at the command address, not at the payload's
  // tile address.
  const auto close = zero_byte_read_packet(2, 0x501A0);
  ASSERT_TRUE(close);
  packet_words.insert(packet_words.end(), {close->word0, close->word1});
  EXPECT_EQ(instructions.size(), 22u);
  // A literal for the first header send, so that a mistake in the send helper cannot hide on both
  // sides of the comparison.
  EXPECT_EQ(instructions[2], 0x782A02C3u);
  EXPECT_EQ(program->instructions, instructions);
  EXPECT_EQ(packet_words.size(), 18u);
  EXPECT_EQ(program->packet_words, packet_words);
}

TEST(TileToHostTargetProgram, Errors) {
  // With one chunk the close header lies 8 bytes after the packet address. From 0xFFFFFFF8 that
  // sum is 2^32 and overflows, which is refused as a packet error; from 0xFFFFFFF0 it still fits,
  // so the program gets as far as the sends and fails there.
  const struct {
    std::uint32_t tile_address;
    std::uint32_t packet_address;
    std::uint32_t command_address;
    Result<int> expected;
  } cases[] = {
      {0x50120, 0x50160, 0x50180 + 4, host_packet_error()},
      {0x50120, 0x50164, 0x50180, host_packet_error()},
      {0x50120, 0xFFFFFFF8, 0x50180, host_packet_error()},  // the close address passes 32 bits
      {0x50120, 0xFFFFFFF0, 0x50180, schedule_error("send instruction operand")},
      {0x50120, 0x100000, 0x50180, schedule_error("send instruction operand")},
      {0x100000, 0x50160, 0x50180, schedule_error("send instruction operand")},  // the payload send
      {0x100000, 0x50160, 0x50180 + 4, host_packet_error()},  // the close header before the sends
      {0x100000, 0x50160, 0x54000, host_packet_error()},
      {0x50122, 0x50160, 0x50180, host_packet_error()},  // the planner first
      {0x50122, 0x50164, 0x50184, host_packet_error()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(assemble_tile_to_host_target_program(260, c.tile_address, 0x40, 0x40, c.packet_address,
                                                           c.command_address)),
              c.expected)
        << std::hex << c.tile_address << ", " << c.packet_address << ", " << c.command_address;
  }
  EXPECT_EQ(outcome(assemble_tile_to_host_target_program(4096, 0x50120, 0x40, 0x40, 0x50160, 0x50180)),
            Result<int>{host_packet_error()});
}

TEST(TileToHostTargetProgram, CloseAddressFollowsTheHeaders) {
  // With one chunk the close header lies at +8, whatever the command address.
  const auto program = assemble_tile_to_host_target_program(2, 0x50120, 0x40, 0x40, 0x50160, 0x501A0);
  ASSERT_TRUE(program);
  // Index 5 is the close send: two setup words, a header send, a payload send and the delay come
  // before it.
  EXPECT_EQ(program->instructions.at(5), send(1, 0x50168));
  EXPECT_EQ(Words(program->packet_words.begin() + 2, program->packet_words.end()),
            words_of(*zero_byte_read_packet(2, 0x501A0)));
}

// The second field and the header stay zero, since the instruction words tested below follow from
// the tile address and byte count alone.
HostTransferChunk chunk(std::uint32_t tile_address, std::uint32_t bytes) {
  return {tile_address, 0, bytes, {0, 0}};
}

TEST(TileToHostTargetInstructions, WordsOfArbitraryChunks) {
  // Chunks of 4, 256 and 60 bytes are 1, 64 and 15 words, so the payload sends carry counts of 0,
  // 63 and 14. Their headers take 0x50000 to 0x50017, which puts the close header at 0x50018.
  const std::vector<HostTransferChunk> chunks = {chunk(0x60000, 4), chunk(0x60004, 256), chunk(0x60104, 60)};
  const auto words = tile_to_host_target_instructions(chunks, 0x50000, 0x50018);
  ASSERT_TRUE(words);
  EXPECT_EQ(*words, (Words{0x19800001, 0x438080A6, send(1, 0x50000), send(0, 0x60000), send(1, 0x50008),
                           send(63, 0x60004), send(1, 0x50010), send(14, 0x60104), 0x40A00001,
                           send(1, 0x50018), 0x41800000, 0x43A00000}));
}

TEST(TileToHostTargetInstructions, Errors) {
  using Instructions = Result<Words>;
  const std::vector<HostTransferChunk> good = {chunk(0x60000, 64)};
  // The writer takes chunks from its caller, so it has to check their shape itself. In "shape
  // before sends" the first chunk could not be encoded and the second is not whole words; the
  // packet error shows that all chunks are checked before a send is built. The 260-byte payload is
  // whole words, but 65 of them need a count of 64, one more than fits.
  const struct {
    const char* what;
    std::vector<HostTransferChunk> chunks;
    std::uint32_t packet_address;
    std::uint32_t close_address;
    Instructions expected;
  } cases[] = {
      {"no chunk", {}, 0x50160, 0x50168, host_packet_error()},
      {"packet address off 8 bytes", good, 0x50164, 0x50168, host_packet_error()},
      // A payload that is not whole words would be cut short.
      {"0 bytes", {chunk(0x60000, 0)}, 0x50160, 0x50168, host_packet_error()},
      {"2 bytes", {chunk(0x60000, 2)}, 0x50160, 0x50168, host_packet_error()},
      {"6 bytes", {chunk(0x60000, 4), chunk(0x60004, 6)}, 0x50160, 0x50170, host_packet_error()},
      // A payload off a word boundary would be sent from the wrong address.
      {"tile address off 4 bytes", {chunk(0x60002, 4)}, 0x50160, 0x50168, host_packet_error()},
      // The close header starts on a header boundary like the others.
      {"close address off 8 bytes", good, 0x50160, 0x5016C, host_packet_error()},
      {"shape before sends", {chunk(0x100000, 4), chunk(0x60000, 2)}, 0x50160, 0x50170, host_packet_error()},
      {"payload of 260 bytes",
       {chunk(0x60000, 260)},
       0x50160,
       0x50168,
       schedule_error("send instruction operand")},
      {"payload at 0x100000",
       {chunk(0x100000, 4)},
       0x50160,
       0x50168,
       schedule_error("send instruction operand")},
      {"header at 0x100000", good, 0x100000, 0x50168, schedule_error("send instruction operand")},
      {"close at 0x100000", good, 0x50160, 0x100000, schedule_error("send instruction operand")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tile_to_host_target_instructions(c.chunks, c.packet_address, c.close_address), c.expected)
        << c.what;
  }
}

// Both directions must end with the transfer end and then the row return. No sync word may appear
// anywhere in them, so code that joins these programs to others has to supply its own.
TEST(HostTargetPrograms, CarryNoSyncWordAndEndWithTheTransferEnd) {
  const auto h2t = assemble_host_to_tile_target_program(63, 0x50000, 0x40, 0x1000, 0x54000);
  const auto t2h = assemble_tile_to_host_target_program(2, 0x52000, 0x40, 0x800, 0x50160, 0x501A0);
  ASSERT_TRUE(h2t && t2h);
  for (const Words* words : {&h2t->instructions, &t2h->instructions}) {
    // Without this, size() - 2 would wrap around on a shorter list and index far outside it.
    ASSERT_GE(words->size(), 2u);
    EXPECT_EQ((*words)[words->size() - 2], HOST_TRANSFER_END_INSTRUCTION);
    EXPECT_EQ(words->back(), ROW_RETURN_INSTRUCTION);
    for (const std::uint32_t word : *words) {
      EXPECT_NE(word, SYNC_HOST_INSTRUCTION);
      EXPECT_NE(word, SYNC_ALL_INSTRUCTION);
    }
  }
}

// A vector that grows by push_back usually ends with spare capacity, so equal size and capacity
// show that the writers work out their word counts beforehand. Adding an instruction or header to
// a writer means changing its reserved size too.
TEST(HostPrograms, ListsAreAllocatedAtTheirFinalSize) {
  const auto h2t = assemble_host_to_tile_target_program(63, 0x50000, 0x40, 0x1000, 0x54000);
  const auto t2h = assemble_tile_to_host_target_program(2, 0x52000, 0x40, 0x800, 0x50160, 0x501A0);
  const auto read = assemble_host_command_read_program(0x50160, 0x50180, 0x1000);
  ASSERT_TRUE(h2t && t2h && read);
  // Pointers are used because a copied vector may get a new, fitted allocation, which would hide
  // spare capacity in the original.
  for (const TileToHostProgram* program : {&*h2t, &*t2h, &*read}) {
    EXPECT_EQ(program->instructions.capacity(), program->instructions.size());
    EXPECT_EQ(program->packet_words.capacity(), program->packet_words.size());
  }
}

}  // namespace
}  // namespace norax_exchange
