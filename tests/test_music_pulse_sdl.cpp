#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/music.h"
#include "support/pulse_server.h"
#include "support/songs.h"

// What the position would be without the server's latency: the song on the
// same kind of server through SDL's own PulseAudio driver, chosen by
// SDL_AUDIODRIVER, where the position is corrected by SDL's buffer alone.
// The colours then run ahead of the sound by most of the server's latency.

// SDL's PulseAudio driver (SDL 2.26) never releases a few of libpulse's
// operations, and libpulse hands the memory of released operations on to
// the next ones, so that no stack tells SDL's leak from any other use of
// it. The sanitizer build passes over leaks inside libpulse here; the
// program that tests our own PulseAudio output has no such exception.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libpulse.so.0\n";
}

namespace {

constexpr int64_t PICTURE_FRAMES = PULSE_RATE / 60;  // one picture at 60 Hz: 16.7 ms

using MusicPulseSdl = PulseTest;

TEST_P(MusicPulseSdl, SdlsBufferAloneLeavesTheColoursAheadOfTheSound)
{
    std::string path = make_song_file("");
    ASSERT_FALSE(path.empty());
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    ASSERT_TRUE(play(path));
    std::vector<PulseReading> readings = read();
    ASSERT_FALSE(readings.empty());
    PulseFigures f = pulse_figures(::testing::UnitTest::GetInstance()->current_test_info()->name(), readings);

    EXPECT_GT(frames_to_ms(f.server_lag), 0.6 * GetParam());
    EXPECT_GT(f.server_lag - f.our_lag, PICTURE_FRAMES);
}

INSTANTIATE_TEST_SUITE_P(Latencies, MusicPulseSdl, ::testing::Values(100, 250),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

}  // namespace
