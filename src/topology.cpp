// The q420 tile table and its lookups.
#include "norax_exchange/topology.hpp"

#include <array>
#include <cstddef>
#include <vector>

#include "mux_times.hpp"

namespace norax_exchange {

namespace {

// The q420 table, worked out once when the library is compiled.
constexpr std::array<std::uint16_t, Q420_TILE_COUNT> Q420_TABLE = [] {
  std::array<std::uint16_t, Q420_TILE_COUNT> table{};
  for (std::size_t logical = 0; logical < Q420_TILE_COUNT; ++logical) {
    table[logical] = q420_logical_to_physical(static_cast<std::uint16_t>(logical));
  }
  return table;
}();

// The route-timing terms of each logical tile's physical id, also worked out
// when the library is compiled, so that making a topology does not compute them.
constexpr std::array<std::uint32_t, Q420_TILE_COUNT> Q420_TERMS = [] {
  std::array<std::uint32_t, Q420_TILE_COUNT> terms{};
  for (std::size_t logical = 0; logical < Q420_TILE_COUNT; ++logical)
    terms[logical] = detail::DestinationTerms::of(Q420_TABLE[logical]);
  return terms;
}();

}  // namespace

Topology Topology::q420() {
  return Topology(std::vector<std::uint16_t>(Q420_TABLE.begin(), Q420_TABLE.end()), Q420_TERMS);
}

}  // namespace norax_exchange
