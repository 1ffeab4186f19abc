// Host transfer planning, the target program writer and the wrappers.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "floor.hpp"
#include "norax_exchange/host_program.hpp"
#include "norax_exchange/host_transfer.hpp"

namespace {

using namespace norax_exchange;

void plan_tile_to_host_bench(benchmark::State& state, std::uint32_t host_offset, std::uint32_t bytes,
                             std::size_t expected_chunks) {
  if (const auto plan = plan_tile_to_host(2, 0x100000, host_offset, bytes);
      !plan || plan->size() != expected_chunks) {
    state.SkipWithError("the plan does not have the chunk count its floor is sized for");
    return;
  }
  for (auto _ : state) {
    auto chunks = plan_tile_to_host(2, 0x100000, host_offset, bytes);
    benchmark::DoNotOptimize(chunks);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(expected_chunks));
}

// 1 MiB from a page boundary: sixteen 256-byte chunks a page.
constexpr std::size_t CHUNKS_1MIB_AT_0 = 4096;
// 64 KiB from host offset 4: the first page in 32-byte chunks, 4092 = 126 * 32
// + 60 bytes, so 127; fifteen whole pages of 16; the last 4 bytes in one.
constexpr std::size_t CHUNKS_64KIB_AT_4 = 127 + 15 * 16 + 1;

void BM_PlanTileToHost1MiB(benchmark::State& state) {
  plan_tile_to_host_bench(state, 0, 1u << 20, CHUNKS_1MIB_AT_0);
}
BENCHMARK(BM_PlanTileToHost1MiB);

void BM_PlanTileToHost64KiBAt4(benchmark::State& state) {
  plan_tile_to_host_bench(state, 4, 64u << 10, CHUNKS_64KIB_AT_4);
}
BENCHMARK(BM_PlanTileToHost64KiBAt4);

// Floors of a chunk list: one allocation of the chunks written once; and a
// memset of the same bytes.
void chunk_floor(benchmark::State& state, std::uint32_t host_offset, std::uint32_t bytes, std::size_t count) {
  const auto plan = plan_tile_to_host(2, 0x100000, host_offset, bytes);
  if (!plan) {
    state.SkipWithError("the plan failed");
    return;
  }
  norax_bench::allocation_floor(state, count, plan->front());
}

void BM_Floor_Chunks4096(benchmark::State& state) {
  chunk_floor(state, 0, 1u << 20, CHUNKS_1MIB_AT_0);
}
BENCHMARK(BM_Floor_Chunks4096);

void BM_Memset_Chunks4096(benchmark::State& state) {
  norax_bench::allocation_memset<HostTransferChunk>(state, CHUNKS_1MIB_AT_0);
}
BENCHMARK(BM_Memset_Chunks4096);

void BM_Floor_Chunks368(benchmark::State& state) {
  chunk_floor(state, 4, 64u << 10, CHUNKS_64KIB_AT_4);
}
BENCHMARK(BM_Floor_Chunks368);

void BM_Memset_Chunks368(benchmark::State& state) {
  norax_bench::allocation_memset<HostTransferChunk>(state, CHUNKS_64KIB_AT_4);
}
BENCHMARK(BM_Memset_Chunks368);

// A transfer of almost 4 GiB from host offset 0: its last chunk would end at
// 2^32, past 32 bits, so the plan and the target program both fail.
constexpr std::uint32_t FAILING_BYTES = 0xFFFFFFFC;

void BM_PlanTileToHostFailing4GiB(benchmark::State& state) {
  for (auto _ : state) {
    auto chunks = plan_tile_to_host(0, 0, 0, FAILING_BYTES);
    benchmark::DoNotOptimize(chunks);
  }
}
BENCHMARK(BM_PlanTileToHostFailing4GiB);

void BM_TileToHostTargetProgramFailing4GiB(benchmark::State& state) {
  for (auto _ : state) {
    auto program = assemble_tile_to_host_target_program(0, 0, 0, FAILING_BYTES, 0x50160, 0x501A0);
    benchmark::DoNotOptimize(program);
  }
}
BENCHMARK(BM_TileToHostTargetProgramFailing4GiB);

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
