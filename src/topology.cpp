// The q420 tile table and its lookups.
#include "norax_exchange/topology.hpp"

#include <array>
#include <cstddef>
#include <utility>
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

}  // namespace

Topology Topology::q420() {
  std::vector<std::uint32_t> terms(Q420_TABLE.size());
  for (std::size_t logical = 0; logical < Q420_TABLE.size(); ++logical)
    terms[logical] = detail::DestinationTerms::of(Q420_TABLE[logical]);
  return Topology(std::vector<std::uint16_t>(Q420_TABLE.begin(), Q420_TABLE.end()), std::move(terms));
}

}  // namespace norax_exchange
