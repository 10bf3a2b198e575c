#include <benchmark/benchmark.h>

#include <libopenmpt/libopenmpt.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/music.h"

// One picture's audio at 60 pictures a second, as the offline capture asks
// for it. The peer reads the same frames from libopenmpt in one call; the
// ratio is the cost of mixing in fixed slices for repeatable bytes.
static constexpr int32_t RATE = 44100;
static constexpr int32_t PICTURE_FRAMES = RATE / 60;

static std::string song_path()
{
    return std::string(TUNNEL_SOURCE_DIR) + "/data/TRALLOX.MOD";
}

static void BM_MusicRenderPicture(benchmark::State& state)
{
    MusicSong* song = FMUSIC_LoadSong(song_path().c_str());
    std::vector<int16_t> pcm(PICTURE_FRAMES * 2);
    for (auto _ : state) {
        music_render(song, RATE, pcm.data(), PICTURE_FRAMES);
        benchmark::DoNotOptimize(pcm.data());
    }
    state.SetItemsProcessed(state.iterations() * PICTURE_FRAMES);
    music_free_song(song);
}
BENCHMARK(BM_MusicRenderPicture);

static void BM_OpenmptReadPicture(benchmark::State& state)
{
    std::ifstream in(song_path(), std::ios::binary);
    std::vector<char> file{std::istreambuf_iterator<char>(in), {}};
    openmpt_module* module = openmpt_module_create_from_memory2(file.data(), file.size(), openmpt_log_func_silent,
                                                                nullptr, openmpt_error_func_ignore, nullptr,
                                                                nullptr, nullptr, nullptr);
    openmpt_module_set_repeat_count(module, -1);
    std::vector<int16_t> pcm(PICTURE_FRAMES * 2);
    for (auto _ : state) {
        openmpt_module_read_interleaved_stereo(module, RATE, PICTURE_FRAMES, pcm.data());
        benchmark::DoNotOptimize(pcm.data());
    }
    state.SetItemsProcessed(state.iterations() * PICTURE_FRAMES);
    openmpt_module_destroy(module);
}
BENCHMARK(BM_OpenmptReadPicture);
