// The passes over a long multicast receiver list: the test of its ids
// against the table; the walk that marks its tiles and works out each
// receiver's mux time; and the writer of its rows. The bounds test takes
// sixteen ids at a time and the others eight, where the build and the
// processor allow. Every receiver row of one plan is the same shape except
// for two words: the arrival word, whose cycle field holds the receiver's
// receive cycle, and the receive-window word, whose cycle field holds the
// window operand plus the receiver's phase. Internal to the library: not
// installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "mux_times.hpp"
#include "norax_exchange/encoding.hpp"
#include "norax_exchange/topology.hpp"

namespace norax_exchange::detail {

/// Whether every id of a list is below `tiles` (1 to 0x8000). Uses
/// `receivers_inside_wide` where it is available, else
/// `receivers_inside_portable`; both give the same answer.
[[nodiscard]] bool receivers_inside(std::span<const std::uint16_t> ids, std::size_t tiles) noexcept;

/// As `receivers_inside`, four ids at a time in a 64-bit word, on every processor.
[[nodiscard]] bool receivers_inside_portable(std::span<const std::uint16_t> ids, std::size_t tiles) noexcept;

/// As `receivers_inside`, sixteen ids at a time, the answer in `inside`.
/// Where the build or the processor cannot, it returns false.
bool receivers_inside_wide(std::span<const std::uint16_t> ids, std::size_t tiles, bool& inside) noexcept;

/// The smallest and the largest of a list's mux times.
struct MuxRange {
  std::int32_t minimum;
  std::int32_t maximum;
};

/// A long list's receivers as the walk reads them, and where it puts what it
/// finds: every id is below `table.size()` (the caller has tested), `table`
/// holds the `DestinationTerms` of each logical tile, `map` has a byte for
/// each of them, and `terms` and `mux` have room for every receiver.
struct ReceiverWalk {
  std::span<const std::uint16_t> ids;
  std::span<const std::uint32_t> table;
  std::uint32_t source;
  std::uint8_t* map;
  std::uint32_t* terms;
  std::int32_t* mux;
};

/// For every receiver i, with tile t = ids[i]: sets map[t] to 1, and works
/// out terms[i] = table[t] and mux[i] = MuxTimesFrom(source).from_terms(terms[i]);
/// returns the range of the mux times. `ids` is not empty. Uses
/// `walk_receivers_wide` where it is available, else
/// `walk_receivers_portable`; both give the same marks, terms and times.
MuxRange walk_receivers(const ReceiverWalk& walk) noexcept;

/// As `walk_receivers`, one receiver at a time, on every processor.
MuxRange walk_receivers_portable(const ReceiverWalk& walk) noexcept;

/// As `walk_receivers`, the mux times eight receivers at a time. Where the
/// build or the processor cannot, it writes nothing and returns false.
bool walk_receivers_wide(const ReceiverWalk& walk, MuxRange& range) noexcept;

/// The rows a writer appends: `count` rows, row i being `shape` with
///   word 1             shape[1] + xpic_word::A.place(start + mux[i])
///   word window_index  shape[window_index] + (terms[i] & DestinationTerms::PHASE.mask())
/// `window_index` is 2 or 3. The caller has checked that every start + mux[i]
/// lies in 0..xpic_word::A.max(), that shape[1] holds 0 in that field, and
/// that no phase carries out of the window word's cycle field, so each word
/// is a plain sum that passes no bit into a neighbouring field.
struct ReceiverRows {
  const Row& shape;
  std::size_t window_index;
  const std::int32_t* mux;
  const std::uint32_t* terms;
  std::size_t count;
  std::int32_t start;
};

/// Gives `row`, which holds the shape, the two words of its own of a receiver
/// with mux time `mux` and terms `terms`, as `ReceiverRows` defines them.
inline void set_receiver_words(Row& row, const Row& shape, std::size_t window_index, std::int32_t start,
                               std::int32_t mux, std::uint32_t terms) noexcept {
  row[1] = shape[1] + xpic_word::A.place(static_cast<std::uint32_t>(start + mux));
  row[window_index] = shape[window_index] + (terms & DestinationTerms::PHASE.mask());
}

/// Appends the rows to `rows`, whose capacity already holds them. Uses
/// `append_receiver_rows_wide` where it is available, else
/// `append_receiver_rows_portable`; both append the same rows.
void append_receiver_rows(std::vector<Row>& rows, const ReceiverRows& input);

/// As `append_receiver_rows`, row by row, on every processor.
void append_receiver_rows_portable(std::vector<Row>& rows, const ReceiverRows& input);

/// As `append_receiver_rows`, eight rows at a time with 32-byte stores. Where
/// the build or the processor cannot, it appends nothing and returns false.
bool append_receiver_rows_wide(std::vector<Row>& rows, const ReceiverRows& input);

}  // namespace norax_exchange::detail
