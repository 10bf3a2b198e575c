#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "capture/encoder.h"
#include "capture/scale.h"
#include "capture/session.h"
#include "demo/driver.h"
#include "demo/frame.h"
#include "demo/memory.h"
#include "image/png_loader.h"
#include "platform/music.h"

// A capture of the demo's first second at 60 fps, from the song's start,
// per iteration: the frame loop, scaling, the offline song (mixed twice:
// for the positions and, on a second thread, for the sound) and the encoder.
// Items per second are captured pictures per second; BM_WholeFrame (the
// frame function alone) is the floor they are measured against.

static constexpr int32_t FPS = 60;
static constexpr int64_t PICTURES = 60;

static std::string data_path(const char* name)
{
    return std::string(TUNNEL_SOURCE_DIR) + "/data/" + name;
}

static const Image32* prepare_capture()
{
    static const Image32* logo = [] {
        demo_prepare_texture_and_tables();
        return png_load(data_path("logo.png").c_str());
    }();
    return logo;
}

static std::string bench_folder()
{
    static const std::string folder = [] {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/tunnel-bench-capture-XXXXXX";
        return std::string(mkdtemp(pattern.data()));
    }();
    return folder;
}

enum class Output { discard, png, ffmpeg };

static void capture_second(benchmark::State& state, Output output)
{
    const Image32* logo = prepare_capture();
    CaptureSize size = capture_picture_size(static_cast<int32_t>(state.range(0)));
    std::string ffmpeg = encoder_find_ffmpeg();
    if (output == Output::ffmpeg && ffmpeg.empty()) {
        state.SkipWithError("ffmpeg is not installed");
        return;
    }
    std::string song_path = data_path("TRALLOX.MOD");
    std::string target = bench_folder() + "/second";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(target);
        MusicSong* song = FMUSIC_LoadSong(song_path.c_str());
        MusicSong* sound = FMUSIC_LoadSong(song_path.c_str());
        state.ResumeTiming();

        int32_t opened = output == Output::png ? encoder_open_folder(target, size.width, size.height)
                         : output == Output::ffmpeg
                             ? encoder_open_ffmpeg(ffmpeg, target + ".mp4", VideoContainer::mp4, DEFAULT_QUALITY,
                                                   size.width, size.height, FPS)
                             : encoder_open_discard(size.width, size.height);
        int32_t ran = opened && capture_run({song, sound, logo, FPS, 0, PICTURES, size, nullptr});
        int32_t closed = opened && encoder_close();

        state.PauseTiming();
        music_free_song(song);
        music_free_song(sound);
        if (!ran || !closed) {
            state.SkipWithError(encoder_error().c_str());
            break;
        }
        state.ResumeTiming();
    }
    std::filesystem::remove_all(target);
    std::filesystem::remove(target + ".mp4");
    state.SetItemsProcessed(state.iterations() * PICTURES);
}

// Wall-clock time: the sound is mixed on a second thread and ffmpeg
// encodes in processes of its own.
BENCHMARK_CAPTURE(capture_second, render_only, Output::discard)
    ->ArgName("scale")->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(capture_second, png, Output::png)
    ->ArgName("scale")->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(capture_second, ffmpeg, Output::ffmpeg)
    ->ArgName("scale")->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// One picture's sharp scaling, at each size --scale makes, against copying
// the picture's bytes (the floor) in the same run. It runs once per picture,
// after drawing the frame (BM_WholeFrame).
static std::array<uint8_t, CAPTURE_MAX_WIDTH * CAPTURE_MAX_HEIGHT * 3> ScaledPicture;
static std::array<uint8_t, CAPTURE_MAX_WIDTH * CAPTURE_MAX_HEIGHT * 3> CopiedPicture;

static void BM_ScaleFrame(benchmark::State& state)
{
    render_frame(33000, 14, 57, prepare_capture());
    CaptureSize size = capture_picture_size(static_cast<int32_t>(state.range(0)));
    for (auto _ : state) {
        capture_scale_frame(FrameBuffer.data(), size, ScaledPicture.data());
        benchmark::DoNotOptimize(ScaledPicture.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScaleFrame)->ArgName("scale")->Arg(1)->Arg(3)->Arg(5)->Arg(8)->Unit(benchmark::kMicrosecond);

static void BM_CopyPicture(benchmark::State& state)
{
    CaptureSize size = capture_picture_size(static_cast<int32_t>(state.range(0)));
    size_t bytes = static_cast<size_t>(size.width) * size.height * 3;
    for (auto _ : state) {
        std::memcpy(CopiedPicture.data(), ScaledPicture.data(), bytes);
        benchmark::DoNotOptimize(CopiedPicture.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CopyPicture)->ArgName("scale")->Arg(1)->Arg(3)->Arg(5)->Arg(8)->Unit(benchmark::kMicrosecond);
