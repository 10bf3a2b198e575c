/*
 * Times a memcpy of one frame of 32-bit pixels between two static arrays, with both compiler
 * barriers keeping the copy in the loop.
 */
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>

#include "common/types.h"

// The floor every per-pixel pass is measured against: copying one frame.
static void BM_CopyFrame(benchmark::State& state)
{
    static std::array<Pixel32, FRAME_PIXELS> source;
    static std::array<Pixel32, FRAME_PIXELS> destination;
    // Runs before the timing; the mask leaves each pixel's top byte zero.
    for (size_t i = 0; i < source.size(); i++)
        source[i] = static_cast<Pixel32>(i * 2654435761u) & 0xFFFFFF;
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), sizeof(source));
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyFrame);
