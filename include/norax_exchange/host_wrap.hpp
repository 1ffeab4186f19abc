// Host operation wrappers: turn a bare host operation into the program a tile
// runs, with the host-mux selection, an entry sync and the completion trailer.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "norax_exchange/encoding.hpp"
#include "norax_exchange/error.hpp"

namespace norax_exchange {

namespace detail {

inline constexpr std::uint32_t HOST_SEND_DIRECTION = 3;      // the route field of every send toward the host
inline constexpr std::uint8_t HOST_MUX_SPECIAL = 0xA0;       // special register of the host mux
inline constexpr std::uint32_t HOST_MUX_COMPLETION = 0x640;  // mux value of the completion words

/// The completion words that end every host program, ahead of its return word.
inline constexpr std::array<std::uint32_t, 3> HOST_COMPLETION_WORDS = {
    SYNC_ALL_INSTRUCTION,                   // wait for every tile
    setzi_m(8, HOST_MUX_COMPLETION),        // m8 = 0x640
    put_special_from_m8(HOST_MUX_SPECIAL),  // select it as the host mux
};

}  // namespace detail

/// Wraps `operation` (a word list ending with `ROW_RETURN_INSTRUCTION`) for
/// `physical_tile`: the tile's host mux, `entry_sync`, the operation's body and
/// the completion trailer; the operation's length + 6 words. The operation's
/// shape is checked before the tile.
[[nodiscard]] Result<std::vector<std::uint32_t>> wrap_host_operation(std::uint16_t physical_tile,
                                                                     std::span<const std::uint32_t> operation,
                                                                     std::uint32_t entry_sync);

/// `wrap_host_operation` for the xreq tile: entry sync `SYNC_HOST_INSTRUCTION`.
[[nodiscard]] Result<std::vector<std::uint32_t>> wrap_host_xreq_operation(
    std::uint16_t physical_tile, std::span<const std::uint32_t> operation);

/// `wrap_host_operation` for the target tile: entry sync `SYNC_ALL_INSTRUCTION`.
[[nodiscard]] Result<std::vector<std::uint32_t>> wrap_host_target_operation(
    std::uint16_t physical_tile, std::span<const std::uint32_t> operation);

/// Wraps a target operation for a tile that also sends the xreq bitmap at
/// `xreq_packet_address` (a multiple of 8): entry sync `SYNC_HOST_INSTRUCTION`,
/// and the bitmap send placed after the body's first two words; the
/// operation's length + 7 words.
[[nodiscard]] Result<std::vector<std::uint32_t>> wrap_combined_host_operation(
    std::uint16_t physical_tile, std::span<const std::uint32_t> operation, std::uint32_t xreq_packet_address);

/// Appends the three completion words (no return word) to `instructions`.
void append_local_host_completion(std::vector<std::uint32_t>& instructions);

}  // namespace norax_exchange
