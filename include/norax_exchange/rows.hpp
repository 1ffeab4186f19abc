// Row post-processing: shifting a planned row in time, writing buffer addresses
// into its send and receive words, and making a point-to-point receiver runnable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "norax_exchange/encoding.hpp"
#include "norax_exchange/error.hpp"

namespace norax_exchange {

/// Delays a row that opens with the entry word by `cycles` (0 to 524288): one
/// delay word goes in after the entry word and the rest moves up one place.
/// 0 changes nothing, whatever the row holds. Errors: `Schedule("plan offset
/// entry")`, `Schedule("plan offset return")`, `Schedule("plan offset range")`
/// (return word at index 8, or too many cycles). On failure the row is unchanged.
[[nodiscard]] Status offset_plan(Row& row, std::uint32_t cycles) noexcept;

/// Writes the word address of the sender buffer at `byte_address` (a multiple
/// of 4, word address at most 0x3FFFF) into the first send word of `row`.
/// `Address(byte_address)` for a bad address or a row without a send word; on
/// failure the row is unchanged.
[[nodiscard]] Status patch_sender_address(Row& row, std::uint32_t byte_address) noexcept;

/// Writes the receive-window word of the buffer at `byte_address` (a multiple
/// of 4 from 0x50000, at most 0x1FFF words beyond it) into the first pic delay
/// word of `row`, and sets that word's bits 14 and 16. The cycles the word
/// advances stay. `Address(byte_address)` for a bad address or a row without a
/// pic delay word; on failure the row is unchanged.
[[nodiscard]] Status patch_receiver_address(Row& row, std::uint32_t byte_address) noexcept;

/// Clears the address field of the first send word of `words` and returns its
/// index and the word as it stood; nothing when there is no send word (the
/// words are then unchanged).
[[nodiscard]] std::optional<std::pair<std::size_t, std::uint32_t>> normalize_sender_instruction(
    std::span<std::uint32_t> words) noexcept;

/// The runnable form of a point-to-point receiver row: the leading patch index
/// dropped, and the sender's physical id written into the source-tile field of
/// the word the index names. `Schedule("point receiver patch index")` for an
/// index of 8 or more or an id above 0x1FFF. The input row is not changed.
[[nodiscard]] Result<Row> finalize_point_receiver(const Row& row, std::uint16_t source_physical) noexcept;

}  // namespace norax_exchange
