#include <benchmark/benchmark.h>

#include <vector>

#include "demo/camera.h"
#include "demo/compose.h"
#include "demo/frame.h"
#include "demo/mapper.h"
#include "demo/memory.h"
#include "demo/tables.h"
#include "display/convert.h"

// A deterministic texture, palette and logo in place of the real assets:
// the per-frame work does not depend on what the pixels hold.
static const Image32* prepare_frame_inputs()
{
    static Image32* logo = [] {
        build_radial_table();
        build_angle_table();
        build_grid_offsets();
        for (uint32_t i = 0; i < TEXTURE_SIZE; i++) {
            uint8_t texel = static_cast<uint8_t>((i * i * 7 + (i >> 8) * 13) & 0xFF);
            IndexedTexture[i] = texel;
            IndexedTexture[i + TEXTURE_SIZE] = texel;
        }
        static std::array<Pixel32, 256> palette;
        for (uint32_t j = 0; j < 256; j++)
            palette[j] = ((j * 4) & 0xFC) << 16 | ((j * 2) & 0xFC) << 8 | (((255 - j) & 0xFC) >> 2);
        Palette = palette.data();
        Image32* image = image32_alloc(FRAME_WIDTH, FRAME_HEIGHT);
        for (uint32_t i = 0; i < FRAME_PIXELS; i++)
            image->pixels()[i] = ((i * 2654435761u) >> 8) & 0x3F3F3F;
        return image;
    }();
    return logo;
}

// Times step through a long stretch of the animation so that the camera's
// every attitude is visited, not one lucky frame.
static int32_t next_time(int32_t& time) { return time = (time + 997) % 400000; }

static void BM_CameraAndGrid(benchmark::State& state)
{
    prepare_frame_inputs();
    int32_t time = 0;
    for (auto _ : state) {
        next_time(time);
        compute_uv_grid(compute_camera(time), time, 14, 40);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CameraAndGrid);

static void BM_RenderGrid(benchmark::State& state)
{
    prepare_frame_inputs();
    compute_uv_grid(compute_camera(123457), 123457, 14, 40);
    for (auto _ : state) {
        render_grid(IndexedTexture.data() + 1234, IndexFrame.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RenderGrid);

static void BM_ComposeFrame(benchmark::State& state)
{
    const Image32* logo = state.range(0) ? prepare_frame_inputs() : (prepare_frame_inputs(), nullptr);
    for (auto _ : state) {
        compose_frame(15, 40, logo);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ComposeFrame)->ArgName("logo")->Arg(0)->Arg(1);

static void BM_WholeFrame(benchmark::State& state)
{
    const Image32* logo = prepare_frame_inputs();
    int32_t time = 0;
    for (auto _ : state) {
        next_time(time);
        render_frame(time, 15, 40, logo);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WholeFrame);

static void convert_frame(benchmark::State& state, ConvertRowFn convert, uint32_t bytes_per_pixel)
{
    prepare_frame_inputs();
    render_frame(123457, 15, 40, nullptr);
    std::vector<uint8_t> surface(static_cast<size_t>(FRAME_PIXELS) * bytes_per_pixel);
    for (auto _ : state) {
        for (int32_t y = 0; y < FRAME_HEIGHT; y++)
            convert(FrameBuffer.data() + y * FRAME_WIDTH, surface.data() + y * FRAME_WIDTH * bytes_per_pixel, FRAME_WIDTH);
        benchmark::DoNotOptimize(surface.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(convert_frame, rgb32, convert_row_rgb32, 4);
BENCHMARK_CAPTURE(convert_frame, rgb565, convert_row_rgb565, 2);
