// Plans one point-to-point exchange through the installed library and prints its rows.
#include <norax_exchange/norax_exchange.hpp>

#include <iostream>

int main() {
  const auto topology = norax_exchange::Topology::q420();
  const auto plan = topology.point_to_point(0, 1286, 3);
  if (!plan) {
    std::cerr << "planning failed: " << plan.error() << '\n';
    return 1;
  }
  std::cout << norax_exchange::debug_string(*plan, norax_exchange::DebugStyle::Pretty) << '\n';
  return 0;
}
