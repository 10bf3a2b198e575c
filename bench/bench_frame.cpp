#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

#include "demo/camera.h"
#include "demo/compose.h"
#include "demo/frame.h"
#include "demo/mapper.h"
#include "demo/memory.h"
#include "display/convert.h"
#include "platform/thread.h"
#include "platform/worker.h"
#include "support/synthetic_frame.h"

// Times step through a long stretch of the animation so that the camera's
// every attitude is visited, not one lucky frame.
static int32_t next_time(int32_t& time) { return time = (time + 997) % 400000; }

static void BM_CameraAndGrid(benchmark::State& state)
{
    prepare_synthetic_frame_inputs();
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
    prepare_synthetic_frame_inputs();
    compute_uv_grid(compute_camera(123457), 123457, 14, 40);
    for (auto _ : state) {
        render_grid(IndexedTexture.data() + 1234, IndexFrame.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RenderGrid);

static void BM_ComposeFrame(benchmark::State& state)
{
    const Image32* logo = prepare_synthetic_frame_inputs();
    if (state.range(0) == 0)
        logo = nullptr;
    for (auto _ : state) {
        compose_frame(15, 40, logo);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ComposeFrame)->ArgName("logo")->Arg(0)->Arg(1);

// The frame as the demo draws it: this thread and the worker share its rows,
// one from the top, the other from the bottom. worker_rows is the worker's
// share of them, which a machine busy with other work makes smaller.
static void BM_WholeFrame(benchmark::State& state)
{
    const Image32* logo = prepare_synthetic_frame_inputs();
    int32_t time = 0;
    int64_t rows = 0, worker_rows = 0;
    for (auto _ : state) {
        next_time(time);
        render_frame(time, 15, 40, logo);
        benchmark::ClobberMemory();
        FrameRowsDrawn drawn = frame_rows_drawn();
        rows += drawn.here + drawn.worker;
        worker_rows += drawn.worker;
    }
    state.counters["worker_rows"] = rows > 0 ? static_cast<double>(worker_rows) / static_cast<double>(rows) : 0.0;
}
BENCHMARK(BM_WholeFrame)->UseRealTime();

// The same frame, its steps one after the other on this thread alone.
static void BM_WholeFrameOneCore(benchmark::State& state)
{
    const Image32* logo = prepare_synthetic_frame_inputs();
    int32_t time = 0;
    for (auto _ : state) {
        next_time(time);
        compute_uv_grid(compute_camera(time), time, 15, 40);
        render_grid(IndexedTexture.data() + ((time >> 2) & 0xFFFF), IndexFrame.data());
        compose_frame(15, 40, logo);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WholeFrameOneCore)->UseRealTime();

// What sharing a step with the worker costs, which the frame pays twice,
// once for its grid rows and once for its cell rows: a job that both sides
// enter, this thread waiting in it until the worker has come in, so that
// the worker's taking the job and this thread's seeing it done are both
// timed. The worker is awake, spinning for its next job as between a
// frame's two steps: a job shared beforehand wakes it.
static std::atomic<bool> WorkerEntered;

static void wait_for_the_worker()
{
    while (!WorkerEntered.load(std::memory_order_acquire))
        thread_pause();
}

static void enter_on_the_worker()
{
    WorkerEntered.store(true, std::memory_order_release);
}

static void share_with_the_worker()
{
    WorkerEntered.store(false, std::memory_order_relaxed);
    worker_share(wait_for_the_worker, enter_on_the_worker);
}

static void BM_WorkerHandOff(benchmark::State& state)
{
    worker_offer([] {});
    worker_finish();
    if (!worker_present()) {
        state.SkipWithError("no worker thread");
        return;
    }
    share_with_the_worker();
    for (auto _ : state)
        share_with_the_worker();
}
BENCHMARK(BM_WorkerHandOff)->UseRealTime();

static void convert_frame(benchmark::State& state, ConvertRowFn convert, uint32_t bytes_per_pixel)
{
    prepare_synthetic_frame_inputs();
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
