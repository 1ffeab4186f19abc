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
#include "pass_paths.hpp"

namespace norax_exchange::detail {

/// Whether every id of a list is below `tiles` (1 to 0x8000). Both forms
/// give the same answer.
struct ReceiversInside {
  /// Four ids at a time in a 64-bit word, on every processor.
  static bool portable(std::span<const std::uint16_t> ids, std::size_t tiles) noexcept;
  /// Sixteen ids at a time; defined only where `WIDE_PASSES_BUILT`.
  static bool wide(std::span<const std::uint16_t> ids, std::size_t tiles) noexcept;
};

/// `ReceiversInside` in the form this build and processor run.
[[nodiscard]] inline bool receivers_inside(std::span<const std::uint16_t> ids, std::size_t tiles) noexcept {
  return run_pass<ReceiversInside>(ids, tiles);
}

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
/// returns the range of the mux times. `ids` is not empty. Both forms give
/// the same marks, terms, times and range.
struct WalkReceivers {
  /// One receiver at a time, on every processor.
  static MuxRange portable(const ReceiverWalk& walk) noexcept;
  /// The mux times eight receivers at a time; defined only where `WIDE_PASSES_BUILT`.
  static MuxRange wide(const ReceiverWalk& walk) noexcept;
};

/// `WalkReceivers` in the form this build and processor run.
inline MuxRange walk_receivers(const ReceiverWalk& walk) noexcept {
  return run_pass<WalkReceivers>(walk);
}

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

/// Appends the rows to `rows`, whose capacity already holds them. Both forms
/// append the same rows.
struct AppendReceiverRows {
  /// Row by row, on every processor.
  static void portable(std::vector<Row>& rows, const ReceiverRows& input);
  /// Eight rows at a time with 32-byte stores; defined only where `WIDE_PASSES_BUILT`.
  static void wide(std::vector<Row>& rows, const ReceiverRows& input);
};

/// `AppendReceiverRows` in the form this build and processor run.
inline void append_receiver_rows(std::vector<Row>& rows, const ReceiverRows& input) {
  run_pass<AppendReceiverRows>(rows, input);
}

}  // namespace norax_exchange::detail
