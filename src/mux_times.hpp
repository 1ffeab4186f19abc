// Mux times from one sender to many receivers, for the multicast planner.
// Internal to the library: not installed.
#pragma once

#include <array>
#include <cstdint>

#include "norax_exchange/topology.hpp"

namespace norax_exchange {
namespace detail {

/// `time_to_mux` from one source to many destinations. Route timing reads only
/// bits 0-10 of either id, and the mux time splits into a part of the source
/// alone, a part of the destination alone and the route distance between them:
///   mux = source_base[half(d)] + destination_fixed(d) + |destination_offset(d) - 6 * source_mux|
/// The destination parts come from a table over the 2048 values of bits 0-10.
class MuxTimesFrom {
 public:
  constexpr explicit MuxTimesFrom(std::uint32_t source) noexcept {
    const std::int32_t raw = raw_column(source);
    const auto low = static_cast<std::int32_t>((source >> 2) & 7);
    const auto local = static_cast<std::int32_t>(((source >> 2) & 8) | ((source >> 3) & 3));
    const std::int32_t mux_column = column_of(raw) + ((raw >> 3) ^ static_cast<std::int32_t>(source & 1));
    const std::int32_t shared = local + ((low >> 1) ^ 3) + column_of(raw) * 4 + tile_row(source) * 2 - 34;
    const std::int32_t half = raw >> 3;
    base_[half] = shared + low + 1;       // destination in the source's region
    base_[half ^ 1] = shared + 16 - low;  // destination across the regions
    mux_offset_ = mux_column * 6;
  }

  constexpr std::int32_t operator()(std::uint32_t destination) const noexcept {
    const std::uint32_t terms = TERMS[destination & 0x7FF];
    const std::int32_t displacement = static_cast<std::int32_t>(terms >> 8 & 0xFF) - mux_offset_;
    const std::int32_t fixed = static_cast<std::int32_t>(terms & 0xFF) - FIXED_BIAS;
    return base_[terms >> 16] + fixed + (displacement < 0 ? -displacement : displacement);
  }

 private:
  // Per destination, packed in one word: bits 0-7 the fixed part (-raw column
  // - 4 * column - 2 * tile row, stored plus FIXED_BIAS), bits 8-15 the route
  // offset (6 * column plus the lane term 1, 2, 4 or 5), bit 16 the half.
  static constexpr std::int32_t FIXED_BIAS = 128;
  static constexpr std::array<std::uint32_t, 2048> TERMS = [] {
    std::array<std::uint32_t, 2048> terms{};
    for (std::uint32_t id = 0; id < terms.size(); ++id) {
      const std::int32_t raw = raw_column(id);
      const std::int32_t column = column_of(raw);
      const auto lane = static_cast<std::int32_t>(id & 3);
      const std::int32_t half = raw >> 3;
      const std::int32_t lane_term =
          lane <= 1 ? (half == lane ? 1 : 5) : (half == static_cast<std::int32_t>(id & 1) ? 2 : 4);
      const std::int32_t fixed = -raw - column * 4 - tile_row(id) * 2;  // -105..0
      terms[id] = static_cast<std::uint32_t>(fixed + FIXED_BIAS) |
                  static_cast<std::uint32_t>(column * 6 + lane_term) << 8 |
                  static_cast<std::uint32_t>(half) << 16;
    }
    return terms;
  }();

  std::int32_t base_[2]{};
  std::int32_t mux_offset_ = 0;
};

}  // namespace detail

}  // namespace norax_exchange
