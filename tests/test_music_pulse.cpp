#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/music.h"
#include "support/pulse_server.h"
#include "support/songs.h"

// The song's position against a real PulseAudio server, with the stream's
// latency forced as a user would: the server's own account of the stream
// says how far the ear trails the mixing, and the position FMUSIC_GetOrder
// and FMUSIC_GetRow report must trail it just as far, within a picture.

namespace {

constexpr int64_t PICTURE_FRAMES = PULSE_RATE / 60;  // one picture at 60 Hz: 16.7 ms

// The order and row FMUSIC_GetOrder and FMUSIC_GetRow gave are those of
// the frame reported as heard, as the offline path of the same song finds
// it. A fresh report from the server may set the position back by a
// fraction of a millisecond: the pair must be the position at one end of
// the reading, give or take 2 ms.
void expect_positions_of_the_heard_frames(const std::string& path, const std::vector<PulseReading>& readings)
{
    constexpr int64_t SLACK = PULSE_RATE / 500;
    MusicSong* offline = FMUSIC_LoadSong(path.c_str());
    std::vector<int16_t> pcm;
    int64_t rendered = 0;
    auto position_at = [&](int64_t frame) {
        pcm.resize(static_cast<size_t>(frame - rendered) * 2);
        music_render(offline, PULSE_RATE, pcm.data(), static_cast<int32_t>(frame - rendered));
        rendered = frame;
        return std::pair{FMUSIC_GetOrder(offline), FMUSIC_GetRow(offline)};
    };
    for (const PulseReading& r : readings) {
        if (r.before.heard - SLACK < rendered)
            continue;
        std::pair first = position_at(r.before.heard - SLACK);
        std::pair last = position_at(r.after.heard + SLACK);
        std::pair got{r.order, r.row};
        EXPECT_TRUE(got == first || got == last) << r.order << ", " << r.row << " at frame " << r.before.heard;
    }
    music_free_song(offline);
}

using MusicPulse = PulseTest;

TEST_P(MusicPulse, ReportedPositionTrailsTheMixingByTheServersLatency)
{
    std::string path = make_song_file("");
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(play(path));
    std::vector<PulseReading> readings = read();
    ASSERT_FALSE(readings.empty());
    PulseFigures f = pulse_figures(::testing::UnitTest::GetInstance()->current_test_info()->name(), readings);

    // The server gives roughly the latency asked for, and the reported
    // position trails the mixing by what the server says, within a picture.
    EXPECT_GT(frames_to_ms(f.server_lag), 0.6 * GetParam());
    EXPECT_LT(frames_to_ms(f.server_lag), 1.2 * GetParam());
    EXPECT_LT(std::abs(f.server_lag - f.our_lag), PICTURE_FRAMES);
    expect_positions_of_the_heard_frames(path, readings);
}

INSTANTIATE_TEST_SUITE_P(Latencies, MusicPulse, ::testing::Values(100, 250),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

// A server lost mid-song: the position goes on in real time from where the
// listener was, so that the demo still ends with its song.
using MusicPulseLost = PulseTest;

TEST_P(MusicPulseLost, TheSongRunsOnWhenTheServerGoesAway)
{
    std::string path = make_song_file("");
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(play(path));
    auto start = std::chrono::steady_clock::now();
    int64_t before = music_progress().heard;
    kill_server();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    int64_t after = music_progress().heard;
    double elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NEAR(frames_to_ms(after - before), elapsed_ms, 50.0);
    EXPECT_EQ(music_output_problem(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Latency, MusicPulseLost, ::testing::Values(100),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

}  // namespace
