// Tile topology and tile-to-tile exchange planning: the logical-to-physical tile
// table, route timing between two tiles, and the point-to-point and multicast planners.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "norax_exchange/debug.hpp"
#include "norax_exchange/encoding.hpp"
#include "norax_exchange/error.hpp"

namespace norax_exchange {

/// Tiles of the q420 numbering.
inline constexpr std::size_t Q420_TILE_COUNT = 1472;
/// The largest number of 32-bit words one exchange moves (the smallest is 1).
/// 4148 - 53 = 0xFFF fills the 12-bit cycle field of the receiver's data stage.
inline constexpr std::uint32_t EXCHANGE_MAX_COUNT = 4148;

namespace detail {

// Fields of a physical tile id as route timing reads them (bit 0 lowest):
//   id{1-0}  = LANE, of a destination; its low bit LANE_LOW also enters a
//              source's mux column, and its high bit LANE_HIGH picks one of
//              the two bits a physical row has in a host request bitmap
//   id{5-2}  = RAW_COLUMN, 0..15: HALF (id{5}) and COLUMN_LOW (id{4-2}); two
//              ids share a region when their halves agree; LOCAL (id{4-3}) is
//              the pair of columns that a source's crossing term reads
//   id{10-6} = TILE_ROW
// A raw column up to 7 is the column itself; from 8 on it is 15 minus the
// column, so each half numbers its columns 0 to 7. Every field is masked, so
// no sum below can overflow whatever the id's upper bits hold.
inline constexpr BitField LANE{0, 2};
inline constexpr BitField LANE_LOW{0, 1};
inline constexpr BitField LANE_HIGH{1, 1};
inline constexpr BitField RAW_COLUMN{2, 4};
inline constexpr BitField COLUMN_LOW{2, 3};
inline constexpr BitField LOCAL{3, 2};
inline constexpr BitField HALF{5, 1};
inline constexpr BitField TILE_ROW{6, 5};
static_assert(disjoint_fields(0, {LANE, RAW_COLUMN, TILE_ROW}) && disjoint_fields(0, {LANE_LOW, LANE_HIGH}) &&
              disjoint_fields(0, {COLUMN_LOW, HALF}) && LANE.mask() == (LANE_LOW.mask() | LANE_HIGH.mask()) &&
              RAW_COLUMN.mask() == (COLUMN_LOW.mask() | HALF.mask()) &&
              (LOCAL.mask() & ~COLUMN_LOW.mask()) == 0);

/// The field `field` of tile id `id`, as a signed number for the sums below.
constexpr std::int32_t id_field(BitField field, std::uint32_t id) noexcept {
  return static_cast<std::int32_t>(field.get(id));
}
constexpr std::int32_t raw_column(std::uint32_t id) noexcept {
  return id_field(RAW_COLUMN, id);
}
/// The column within the id's half: COLUMN_LOW in the first half, and in the
/// second 15 - RAW_COLUMN = 7 - COLUMN_LOW, which is COLUMN_LOW with its three
/// bits turned; without a branch.
constexpr std::int32_t column(std::uint32_t id) noexcept {
  return id_field(COLUMN_LOW, id) ^ (id_field(HALF, id) * 7);
}
constexpr std::int32_t tile_row(std::uint32_t id) noexcept {
  return id_field(TILE_ROW, id);
}

// Route timing, in the parts that the multicast planner tables. The mux time
// from source s to destination d is
//   source_base(s, same region) + destination_fixed(d) + |route_displacement(s, d)|
// where the displacement is destination_route_offset(d) - 6 * source_mux_column(s):
// one part of the source alone (for each of the two regions the destination
// may lie in), one of the destination alone, and the route distance between
// the two. The terms are those of the route as it runs: the source's crossing
// term and edge, its turn into or across the regions, the destination's edge
// and the difference of the two rows (see `time_to_mux`).

/// The fields of one tile id that route timing reads, each decoded once.
struct RouteFields {
  std::int32_t lane_low, lane_high, half, raw, column, column_low, local, row;

  constexpr explicit RouteFields(std::uint32_t id) noexcept
      : lane_low(id_field(LANE_LOW, id)),
        lane_high(id_field(LANE_HIGH, id)),
        half(id_field(HALF, id)),
        raw(raw_column(id)),
        column(detail::column(id)),
        column_low(id_field(COLUMN_LOW, id)),
        local(id_field(LOCAL, id)),
        row(tile_row(id)) {}
};

/// The column through which a source's sends leave it: its own, moved one on
/// when its lane's low bit differs from its half.
constexpr std::int32_t source_mux_column(const RouteFields& source) noexcept {
  return source.column + (source.half ^ source.lane_low);
}

/// Where a route arrives at a destination: 6 times its column plus its lane
/// term, 1 or 5 for lanes 0 and 1 (1 when the lane equals the half) and 2 or 4
/// for lanes 2 and 3 (2 when the lane's low bit equals the half); 1..47.
constexpr std::int32_t destination_route_offset(const RouteFields& destination) noexcept {
  const std::int32_t high = destination.lane_high;
  const std::int32_t differs = destination.half ^ destination.lane_low;
  // 1 + 4 * differs for lanes 0 and 1, 2 + 2 * differs for lanes 2 and 3.
  return destination.column * 6 + 1 + high + differs * (4 - 2 * high);
}

/// The destination's own part of the mux time: less its raw column (the
/// crossing), its edge (4 times its column) and twice its row; -105..0.
constexpr std::int32_t destination_fixed(const RouteFields& destination) noexcept {
  return -destination.raw - destination.column * 4 - destination.row * 2;
}

/// The source's own part of the mux time, for a destination in the source's
/// region or across the regions: its crossing term (8 times its half, plus
/// LOCAL, plus LOCAL with its two bits turned), its edge (4 times its column),
/// twice its row and the turn (COLUMN_LOW + 1 into its own region,
/// 16 - COLUMN_LOW across), less 34.
constexpr std::int32_t source_base(const RouteFields& source, bool same_region) noexcept {
  const std::int32_t low = source.column_low;
  const std::int32_t crossing = source.half * 8 + source.local + (source.local ^ 3);
  const std::int32_t turn = same_region ? low + 1 : 16 - low;
  return crossing + source.column * 4 + source.row * 2 + turn - 34;
}

/// The signed route term between two tiles' fields.
constexpr std::int32_t route_displacement(const RouteFields& source,
                                          const RouteFields& destination) noexcept {
  return destination_route_offset(destination) - source_mux_column(source) * 6;
}

}  // namespace detail

/// The q420 serpentine numbering: logical tiles fill 32 blocks of 23 rows of
/// two tiles, odd blocks running their rows backwards. A permutation of
/// 0..1471 over the inputs 0..1471; larger inputs give ids no topology holds.
///   id = row * 64 + column + lane * 2, column = (block >> 1) * 4 + (block & 1)
constexpr std::uint16_t q420_logical_to_physical(std::uint16_t logical) noexcept {
  const std::uint32_t pair = std::uint32_t{logical} >> 1;
  const std::uint32_t lane = std::uint32_t{logical} & 1;
  const std::uint32_t block = pair / 23;
  std::uint32_t row = pair % 23;
  if ((block & 1) != 0) row = 22 - row;
  const std::uint32_t column = (block >> 1) * 4 + (block & 1);
  return static_cast<std::uint16_t>(row * 64 + column + lane * 2);  // at most 4259
}

/// The signed route term from tile `source` to tile `destination` (physical
/// ids): a multiple of 6 plus 1, 2, 4 or 5, so never 0.
constexpr std::int32_t route_displacement(std::uint32_t source, std::uint32_t destination) noexcept {
  return detail::route_displacement(detail::RouteFields(source), detail::RouteFields(destination));
}

/// The route field a send toward one receiver carries: 1 for a positive route
/// displacement, else 2.
constexpr std::uint32_t direction(std::uint32_t source, std::uint32_t destination) noexcept {
  return route_displacement(source, destination) >= 1 ? 1 : 2;
}

/// The mux time from `source` to `destination` (physical ids), in cycles: the
/// receive cycle that the receiver's first xpic delay counts to, less the cycle
/// on which the sender's send word begins. Not symmetric; over the q420 ids it
/// lies in -78..112. The sum of the route's terms: the source's crossing term
/// less the destination's raw column, the source's edge less the
/// destination's, the turn, twice the difference of the rows and the route
/// distance, less 34, gathered into the source's part and the destination's.
constexpr std::int32_t time_to_mux(std::uint32_t source, std::uint32_t destination) noexcept {
  const detail::RouteFields from(source);
  const detail::RouteFields to(destination);
  const std::int32_t displacement = detail::route_displacement(from, to);
  const std::int32_t distance = displacement < 0 ? -displacement : displacement;
  return detail::source_base(from, from.half == to.half) + detail::destination_fixed(to) + distance;
}

/// Accepts a transfer of 1 to `EXCHANGE_MAX_COUNT` words, else `Count(count)`.
[[nodiscard]] constexpr Status validate_count(std::uint32_t count) noexcept {
  if (count < 1 || count > EXCHANGE_MAX_COUNT) return std::unexpected(ExchangeError::Count(count));
  return {};
}

/// A point-to-point exchange: the sending tile's row and the receiving tile's
/// row. `receiver` opens with the patch index 1 ahead of its entry word until
/// `finalize_point_receiver` makes it runnable.
struct Plan {
  Row sender;
  Row receiver;
  friend bool operator==(const Plan&, const Plan&) = default;
};

/// A multicast exchange: the sender's row and one row per receiver, in the
/// order the receivers were given.
struct MulticastPlan {
  Row sender;
  std::vector<Row> receivers;
  friend bool operator==(const MulticastPlan&, const MulticastPlan&) = default;
};

/// The logical-to-physical tile table and the planners that work on it. Built
/// only by `q420()` and never changed afterwards, so any number of threads may
/// plan on one topology at once.
class Topology {
 public:
  /// The 1472-tile q420 table: entry i is `q420_logical_to_physical(i)`.
  [[nodiscard]] static Topology q420();

  /// The number of logical tiles.
  [[nodiscard]] std::size_t tile_count() const noexcept { return logical_to_physical_.size(); }

  /// The physical id of `logical`, or `Tile(logical)` when the table does not hold it.
  [[nodiscard]] Result<std::uint16_t> physical(std::uint16_t logical) const noexcept {
    if (logical >= logical_to_physical_.size()) return std::unexpected(ExchangeError::Tile(logical));
    return logical_to_physical_[logical];
  }

  /// Plans `count` words from one tile to another: `Count`, then
  /// `DuplicateTile`, then `Tile` (sender first) on bad operands. Both rows are
  /// timed from one start: the send begins on cycle 112 minus the mux time and
  /// the receiver's first stage waits through cycle 112. Emits the DEBUG event
  /// "assembled point-to-point exchange" once per plan made. Allocates nothing.
  [[nodiscard]] Result<Plan> point_to_point(std::uint16_t sender_logical, std::uint16_t receiver_logical,
                                            std::uint32_t count) const;

  /// Plans `count` words from one tile to every tile of `receiver_logical`,
  /// sent once from one start cycle (the earliest that no receiver's mux time
  /// makes negative, plus `schedule_offset`), each receiver timed to its own
  /// mux time. Errors: `Count`, `Tile` (sender), `ReceiverSet` (empty list, a
  /// repeat, the sender, or a tile outside the table), `Schedule("multicast
  /// start cycle")`, `Schedule("multicast receive cycle")`. Emits the DEBUG
  /// event "assembled multicast exchange" once per plan made. Allocates only
  /// the receiver rows, and the rendered receiver list when the event is wanted.
  [[nodiscard]] Result<MulticastPlan> multicast(std::uint16_t sender_logical,
                                                std::span<const std::uint16_t> receiver_logical,
                                                std::uint32_t count, std::uint32_t schedule_offset) const;

 private:
  explicit Topology(std::vector<std::uint16_t> logical_to_physical,
                    std::span<const std::uint32_t> destination_terms) noexcept
      : logical_to_physical_(std::move(logical_to_physical)), destination_terms_(destination_terms) {}

  std::vector<std::uint16_t> logical_to_physical_;
  // Per logical tile, the route-timing terms of its physical id as the
  // multicast planner reads them (its route offset, half, fixed part and
  // phase), so that a receiver's terms are one look-up away from its logical
  // id. A table of static storage, worked out when the library is compiled.
  std::span<const std::uint32_t> destination_terms_;
};

}  // namespace norax_exchange
