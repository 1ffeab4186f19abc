// Host transfer programs.
#include "norax_exchange/host_program.hpp"

#include <array>
#include <cstddef>
#include <limits>

#include "norax_exchange/encoding.hpp"
#include "norax_exchange/topology.hpp"

namespace norax_exchange {
namespace {

constexpr std::uint32_t HOST_DIRECTION = detail::HOST_SEND_DIRECTION;
constexpr std::uint8_t HOST_STREAM_SPECIAL = 0xA6;  // special register of the stream length
constexpr std::uint32_t HEADER_BYTES = 8;           // headers start on 8-byte boundaries
constexpr std::uint32_t COMMAND_READ_DELAY = 72;    // from the completion to the destination send
constexpr std::uint16_t XREQ_BITMAP_TILES = 1792;   // ids with a bit in the xreq bitmap
constexpr std::uint32_t XREQ_WORD0_BITS = 24;       // bitmap indices held in word 0

bool is_header_address(std::uint32_t address) {
  return address % HEADER_BYTES == 0;
}

// The xreq bitmap of a tile below 1792: two bits per physical row, the
// second for ids whose lane has its high bit set; indices 0-23 in word 0,
// 24-55 in word 1. An id below 1792 has no bits above its row field.
std::array<std::uint32_t, 2> xreq_bitmap(std::uint16_t physical_tile) {
  static_assert(XREQ_BITMAP_TILES <= std::uint32_t{1} << (detail::TILE_ROW.shift + detail::TILE_ROW.width));
  const std::uint32_t index = detail::TILE_ROW.get(physical_tile) * 2 + detail::LANE_HIGH.get(physical_tile);
  if (index < XREQ_WORD0_BITS) return {std::uint32_t{1} << index, 0};
  return {0, std::uint32_t{1} << (index - XREQ_WORD0_BITS)};
}

// A send of the `count_minus_one` + 1 words at word address `base_word`,
// given as 64 bits so that an address past 32 bits fails like any too-large one.
Result<std::uint32_t> host_send(std::uint32_t count_minus_one, std::uint64_t base_word) {
  if (base_word > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(ExchangeError::Schedule("send instruction operand"));
  }
  return encode_send(count_minus_one, HOST_DIRECTION, static_cast<std::uint32_t>(base_word));
}

}  // namespace

Result<TileToHostProgram> assemble_host_xreq_program(std::uint16_t target_physical_tile,
                                                     std::uint32_t packet_address) {
  if (auto valid = validate_host_tile(target_physical_tile); !valid) return std::unexpected(valid.error());
  if (target_physical_tile >= XREQ_BITMAP_TILES) return std::unexpected(ExchangeError::HostPacket());
  if (!is_header_address(packet_address)) return std::unexpected(ExchangeError::HostPacket());
  const auto bitmap = xreq_bitmap(target_physical_tile);
  const auto send = encode_send(1, HOST_DIRECTION, packet_address >> 2);
  if (!send) return std::unexpected(send.error());
  return TileToHostProgram{
      .instructions = {*send, ROW_RETURN_INSTRUCTION},
      .packet_words = {bitmap[0], bitmap[1]},
  };
}

Result<TileToHostProgram> assemble_host_command_read_program(std::uint32_t packet_address,
                                                             std::uint32_t destination_address,
                                                             std::uint32_t host_offset) {
  if (!is_header_address(packet_address)) return std::unexpected(ExchangeError::HostPacket());
  const auto request = host_to_tile_packet(0, destination_address, host_offset, 4);
  if (!request) return std::unexpected(request.error());
  const auto bitmap_send = encode_send(1, HOST_DIRECTION, packet_address >> 2);
  if (!bitmap_send) return std::unexpected(bitmap_send.error());
  // The request header lies 8 bytes (2 words) after the bitmap; packet_address
  // is a multiple of 8, so this is (packet_address + 8) >> 2 without overflow.
  const auto request_send = encode_send(1, HOST_DIRECTION, (packet_address >> 2) + 2);
  if (!request_send) return std::unexpected(request_send.error());
  const auto destination_send = encode_send(0, HOST_DIRECTION, destination_address >> 2);
  if (!destination_send) return std::unexpected(destination_send.error());

  const auto bitmap = xreq_bitmap(0);
  constexpr std::uint32_t tile0_mux = *host_mux_for_tile(0);
  const std::array<std::uint32_t, 15> words = {
      setzi_m(8, tile0_mux),                          //  0 host mux of tile 0
      put_special_from_m8(detail::HOST_MUX_SPECIAL),  //  1 select it
      SYNC_HOST_INSTRUCTION,                          //  2
      setzi_m(8, 1),                                  //  3 the request moves one word
      put_special_from_m8(HOST_STREAM_SPECIAL),       //  4
      *bitmap_send,                                   //  5 the xreq bitmap of tile 0
      *request_send,                                  //  6 the request header
      HOST_TRANSFER_END_INSTRUCTION,                  //  7
      detail::HOST_COMPLETION_WORDS[0],               //  8 the local completion words
      detail::HOST_COMPLETION_WORDS[1],               //  9
      detail::HOST_COMPLETION_WORDS[2],               // 10
      ROW_ENTRY_INSTRUCTION,                          // 11
      delay(COMMAND_READ_DELAY),                      // 12
      *destination_send,                              // 13 one word from the destination
      ROW_RETURN_INSTRUCTION,                         // 14
  };
  return TileToHostProgram{
      .instructions = {words.begin(), words.end()},
      .packet_words = {bitmap[0], bitmap[1], request->word0, request->word1},
  };
}

Result<TileToHostProgram> assemble_host_to_tile_target_program(std::uint16_t physical_tile,
                                                               std::uint32_t tile_address,
                                                               std::uint32_t host_offset, std::uint32_t bytes,
                                                               std::uint32_t packet_address) {
  const auto chunks = plan_host_to_tile(physical_tile, tile_address, host_offset, bytes);
  if (!chunks) return std::unexpected(chunks.error());
  if (!is_header_address(packet_address)) return std::unexpected(ExchangeError::HostPacket());
  const auto first_send = encode_send(1, HOST_DIRECTION, packet_address >> 2);
  if (!first_send) return std::unexpected(first_send.error());

  // Every chunk starts inside the exchange window and holds at most 1024
  // bytes, so the transfer's word count stays far inside setzi's 20 bits.
  const std::size_t n = chunks->size();
  TileToHostProgram program;
  program.instructions.reserve(n + 4);
  program.instructions.push_back(setzi_m(8, bytes >> 2));  // words in the whole stream
  program.instructions.push_back(put_special_from_m8(HOST_STREAM_SPECIAL));
  program.instructions.push_back(*first_send);  // first header; the rest follow it
  program.instructions.insert(program.instructions.end(), n - 1, send_off(1, HOST_DIRECTION, 0));
  program.instructions.push_back(HOST_TRANSFER_END_INSTRUCTION);
  program.instructions.push_back(ROW_RETURN_INSTRUCTION);

  program.packet_words.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const HostPacketHeader& header = (*chunks)[i].header;
    const bool last = i + 1 == n;
    program.packet_words.push_back(last ? header.word0 : header.word0 & ~HOST_TO_TILE_STREAM_END_BITS);
    program.packet_words.push_back(header.word1);
  }
  return program;
}

Result<TileToHostProgram> assemble_tile_to_host_target_program(std::uint16_t physical_tile,
                                                               std::uint32_t tile_address,
                                                               std::uint32_t host_offset, std::uint32_t bytes,
                                                               std::uint32_t packet_address,
                                                               std::uint32_t command_address) {
  const auto chunks = plan_tile_to_host(physical_tile, tile_address, host_offset, bytes);
  if (!chunks) return std::unexpected(chunks.error());
  if (!is_header_address(packet_address)) return std::unexpected(ExchangeError::HostPacket());

  // The close header follows the chunk headers, 8 bytes each.
  const std::uint64_t close_address =
      std::uint64_t{packet_address} + std::uint64_t{HEADER_BYTES} * chunks->size();
  if (close_address > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(ExchangeError::HostPacket());
  }
  const auto close = zero_byte_read_packet(physical_tile, command_address);
  if (!close) return std::unexpected(close.error());
  auto instructions =
      tile_to_host_target_instructions(*chunks, packet_address, static_cast<std::uint32_t>(close_address));
  if (!instructions) return std::unexpected(instructions.error());

  TileToHostProgram program{.instructions = std::move(*instructions), .packet_words = {}};
  program.packet_words.reserve(2 * chunks->size() + 2);
  for (const HostTransferChunk& chunk : *chunks) {
    program.packet_words.push_back(chunk.header.word0);
    program.packet_words.push_back(chunk.header.word1);
  }
  program.packet_words.push_back(close->word0);
  program.packet_words.push_back(close->word1);
  return program;
}

Result<std::vector<std::uint32_t>> tile_to_host_target_instructions(std::span<const HostTransferChunk> chunks,
                                                                    std::uint32_t packet_address,
                                                                    std::uint32_t close_address) {
  if (chunks.empty() || !is_header_address(packet_address))
    return std::unexpected(ExchangeError::HostPacket());
  // A payload send moves whole words from a word address: a chunk that is not
  // whole words, or starts off a word boundary, would lose or move bytes. The
  // close header starts on a header boundary like every other header.
  for (const HostTransferChunk& chunk : chunks) {
    if (chunk.bytes < 4 || chunk.bytes % 4 != 0 || chunk.tile_address % 4 != 0) {
      return std::unexpected(ExchangeError::HostPacket());
    }
  }
  if (!is_header_address(close_address)) return std::unexpected(ExchangeError::HostPacket());

  std::vector<std::uint32_t> instructions;
  instructions.reserve(2 * chunks.size() + 6);
  instructions.push_back(setzi_m(8, 1));  // the same whatever the transfer's size
  instructions.push_back(put_special_from_m8(HOST_STREAM_SPECIAL));
  const std::uint64_t header_base = packet_address >> 2;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const auto header_send = host_send(1, header_base + 2 * std::uint64_t{i});
    if (!header_send) return std::unexpected(header_send.error());
    const auto payload_send =
        encode_send(chunks[i].bytes / 4 - 1, HOST_DIRECTION, chunks[i].tile_address >> 2);
    if (!payload_send) return std::unexpected(payload_send.error());
    instructions.push_back(*header_send);
    instructions.push_back(*payload_send);
  }
  instructions.push_back(delay(1));  // between the last payload and the close header
  const auto close_send = encode_send(1, HOST_DIRECTION, close_address >> 2);
  if (!close_send) return std::unexpected(close_send.error());
  instructions.push_back(*close_send);
  instructions.push_back(HOST_TRANSFER_END_INSTRUCTION);
  instructions.push_back(ROW_RETURN_INSTRUCTION);
  return instructions;
}

}  // namespace norax_exchange
