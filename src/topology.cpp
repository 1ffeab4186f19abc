// The q420 tile table and its lookups.
#include "norax_exchange/topology.hpp"

namespace norax_exchange {

Topology Topology::q420() {
  std::vector<std::uint16_t> table;
  table.reserve(Q420_TILE_COUNT);
  for (std::size_t logical = 0; logical < Q420_TILE_COUNT; ++logical) {
    table.push_back(q420_logical_to_physical(static_cast<std::uint16_t>(logical)));
  }
  return Topology(std::move(table));
}

Result<std::uint16_t> Topology::physical(std::uint16_t logical) const noexcept {
  if (logical >= logical_to_physical_.size()) return std::unexpected(ExchangeError::Tile(logical));
  return logical_to_physical_[logical];
}

}  // namespace norax_exchange
