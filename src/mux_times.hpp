// Mux times from one sender to many receivers, for the multicast planner.
// Internal to the library: not installed.
#pragma once

#include <array>
#include <cstdint>

#include "norax_exchange/encoding.hpp"
#include "norax_exchange/topology.hpp"

namespace norax_exchange {
namespace detail {

/// The destination's part of the mux time, and its phase. Route timing reads
/// only bits 0-10 of either id, and the mux time splits into a part of the
/// source alone, a part of the destination alone and the route distance
/// between them:
///   mux = source_base[half(d)] + fixed(d) + |route_offset(d) - source_offset|
/// where fixed(d) = -raw column - 4 * column - 2 * tile row (-105..0), and
/// route_offset(d) = 6 * column plus the lane term 1, 2, 4 or 5 (1..47). A
/// table over the 2048 values of bits 0-10 holds, per destination, in one word:
///   bits 0-5   route_offset(d)
///   bit  6     half(d)
///   bits 8-15  fixed(d) + FIXED_BIAS
///   bits 19-24 the phase, twice the tile row, where a receive-window word
///              holds its cycles, so that the multicast planner adds it as it is
/// Every field lies below bit 31, so the word read as a signed 32-bit value
/// is the same number, as the eight-receiver walk reads it.
class DestinationTerms {
 public:
  static constexpr BitField ROUTE_OFFSET{0, 6};
  static constexpr BitField HALF{6, 1};
  static constexpr BitField FIXED{8, 8};
  static constexpr BitField PHASE = pic_word::A;
  static constexpr std::int32_t FIXED_BIAS = 128;
  static_assert(disjoint_fields(0, {ROUTE_OFFSET, HALF, FIXED, PHASE}) && PHASE.shift + PHASE.width < 32);

  static constexpr std::uint32_t of(std::uint32_t destination) noexcept { return TABLE[destination & 0x7FF]; }

 private:
  static constexpr std::array<std::uint32_t, 2048> TABLE = [] {
    std::array<std::uint32_t, 2048> terms{};
    for (std::uint32_t id = 0; id < terms.size(); ++id) {
      const std::int32_t raw = raw_column(id);
      const std::int32_t column = column_of(raw);
      const auto lane = static_cast<std::int32_t>(id & 3);
      const std::int32_t half = raw >> 3;
      const std::int32_t lane_term =
          lane <= 1 ? (half == lane ? 1 : 5) : (half == static_cast<std::int32_t>(id & 1) ? 2 : 4);
      const std::int32_t fixed = -raw - column * 4 - tile_row(id) * 2;
      terms[id] = ROUTE_OFFSET.make(static_cast<std::uint32_t>(column * 6 + lane_term)) |
                  HALF.make(static_cast<std::uint32_t>(half)) |
                  FIXED.make(static_cast<std::uint32_t>(fixed + FIXED_BIAS)) |
                  PHASE.make(static_cast<std::uint32_t>(tile_row(id)) * 2);
    }
    return terms;
  }();
};

/// The source's part of the mux time: its base for each half of the
/// destination and its route offset, 6 times its mux column.
struct SourceTerms {
  std::int32_t base[2];
  std::int32_t offset;

  constexpr explicit SourceTerms(std::uint32_t source) noexcept : base{}, offset{} {
    const std::int32_t raw = raw_column(source);
    const auto low = static_cast<std::int32_t>((source >> 2) & 7);
    const auto local = static_cast<std::int32_t>(((source >> 2) & 8) | ((source >> 3) & 3));
    const std::int32_t mux_column = column_of(raw) + ((raw >> 3) ^ static_cast<std::int32_t>(source & 1));
    const std::int32_t shared = local + ((low >> 1) ^ 3) + column_of(raw) * 4 + tile_row(source) * 2 - 34;
    const std::int32_t half = raw >> 3;
    base[half] = shared + low + 1;       // destination in the source's region
    base[half ^ 1] = shared + 16 - low;  // destination across the regions
    offset = mux_column * 6;
  }
};

/// `time_to_mux` from one source to any destination, from the two parts.
class MuxTimesFrom {
 public:
  constexpr explicit MuxTimesFrom(std::uint32_t source) noexcept : MuxTimesFrom(SourceTerms(source)) {}

  constexpr std::int32_t operator()(std::uint32_t destination) const noexcept {
    return from_terms(DestinationTerms::of(destination));
  }

  /// The mux time to the destination whose `DestinationTerms` are `terms`:
  /// the source's base for the destination's half, chosen by arithmetic
  /// rather than an indexed read, plus the fixed part and the route distance.
  constexpr std::int32_t from_terms(std::uint32_t terms) const noexcept {
    using Terms = DestinationTerms;
    const std::int32_t displacement = static_cast<std::int32_t>(Terms::ROUTE_OFFSET.get(terms)) - offset_;
    const std::int32_t fixed = static_cast<std::int32_t>(Terms::FIXED.get(terms)) - Terms::FIXED_BIAS;
    // -half is all ones for the second half and zero for the first.
    const std::int32_t half = static_cast<std::int32_t>(Terms::HALF.get(terms));
    return first_base_ + (base_change_ & -half) + fixed + (displacement < 0 ? -displacement : displacement);
  }

 private:
  constexpr explicit MuxTimesFrom(const SourceTerms& from) noexcept
      : first_base_(from.base[0]), base_change_(from.base[1] - from.base[0]), offset_(from.offset) {}

  std::int32_t first_base_;
  std::int32_t base_change_;
  std::int32_t offset_;
};

/// `MuxTimesFrom` for one source held as a table of its route part, for a walk
/// over many receivers: `from_terms` is the base for the destination's half
/// plus the route distance, both read from the route offset and the half
/// alone, plus the fixed part. The table holds, for every route offset and
/// half, `MuxTimesFrom::from_terms` of terms with those fields and a fixed
/// part of zero, so an entry plus the fixed part is that sum itself.
class MuxTimeTable {
 public:
  explicit MuxTimeTable(std::uint32_t source) noexcept {
    const MuxTimesFrom from(source);
    for (std::uint32_t key = 0; key < parts_.size(); ++key)
      parts_[key] = from.from_terms(key);
  }

  /// The mux time to the destination whose `DestinationTerms` are `terms`.
  std::int32_t from_terms(std::uint32_t terms) const noexcept {
    return parts_[terms & KEY_MASK] + static_cast<std::int32_t>(Terms::FIXED.get(terms));
  }

 private:
  using Terms = DestinationTerms;
  // The route offset and the half, side by side at the bottom of the terms.
  static_assert(Terms::ROUTE_OFFSET.shift == 0 && Terms::HALF.shift == Terms::ROUTE_OFFSET.width &&
                Terms::HALF.width == 1);
  static constexpr std::uint32_t KEY_MASK = Terms::ROUTE_OFFSET.mask() | Terms::HALF.mask();

  std::array<std::int32_t, KEY_MASK + 1> parts_;
};

}  // namespace detail
}  // namespace norax_exchange
