#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/music.h"
#include "support/songs.h"

// How the song keeps time against the clock, with real outputs: these run
// alone, since a machine busy with other tests slows SDL's dummy device.

namespace {

constexpr int32_t RATE = 44100;

// The demo's own sequence of calls, on the fast test module: the heard
// order reaches 10 after 2.0 s and wraps to 0 after 2.4 s of wall-clock
// time, with a device, with no audio driver at all, and with no output.
struct RealTimeCase {
    const char* name;
    const char* driver;
    int32_t output;
    int32_t init_result;
};

void PrintTo(const RealTimeCase& c, std::ostream* out)
{
    *out << c.name;
}

class MusicRealTime : public ::testing::TestWithParam<RealTimeCase> {
protected:
    void TearDown() override
    {
        music_close();
        unsetenv("SDL_AUDIODRIVER");
    }
};

TEST_P(MusicRealTime, OrderFollowsTheClockAndWraps)
{
    const RealTimeCase& c = GetParam();
    setenv("SDL_AUDIODRIVER", c.driver, 1);
    std::string path = make_song_file("--test");
    ASSERT_FALSE(path.empty());

    EXPECT_EQ(FSOUND_Init(RATE, 32, 0), c.init_result);
    MusicSong* song = FMUSIC_LoadSong(path.c_str());
    // Already advanced offline: playing must start it from its beginning.
    std::vector<int16_t> second(static_cast<size_t>(RATE) * 2);
    EXPECT_EQ(music_render(song, RATE, second.data(), RATE), 1);
    EXPECT_EQ(FSOUND_SetOutput(c.output), 1);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(FMUSIC_PlaySong(song), 1);
    int16_t pcm[2];
    EXPECT_EQ(music_render(song, RATE, pcm, 1), 0);  // the output owns it now

    double reached_ten = -1.0;
    double wrapped = -1.0;
    int32_t previous = 0;
    while (wrapped < 0.0) {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_LT(seconds, 5.0) << "order " << previous;
        int32_t order = FMUSIC_GetOrder(song);
        if (reached_ten < 0.0) {
            EXPECT_GE(order, previous);
            if (order >= 10)
                reached_ten = seconds;
        } else if (order < 10) {
            EXPECT_EQ(order, 0);
            wrapped = seconds;
        }
        previous = order;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Wide enough for a busy machine, where SDL's dummy device falls behind;
    // narrow enough to see a song that did not start from its beginning.
    EXPECT_NEAR(reached_ten, 2.0, 0.45);
    EXPECT_NEAR(wrapped, 2.4, 0.45);
    music_free_song(song);  // while it plays
}

INSTANTIATE_TEST_SUITE_P(Outputs, MusicRealTime,
                         ::testing::Values(RealTimeCase{"dummy_device", "dummy", MUSIC_OUTPUT_DEVICE, 1},
                                           RealTimeCase{"no_audio_driver", "no-such-driver", MUSIC_OUTPUT_DEVICE, 0},
                                           RealTimeCase{"silent_output", "dummy", MUSIC_OUTPUT_SILENT, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
