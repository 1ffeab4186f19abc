// Topology construction, the two tile-to-tile planners, row post-processing,
// and the floors of the planners' outputs.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "floor.hpp"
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

// Floor of one point-to-point plan: its eighteen words written once; and a
// memset of them.
void BM_Floor_PointToPointPlan(benchmark::State& state) {
  const auto topology = Topology::q420();
  norax_bench::value_floor(state, *topology.point_to_point(0, 1286, 3));
}
BENCHMARK(BM_Floor_PointToPointPlan);

void BM_Memset_PointToPointPlan(benchmark::State& state) {
  norax_bench::value_memset<Plan>(state);
}
BENCHMARK(BM_Memset_PointToPointPlan);

std::vector<std::uint16_t> every_tile_but_zero() {
  std::vector<std::uint16_t> receivers;
  for (std::uint16_t t = 1; t < Q420_TILE_COUNT; ++t)
    receivers.push_back(t);
  return receivers;
}

// The same receivers in a fixed pseudo-random order (a Fisher-Yates shuffle
// driven by a fixed seed, written out so every standard library gives the
// same order).
std::vector<std::uint16_t> every_tile_but_zero_shuffled() {
  auto receivers = every_tile_but_zero();
  std::mt19937 random(20261219);
  for (std::size_t i = receivers.size() - 1; i > 0; --i) {
    const std::size_t j = random() % (i + 1);
    std::swap(receivers[i], receivers[j]);
  }
  return receivers;
}

// Sixteen receivers spread over the table.
std::vector<std::uint16_t> sixteen_receivers() {
  std::vector<std::uint16_t> receivers;
  for (std::uint16_t t = 1; t <= 16; ++t)
    receivers.push_back(static_cast<std::uint16_t>(t * 91));
  return receivers;
}

void multicast(benchmark::State& state, const std::vector<std::uint16_t>& receivers, std::uint32_t count) {
  const auto topology = Topology::q420();
  for (auto _ : state) {
    auto plan = topology.multicast(0, receivers, count, 0);
    benchmark::DoNotOptimize(plan);
  }
}

void BM_Multicast1471ReceiversSorted(benchmark::State& state) {
  multicast(state, every_tile_but_zero(), 1);
}
BENCHMARK(BM_Multicast1471ReceiversSorted);

void BM_Multicast1471ReceiversShuffled(benchmark::State& state) {
  multicast(state, every_tile_but_zero_shuffled(), 1);
}
BENCHMARK(BM_Multicast1471ReceiversShuffled);

void BM_Multicast16Receivers1Word(benchmark::State& state) {
  multicast(state, sixteen_receivers(), 1);
}
BENCHMARK(BM_Multicast16Receivers1Word);

void BM_Multicast16Receivers4096Words(benchmark::State& state) {
  multicast(state, sixteen_receivers(), 4096);
}
BENCHMARK(BM_Multicast16Receivers4096Words);

// Floors of a multicast plan: one allocation of the receiver rows written
// once, plus the sender row held in the plan itself; and a memset of the same.
void multicast_floor(benchmark::State& state, const std::vector<std::uint16_t>& receivers) {
  const auto topology = Topology::q420();
  const MulticastPlan plan = *topology.multicast(0, receivers, 1, 0);
  norax_bench::allocation_floor(state, plan.receivers.size(), plan.receivers.front(), plan.sender);
}

void BM_Floor_Multicast1471Rows(benchmark::State& state) {
  multicast_floor(state, every_tile_but_zero());
}
BENCHMARK(BM_Floor_Multicast1471Rows);

void BM_Memset_Multicast1471Rows(benchmark::State& state) {
  norax_bench::allocation_memset<Row, Row>(state, Q420_TILE_COUNT - 1);
}
BENCHMARK(BM_Memset_Multicast1471Rows);

void BM_Floor_Multicast16Rows(benchmark::State& state) {
  multicast_floor(state, sixteen_receivers());
}
BENCHMARK(BM_Floor_Multicast16Rows);

void BM_Memset_Multicast16Rows(benchmark::State& state) {
  norax_bench::allocation_memset<Row, Row>(state, 16);
}
BENCHMARK(BM_Memset_Multicast16Rows);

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
