// Mux times from one sender to many receivers, for the multicast planner.
// Internal to the library: not installed.
#pragma once

#include <array>
#include <cstdint>

#include "norax_exchange/encoding.hpp"
#include "norax_exchange/topology.hpp"

namespace norax_exchange {
namespace detail {

/// The destination's part of the mux time and its phase, for the multicast
/// planner's walk over many receivers. `time_to_mux` is stated once, in
/// parts, in topology.hpp; this form and `SourceTerms` hold those parts, and
/// `MuxTimesFrom` adds them as `time_to_mux` does. The second form stays for
/// speed: a receiver's parts are then one table read away, and the source's
/// worked out once per plan. The route-timing tests pin the two forms together
/// over every pair of the 11 bits that route timing reads. A table over the
/// 2048 values of bits 0-10 holds, per destination, in one word:
///   bits 0-5   destination_route_offset(d), 1..47
///   bit  6     its half
///   bits 8-15  destination_fixed(d) + FIXED_BIAS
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

  static constexpr std::uint32_t of(std::uint32_t destination) noexcept {
    return TABLE[destination & ID_BITS.mask()];
  }

 private:
  // The bits of an id that route timing reads.
  static constexpr BitField ID_BITS{0, TILE_ROW.shift + TILE_ROW.width};

  static constexpr std::array<std::uint32_t, ID_BITS.max() + 1> TABLE = [] {
    std::array<std::uint32_t, ID_BITS.max() + 1> terms{};
    for (std::uint32_t id = 0; id < terms.size(); ++id) {
      const RouteFields fields(id);
      terms[id] = ROUTE_OFFSET.make(static_cast<std::uint32_t>(destination_route_offset(fields))) |
                  HALF.make(detail::HALF.get(id)) |
                  FIXED.make(static_cast<std::uint32_t>(destination_fixed(fields) + FIXED_BIAS)) |
                  PHASE.make(static_cast<std::uint32_t>(fields.row) * 2);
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
    const RouteFields fields(source);
    base[fields.half] = source_base(fields, true);
    base[fields.half ^ 1] = source_base(fields, false);
    offset = source_mux_column(fields) * 6;
  }
};

/// `time_to_mux` from one source to any destination, from the two parts.
class MuxTimesFrom {
 public:
  constexpr explicit MuxTimesFrom(std::uint32_t source) noexcept : source_(source) {}

  constexpr std::int32_t operator()(std::uint32_t destination) const noexcept {
    return from_terms(DestinationTerms::of(destination));
  }

  /// The mux time to the destination whose `DestinationTerms` are `terms`:
  /// the source's base for the destination's half, plus the fixed part and
  /// the route distance, as `time_to_mux` adds its parts.
  constexpr std::int32_t from_terms(std::uint32_t terms) const noexcept {
    using Terms = DestinationTerms;
    const std::int32_t displacement =
        static_cast<std::int32_t>(Terms::ROUTE_OFFSET.get(terms)) - source_.offset;
    const std::int32_t fixed = static_cast<std::int32_t>(Terms::FIXED.get(terms)) - Terms::FIXED_BIAS;
    return source_.base[Terms::HALF.get(terms)] + fixed + (displacement < 0 ? -displacement : displacement);
  }

 private:
  SourceTerms source_;
};

/// `MuxTimesFrom` for one source held as a table, for the portable walk over a
/// long list: `from_terms` is the base for the destination's half plus the
/// route distance, both read from the route offset and the half alone, plus
/// the fixed part, FIXED less FIXED_BIAS. The table holds, for every route
/// offset and half, `MuxTimesFrom::from_terms` of the terms with those fields
/// and FIXED 0, whose fixed part is -FIXED_BIAS, so an entry plus FIXED is
/// that sum itself.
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
