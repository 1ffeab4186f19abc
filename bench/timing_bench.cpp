// The plan program builder.
#include <benchmark/benchmark.h>

#include <vector>

#include "norax_exchange/encoding.hpp"
#include "norax_exchange/timing.hpp"

namespace {

using namespace norax_exchange;

// The receive row and the later send row of a relay tile.
constexpr Row RECEIVE_ROW{ROW_ENTRY_INSTRUCTION,  0x64000000, 0x61994000, 0x6402C640, 0x40A00038,
                          ROW_RETURN_INSTRUCTION, 0,          0,          0};
constexpr Row SEND_ROW{ROW_ENTRY_INSTRUCTION, delay(122), 0x7FE00002, ROW_RETURN_INSTRUCTION, 0, 0, 0, 0, 0};

void BM_PlanProgramBuilder(benchmark::State& state) {
  for (auto _ : state) {
    PlanProgramBuilder builder;
    benchmark::DoNotOptimize(builder.append_scheduled_row(RECEIVE_ROW));
    benchmark::DoNotOptimize(builder.append_scheduled_row(SEND_ROW));
    auto program = std::move(builder).finish(265);
    benchmark::DoNotOptimize(program);
  }
}
BENCHMARK(BM_PlanProgramBuilder);

}  // namespace
