#include <benchmark/benchmark.h>

#include "demo/driver.h"

// Everything the demo computes before its first frame: the embedded texture
// decoded, quantised and mapped into the IndexedTexture, and every table,
// the tables on the worker thread meanwhile.
static void BM_StartUp(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(demo_prepare_texture_and_tables());
}
BENCHMARK(BM_StartUp)->Unit(benchmark::kMillisecond)->UseRealTime();
