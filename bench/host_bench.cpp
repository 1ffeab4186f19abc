// Host transfer planning, the target program writer and the wrappers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "norax_exchange/host_program.hpp"
#include "norax_exchange/host_transfer.hpp"

namespace {

using namespace norax_exchange;

void BM_PlanTileToHost1MiB(benchmark::State& state) {
  for (auto _ : state) {
    auto chunks = plan_tile_to_host(2, 0x100000, 0, 1u << 20);
    benchmark::DoNotOptimize(chunks);
  }
  state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_PlanTileToHost1MiB);

void BM_PlanHostToTile16KiB(benchmark::State& state) {
  for (auto _ : state) {
    auto chunks = plan_host_to_tile(2, 0x50000, 0, 16u << 10);
    benchmark::DoNotOptimize(chunks);
  }
}
BENCHMARK(BM_PlanHostToTile16KiB);

void BM_TileToHostTargetProgram2KiB(benchmark::State& state) {
  for (auto _ : state) {
    auto program = assemble_tile_to_host_target_program(2, 0x52000, 0x40, 0x800, 0x50160, 0x501A0);
    benchmark::DoNotOptimize(program);
  }
}
BENCHMARK(BM_TileToHostTargetProgram2KiB);

void BM_HostWrappers(benchmark::State& state) {
  const auto target = *assemble_tile_to_host_target_program(2, 0x52000, 0x40, 0x800, 0x50160, 0x501A0);
  const auto xreq = *assemble_host_xreq_program(260, 0x50120);
  const auto local = *assemble_host_to_tile_target_program(0, 0x50120, 0x40, 0x40, 0x50168);
  for (auto _ : state) {
    auto a = wrap_host_xreq_operation(4, xreq.instructions);
    auto b = wrap_host_target_operation(260, target.instructions);
    auto c = wrap_combined_host_operation(0, local.instructions, 0x50160);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_HostWrappers);

}  // namespace
