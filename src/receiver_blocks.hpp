// The passes over a multicast receiver list: the test of its ids against the
// table; the walk that marks its tiles, finds whether any was marked already
// and works out each receiver's mux time; and the writer of its rows. Every
// receiver row of one plan is the same shape except for two words: the
// arrival word, whose cycle field holds the receiver's receive cycle, and the
// receive-window word, whose cycle field holds the window operand plus the
// receiver's phase. Internal to the library: not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "mux_times.hpp"
#include "norax_exchange/encoding.hpp"
#include "norax_exchange/topology.hpp"
#include "pass_paths.hpp"

namespace norax_exchange::detail {

/// Whether every id of a list is below `tiles` (1 to 0x8000), four ids at a
/// time in a 64-bit word.
[[nodiscard]] bool receivers_inside(std::span<const std::uint16_t> ids, std::size_t tiles) noexcept;

/// The smallest and the largest of a list's mux times.
struct MuxRange {
  std::int32_t minimum;
  std::int32_t maximum;
  friend constexpr bool operator==(const MuxRange&, const MuxRange&) = default;
};

/// The range of no mux times, from which every walk starts: the first time
/// it takes in becomes both its minimum and its maximum.
inline constexpr MuxRange EMPTY_MUX_RANGE{std::numeric_limits<std::int32_t>::max(),
                                          std::numeric_limits<std::int32_t>::min()};

/// `range` widened to hold `time`.
[[nodiscard]] constexpr MuxRange widened(MuxRange range, std::int32_t time) noexcept {
  return {time < range.minimum ? time : range.minimum, time > range.maximum ? time : range.maximum};
}

/// What a walk finds: the range of the mux times, and whether any receiver's
/// tile was marked when its turn came (by the marks the walk began with or by
/// an earlier receiver).
struct WalkFound {
  MuxRange range;
  bool marked_before;
  friend constexpr bool operator==(const WalkFound&, const WalkFound&) = default;
};

/// Tile marks of one 32-bit word per tile, 0 or 1: whole words, as a
/// processor stores them without merging a part into the word around it.
struct WordMarks {
  std::uint32_t* words;

  /// Marks `tile`; returns its mark as it was, non-zero when it was marked.
  std::uint64_t mark(std::size_t tile) const noexcept {
    const std::uint64_t was = words[tile];
    words[tile] = 1;
    return was;
  }
};

/// Tile marks of one bit per tile, bit `tile % 64` of word `tile / 64`.
struct BitMarks {
  std::uint64_t* words;

  /// Marks `tile`; returns its mark as it was, non-zero when it was marked.
  std::uint64_t mark(std::size_t tile) const noexcept {
    const std::uint64_t bit = std::uint64_t{1} << (tile % 64);
    const std::uint64_t was = words[tile / 64] & bit;
    words[tile / 64] |= bit;
    return was;
  }
};

/// A list's receivers as a walk reads them, and where it puts what it works
/// out: every id is below `table.size()` (the caller has tested), `table`
/// holds the `DestinationTerms` of each logical tile, and `terms` and `mux`
/// have room for every receiver.
struct ReceiverWalk {
  std::span<const std::uint16_t> ids;
  std::span<const std::uint32_t> table;
  std::uint32_t source;
  std::uint32_t* terms;
  std::int32_t* mux;
};

/// The walk, receivers `first` onwards, continuing from `found`: for every
/// receiver i in order, with tile t = ids[i], marks t (noting whether it was
/// marked already) and works out terms[i] = table[t] and
/// mux[i] = MuxTimesFrom(source).from_terms(terms[i]), widening the range by
/// it; `times` is that `MuxTimesFrom` or the `MuxTimeTable` of the source.
/// The receiver-set rule is this walk with the sender marked first: a
/// receiver repeats an earlier one or is the sender exactly when its tile is
/// marked when its turn comes. The one statement of the walk for both kinds
/// of marks; the wide form below gives what this gives over word marks.
template <class Marks, class Times>
[[nodiscard]] WalkFound walk_each(const ReceiverWalk& walk, Marks marks, const Times& times,
                                  std::size_t first = 0,
                                  WalkFound found = {EMPTY_MUX_RANGE, false}) noexcept {
  // Held in locals, so that no store through the marks or the outputs makes
  // the compiler read a field of `walk` again.
  const std::uint16_t* ids = walk.ids.data();
  const std::uint32_t* table = walk.table.data();
  std::uint32_t* terms = walk.terms;
  std::int32_t* mux = walk.mux;
  const std::size_t n = walk.ids.size();
  MuxRange range = found.range;
  std::uint64_t marked_before = found.marked_before ? 1 : 0;
  for (std::size_t i = first; i < n; ++i) {
    const std::uint16_t tile = ids[i];
    marked_before |= marks.mark(tile);
    const std::uint32_t own = table[tile];
    const std::int32_t time = times.from_terms(own);
    terms[i] = own;
    mux[i] = time;
    range = widened(range, time);
  }
  return {range, marked_before != 0};
}

/// `walk_each` over word marks from the first receiver with no range yet.
/// `ids` is not empty. Both forms give the same marks, terms, times and result.
struct WalkReceivers {
  /// One receiver at a time, on every processor: `walk_each` with the
  /// source's `MuxTimeTable`.
  static WalkFound portable(const ReceiverWalk& walk, WordMarks marks) noexcept;
  /// The mux times eight receivers at a time; defined only where `WIDE_PASSES_BUILT`.
  static WalkFound wide(const ReceiverWalk& walk, WordMarks marks) noexcept;
};

/// `WalkReceivers` in the form this build and processor run.
[[nodiscard]] inline WalkFound walk_receivers(const ReceiverWalk& walk, WordMarks marks) noexcept {
  return run_pass<WalkReceivers>(walk, marks);
}

/// The word of a receiver row that holds its receive window: the first
/// receive stage, just after the arrival word, or the second, after the data
/// stage. The only two places a multicast row's window takes.
enum class WindowWord : std::size_t { FirstStage = 2, SecondStage = 3 };

/// The rows a writer appends: `count` rows, row i being `shape` with
///   word 1       shape[1] + xpic_word::A.place(start + mux[i])
///   word window  shape[window] + (terms[i] & DestinationTerms::PHASE.mask())
/// The caller has checked that every start + mux[i] lies in
/// 0..xpic_word::A.max(), that shape[1] holds 0 in that field, and that no
/// phase carries out of the window word's cycle field, so each word is a
/// plain sum that passes no bit into a neighbouring field.
struct ReceiverRows {
  const Row& shape;
  WindowWord window;
  const std::int32_t* mux;
  const std::uint32_t* terms;
  std::size_t count;
  std::int32_t start;
};

/// Gives rows[0..length), which hold the shape, the two words of their own of
/// the input's rows first..first + length, as `ReceiverRows` defines them.
inline void set_receiver_words(Row* rows, const ReceiverRows& input, std::size_t first,
                               std::size_t length) noexcept {
  // Held in locals: the stores into the rows may alias the shape and the input.
  const auto window = static_cast<std::size_t>(input.window);
  const std::uint32_t arrival = input.shape[1];
  const std::uint32_t window_base = input.shape[window];
  const std::int32_t start = input.start;
  const std::int32_t* mux = input.mux + first;
  const std::uint32_t* terms = input.terms + first;
  for (std::size_t i = 0; i < length; ++i) {
    rows[i][1] = arrival + xpic_word::A.place(static_cast<std::uint32_t>(start + mux[i]));
    rows[i][window] = window_base + (terms[i] & DestinationTerms::PHASE.mask());
  }
}

/// Appends the rows to `rows`, whose capacity already holds them. Both forms
/// append the same rows.
struct AppendReceiverRows {
  /// In blocks on every processor: each block of rows appended as copies of
  /// the shape, then given their own words while their lines are at hand.
  static void portable(std::vector<Row>& rows, const ReceiverRows& input);
  /// Eight rows at a time with 32-byte stores; defined only where `WIDE_PASSES_BUILT`.
  static void wide(std::vector<Row>& rows, const ReceiverRows& input);
};

/// `AppendReceiverRows` in the form this build and processor run.
inline void append_receiver_rows(std::vector<Row>& rows, const ReceiverRows& input) {
  run_pass<AppendReceiverRows>(rows, input);
}

}  // namespace norax_exchange::detail
