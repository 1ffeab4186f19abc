// Reference words that the named checks and the unit tests both compare the
// library's output with: four point-to-point plans, four host packet headers,
// and the host programs of physical tile 260 (logical tile 100 of q420) and of
// a command read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <norax_exchange/encoding.hpp>
#include <norax_exchange/host_packet.hpp>

namespace tests::reference {

/// A point-to-point request between two logical tiles of q420 and the two rows it plans.
struct PointToPointPlan {
  std::uint16_t sender;
  std::uint16_t receiver;
  std::uint32_t count;
  norax_exchange::Row sender_row;
  norax_exchange::Row receiver_row;
};

inline constexpr std::array<PointToPointPlan, 4> POINT_TO_POINT_PLANS{{
    {0,
     1286,
     3,
     {0x41800003, 0x40A00086, 0x78400001, 0x43A00000, 0, 0, 0, 0, 0},
     {1, 0x41800003, 0x641C0000, 0x64008640, 0x61800000, 0x40A00007, 0x43A00000, 0, 0}},
    {736,
     100,
     52,
     {0x41800003, 0x40A0003E, 0x7E600002, 0x43A00000, 0, 0, 0, 0, 0},
     {1, 0x41800003, 0x641C0000, 0x61D00000, 0x64000640, 0x40A00038, 0x43A00000, 0, 0}},
    {1286,
     1471,
     65,
     {0x41800003, 0x40A0007D, 0x7FE00002, 0x70000002, 0x43A00000, 0, 0, 0, 0},
     {1, 0x41800003, 0x641C0000, 0x61980000, 0x64030640, 0x40A00038, 0x43A00000, 0, 0}},
    {32,
     0,
     4148,
     {0x41800003, 0x40A0006C, 0x7FE00001, 0x766FC001, 0x43A00000, 0, 0, 0, 0},
     {1, 0x41800003, 0x641C0000, 0x61980000, 0x67FFC640, 0x40A00038, 0x43A00000, 0, 0}},
}};

/// The headers that the three header builders give for four requests.
struct HostPacketHeaders {
  norax_exchange::HostPacketHeader tile_to_host;           // tile_to_host_packet(0, 64, 64)
  norax_exchange::HostPacketHeader host_to_tile;           // host_to_tile_packet(0, 0x50120, 64, 64)
  norax_exchange::HostPacketHeader zero_byte_read;         // zero_byte_read_packet(2, 0x50180)
  norax_exchange::HostPacketHeader tile_to_host_odd_tile;  // tile_to_host_packet(1409, 64, 64)
};

inline constexpr HostPacketHeaders HOST_PACKET_HEADERS{
    .tile_to_host = {0xA0000000, 0x11},
    .host_to_tile = {0xEC000209, 0x11},
    .zero_byte_read = {0xCC01020C, 0},
    .tile_to_host_odd_tile = {0xA2C08000, 0x80000011},
};

/// The instruction words and packet words of one host program.
template <std::size_t Instructions, std::size_t PacketWords>
struct HostProgramWords {
  std::array<std::uint32_t, Instructions> instructions;
  std::array<std::uint32_t, PacketWords> packet_words;
};

/// `assemble_host_xreq_program(260, 0x50120)`.
inline constexpr HostProgramWords<2, 2> TILE_260_XREQ{
    .instructions =
        {
            0x782A0243,  // send the two bitmap words at 0x50120
            0x43A00000,  // return
        },
    .packet_words = {0x00000100, 0x00000000},  // bitmap: tile 260 is index 8, bit 8 of word 0
};

/// `assemble_tile_to_host_target_program(260, 0x50120, 0x40, 0x40, 0x50160, 0x50180)`.
inline constexpr HostProgramWords<8, 4> TILE_260_TILE_TO_HOST{
    .instructions =
        {
            0x19800001,  // setzi_m(8, 1)
            0x438080A6,  // put_special_from_m8(0xA6)
            0x782A02C3,  // send the two-word header at 0x50160
            0x79EA0243,  // send the 16 payload words at 0x50120
            0x40A00001,  // delay(1)
            0x782A02D3,  // send the close header at 0x50168
            0x41800000,  // end of the host transfer
            0x43A00000,  // return
        },
    .packet_words =
        {
            0xA0820000, 0x00000011,  // tile_to_host_packet(260, 0x40, 0x40)
            0xCC82020C, 0x00000000,  // zero_byte_read_packet(260, 0x50180)
        },
};

/// `assemble_host_to_tile_target_program(260, 0x50120, 0x40, 0x40, 0x50170)`.
inline constexpr HostProgramWords<5, 2> TILE_260_HOST_TO_TILE{
    .instructions =
        {
            0x19800010,  // setzi_m(8, 16): the 0x40 bytes as 16 words
            0x438080A6,  // put_special_from_m8(0xA6)
            0x782A02E3,  // send the header at 0x50170
            0x41800000,  // end of the host transfer
            0x43A00000,  // return
        },
    .packet_words = {0xEC820209,
                     0x00000011},  // host_to_tile_packet(260, 0x50120, 0x40, 0x40), stream end kept
};

/// The packet words of `assemble_host_command_read_program(0x50160, 0x50180, 0x1000)`.
inline constexpr std::array<std::uint32_t, 4> COMMAND_READ_PACKET_WORDS{
    0x00000001, 0x00000000,  // the xreq bitmap of physical tile 0
    0xCC00020C, 0x00004001,  // the request for one word from host offset 0x1000 to tile address 0x50180
};

}  // namespace tests::reference
