// Topology construction, the two tile-to-tile planners, row post-processing,
// and the floor of one point-to-point plan's output.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "norax_exchange/rows.hpp"
#include "norax_exchange/topology.hpp"

namespace {

using namespace norax_exchange;

struct Triple {
  std::uint16_t sender, receiver;
  std::uint32_t count;
};

// A fixed pseudo-random list of distinct (sender, receiver) pairs and counts,
// so branch prediction cannot learn one case.
std::vector<Triple> make_triples() {
  std::mt19937 random(20261218);
  std::uniform_int_distribution<int> tile(0, 1471);
  std::uniform_int_distribution<std::uint32_t> count(1, EXCHANGE_MAX_COUNT);
  std::vector<Triple> triples;
  triples.reserve(4096);
  while (triples.size() < 4096) {
    const auto s = static_cast<std::uint16_t>(tile(random));
    const auto r = static_cast<std::uint16_t>(tile(random));
    if (s != r) triples.push_back({s, r, count(random)});
  }
  return triples;
}

void BM_TopologyQ420(benchmark::State& state) {
  for (auto _ : state) {
    auto topology = Topology::q420();
    benchmark::DoNotOptimize(topology);
  }
}
BENCHMARK(BM_TopologyQ420);

void BM_PointToPoint(benchmark::State& state) {
  const auto topology = Topology::q420();
  const auto triples = make_triples();
  std::size_t i = 0;
  for (auto _ : state) {
    const Triple& t = triples[i++ & 4095];
    auto plan = topology.point_to_point(t.sender, t.receiver, t.count);
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_PointToPoint);

// Floor of one point-to-point plan: copying its eighteen words.
void BM_Floor_CopyPlan(benchmark::State& state) {
  const auto topology = Topology::q420();
  const Plan source = *topology.point_to_point(0, 1286, 3);
  for (auto _ : state) {
    benchmark::DoNotOptimize(&source);
    Plan copy = source;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_Floor_CopyPlan);

std::vector<std::uint16_t> every_tile_but_zero() {
  std::vector<std::uint16_t> receivers;
  for (std::uint16_t t = 1; t < Q420_TILE_COUNT; ++t)
    receivers.push_back(t);
  return receivers;
}

void BM_Multicast1471Receivers(benchmark::State& state) {
  const auto topology = Topology::q420();
  const auto receivers = every_tile_but_zero();
  for (auto _ : state) {
    auto plan = topology.multicast(0, receivers, 1, 0);
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_Multicast1471Receivers);

void BM_Multicast16Receivers4096Words(benchmark::State& state) {
  const auto topology = Topology::q420();
  std::vector<std::uint16_t> receivers;
  for (std::uint16_t t = 1; t <= 16; ++t)
    receivers.push_back(static_cast<std::uint16_t>(t * 91));
  for (auto _ : state) {
    auto plan = topology.multicast(0, receivers, 4096, 0);
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_Multicast16Receivers4096Words);

void BM_RowPostProcessing(benchmark::State& state) {
  const auto topology = Topology::q420();
  const Plan plan = *topology.point_to_point(1286, 1471, 65);
  const Plan point = *topology.point_to_point(0, 1286, 3);
  for (auto _ : state) {
    Row sender = plan.sender;
    benchmark::DoNotOptimize(offset_plan(sender, 5000));
    benchmark::DoNotOptimize(patch_sender_address(sender, 0x52040));
    auto receiver = finalize_point_receiver(point.receiver, 9);
    benchmark::DoNotOptimize(patch_receiver_address(*receiver, 0x53080));
    benchmark::DoNotOptimize(sender);
    benchmark::DoNotOptimize(receiver);
  }
}
BENCHMARK(BM_RowPostProcessing);

}  // namespace
